// Writes backup folders as iTunes lays them out for iOS 10 and later: Info.plist (XML),
// Manifest.plist and Status.plist (binary), the index Manifest.db with one archived MBFile record per
// row, and every file under its id in the sub-folder named by the id's first two characters.
// Tests, the demo and the benchmarks build what they need from these pieces; a test that needs a
// damaged backup writes the pieces itself and changes one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace backupgen {

// Manifest.db flags of a row.
constexpr int kFlagFile = 1;
constexpr int kFlagDirectory = 2;
constexpr int kFlagSymlink = 4;

// One item of the backup.
struct BackupFile {
    std::string domain;
    std::string relativePath;
    int flags = kFlagFile;
    std::string content;          // a file's bytes; its size is taken from here
    std::string linkTarget;       // a symbolic link's target
    uint32_t protectionClass = 0; // 0: what iOS gives by kind (3 files, 0 others)
    // An encrypted backup's key: 4 bytes of protection class (little-endian), then the 40-byte
    // wrapped file key. Empty: none.
    std::string encryptionKey;
    int64_t recordedSize = -1;    // the size the index records; -1: the content's (an encrypted file's
                                  // content is its cipher text, its size that of the plain text)
    // The content's 20-byte SHA-1 as the record's data object, as early iOS 10 backups kept it.
    // Empty: none. Ignored when there is a key.
    std::string digest;
    uint32_t userId = 501;
    uint32_t groupId = 501;
    int64_t time = 1491004800;    // Unix seconds (2017-04-01): the modification time
    // The other two times ("Birth" and "LastStatusChange"; Manifest.mbdb's access and status-change
    // times); -1: the same as `time`.
    int64_t birth = -1;
    int64_t statusChange = -1;
};

// What Info.plist, Manifest.plist and Status.plist say about the device and the backup.
struct DeviceDescription {
    std::string productVersion = "10.3.1";
    std::string buildVersion = "14E304";
    std::string deviceName = "Sample iPhone";
    std::string productType = "iPhone9,3";
    std::string productName = "iPhone 7";
    std::string serialNumber = "F2LSAMPLE0HG";
    std::string phoneNumber = "+1 (555) 010-0199";
    std::string iccid = "8901410000000000000";
    std::string imei = "355000000000000";
    std::string uniqueId = "0123456789abcdef0123456789abcdef01234567";  // 40 lower-case hex
    std::string itunesVersion = "12.6.0.100";
    int64_t backupTime = 1491004800;  // Unix seconds
    bool encrypted = false;
    std::string keybag;               // "BackupKeyBag" bytes; empty: none written
    std::string manifestKey;          // "ManifestKey" bytes of an encrypted iOS 10.2+ backup; empty: none
    // WhatsApp's "bundleShortVersionString" in Info.plist's "Applications" (its "iTunesMetadata"
    // property list); empty: WhatsApp is not listed.
    std::string whatsAppVersion;
};

struct BackupPlan {
    DeviceDescription device;
    std::vector<BackupFile> files;
    bool addFolders = true;  // a folder row for each domain root and each folder above an item
};

// 40 lower-case hex digits of SHA-1(domain "-" relative path).
std::string FileId(const std::string& domain, const std::string& relativePath);

std::string InfoPlistXml(const DeviceDescription& device);
std::string ManifestPlistBinary(const DeviceDescription& device);
std::string StatusPlistBinary(const DeviceDescription& device);
// The keyed archive of one item's MBFile record, as the "file" column holds it.
std::string MBFileArchive(const BackupFile& file, uint64_t inode);

// The rows the index gets for these items: folder rows (when addFolders) before the first item inside
// them, as iTunes lists them, then the item.
std::vector<BackupFile> WithFolders(const std::vector<BackupFile>& files);

bool WriteFileBytes(const std::string& path, const std::string& bytes);
bool ReadFileBytes(const std::string& path, std::string& bytes);

// A folder of its own under the temporary folder, removed with everything in it when it goes.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& prefix);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    bool ok() const { return !path_.empty(); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};
// Writes folder/Manifest.db with tables Files and Properties.
bool WriteManifestDb(const std::string& path, const std::vector<BackupFile>& rows);
// Switches an existing Manifest.db to WAL mode and adds the rows so that they stay in its "-wal", as
// when iOS or iTunes had not yet checkpointed.
bool AppendManifestDbRowsToLog(const std::string& path, const std::vector<BackupFile>& rows);
// Writes the whole folder: the three plists, Manifest.db and the files' contents.
bool WriteBackup(const std::string& folder, const BackupPlan& plan);

// A few items every backup has, for the demo and for tests that need a plausible backup.
std::vector<BackupFile> SampleFiles();

}  // namespace backupgen
