// Manifest.mbdb backups as iOS 9 and earlier write them: the binary index and the backed-up files
// flat in the folder under their file ids. Built from a byte writer of its own, never from the
// library's codec, so the tests compare two independent readings of the format.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace backupgen {

// Big-endian Manifest.mbdb bytes, field by field; also used to build damaged files on purpose.
class MbdbBytes {
public:
    MbdbBytes& Header();  // "mbdb" 05 00
    MbdbBytes& U8(unsigned value);
    MbdbBytes& U16(unsigned value);
    MbdbBytes& U32(uint32_t value);
    MbdbBytes& U64(uint64_t value);
    MbdbBytes& Str(const std::string& text);  // 16-bit length and the bytes
    MbdbBytes& Absent();                      // the 0xFFFF marker of an absent string
    MbdbBytes& Raw(const std::string& bytes);
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
};

enum class MbdbKind { File, Directory, Symlink };

// One backed-up item. Times are Unix seconds.
struct MbdbItem {
    std::string domain;
    std::string relativePath;
    MbdbKind kind = MbdbKind::File;
    std::string content;         // a file's bytes; its size is taken from here
    std::string linkTarget;      // a symbolic link's target
    std::string encryptionKey;   // raw wrapped key of an encrypted backup; empty: absent
    uint8_t protectionClass = 0; // 0: what iOS gives by kind (3 files, 0 others)
    uint32_t userId = 501;
    uint32_t groupId = 501;
    uint32_t time = 1451606400;  // 2016-01-01
    std::vector<std::pair<std::string, std::string>> properties;
};

// 40 lower-case hex digits of SHA-1(domain "-" relative path).
std::string MbdbFileId(const std::string& domain, const std::string& relativePath);

// One record's bytes. inode is the item's inode number.
std::string MbdbRecordBytes(const MbdbItem& item, uint64_t inode);

// A whole Manifest.mbdb: the header, then a folder record for each domain root and each folder
// above an item (once, before the first item inside it, as iTunes lists them), then the item.
// Files outside the App domains carry the SHA-1 of their content as data hash, as iOS wrote it.
std::string MbdbFileBytes(const std::vector<MbdbItem>& items, bool addFolders = true);

// Writes folder/Manifest.mbdb and, unless contents is false, each file's content as folder/<file id>.
bool WriteMbdbBackup(const std::string& folder, const std::vector<MbdbItem>& items, bool contents = true,
                     bool addFolders = true);

}  // namespace backupgen
