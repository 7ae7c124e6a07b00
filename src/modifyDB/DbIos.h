// The backup-index writers of the write-back: DB_IOS is the interface the driver works through and the
// logic every writer shares (domain lookup, the selection filters of the configuration file, the choice
// of template entries, the diagnostic dump, the inode counter). A writer owns every DbIosRecord of its
// domain map; the driver owns the DbIosRecordData a source hands out and deletes it.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

struct MbdbCRecord;

// One entry of a backup index as a writer keeps it.
struct DbIosRecord {
    std::string fileID;
    std::string domain;
    std::string relativePath;           // "/"-separated; may be empty
    MbdbCRecord* indexEntry = nullptr;  // the Manifest.mbdb writer's parsed record; null elsewhere
};

// The full description of one entry that a source writer hands to a destination writer.
struct DbIosRecordData {
    DbIosRecordData() = default;
    ~DbIosRecordData() { delete[] fileBlob; }
    DbIosRecordData(const DbIosRecordData&) = delete;
    DbIosRecordData& operator=(const DbIosRecordData&) = delete;

    int32_t iosVersion = -1;  // the source's getIOSVersion (10, 9 or 0)
    std::string fileID;
    std::string domain;
    std::string relativePath;
    unsigned char* fileBlob = nullptr;  // new[]; the Manifest.db row's "file" column; owned
    int32_t fileBlobLength = 0;
    bool isDirectory = false;  // a parent folder of a new file
    int32_t flags = 0;            // the kind, as Manifest.db's column has it: 1 file, 2 folder, 4 link
    int32_t protectionClass = -1; // the entry's data protection class; -1 when the source has none
    MbdbCRecord* indexEntry = nullptr;  // a Manifest.mbdb source's parsed record; not owned
};

// Restore kinds: bits of one int; 0 and -1 name the backup kinds of a source.
constexpr int kRestoreITunes = 0;
constexpr int kRestoreFull = -1;
constexpr int kRestoreWeChat = 2;
constexpr int kRestoreWhatsApp = 4;
constexpr int kRestoreSms = 8;
constexpr int kRestoreContact = 0x10;
constexpr int kRestoreNote = 0x20;
constexpr int kRestoreICloud = 0x40;

constexpr int kModeSource = 1;
constexpr int kModeDestination = 2;

// New index entries take inode numbers above this, so they never meet the device's own.
constexpr int64_t kInodeOffset = 30000000;

class DB_IOS {
public:
    DB_IOS() = default;
    DB_IOS(const DB_IOS&) = delete;
    DB_IOS& operator=(const DB_IOS&) = delete;

    // The operations in the order the driver and the three writers share.
    virtual ~DB_IOS();
    virtual int getIOSVersion() = 0;
    virtual std::wstring getDBFileName() = 0;
    virtual bool initDB(std::wstring backupFolder) = 0;
    virtual void closeDB() = 0;
    virtual std::wstring getFilePath(std::wstring fileId) = 0;
    virtual bool updateMovedHash(DbIosRecord* record) = 0;
    // New record data, owned by the caller; null when there is no such entry.
    virtual DbIosRecordData* queryRecordData(bool isDirectory, std::string domain, std::string relativePath) = 0;
    // The record data stays the caller's.
    virtual bool insertDBRecord(DbIosRecordData* data) = 0;
    virtual bool queryTemplateData() = 0;
    // Makes the changes of this writer lasting; false when they could not be saved (nothing is kept).
    virtual bool saveDB() = 0;
    virtual std::vector<DbIosRecord*>* getDomainRecords(std::string domain);
    virtual std::vector<DbIosRecord*>* getSelectedRecords();
    virtual DbIosRecord* findRecord(std::string domain, std::string relativePath);
    virtual std::wstring getBackupDir();
    virtual void addRecord(std::string domain, DbIosRecord* record);  // takes the record
    virtual bool dumpFileLog(std::string name, const void* data, int length);
    virtual int64_t nextInodeNumber();
    virtual bool setRestoreKinds(int kinds);
    virtual void setMode(int mode, bool isFullBackupSource, int iosVersion);
    virtual bool isRecordWanted(DbIosRecord* record);
    virtual bool isAppDomainFound();
    virtual bool initTemplete(std::set<std::string> domains);
    virtual DbIosRecord* getFileTemplate();
    virtual DbIosRecord* getDirTemplate();
    virtual void getAppVersion(char* buffer64);
    virtual void setAppVersion(const char* text);
    virtual DbIosRecord* getDefaultTemplate();
    virtual bool hasTemplateExtension(std::string relativePath);
    virtual DbIosRecord* findFileTemplate(std::string domain, DbIosRecord*& fallback);

    // The configuration section of a restore kind ("backup_unknown" for any other value).
    static std::string getRestoreKindName(int kind);
    // Removes the diagnostic dumps this writer wrote (and their folder when it made it and it is
    // empty), so that a write-back that failed leaves the backup folder as it found it.
    void discardDumps();

    int32_t mode = 0;
    int32_t iosVersion = 0;
    bool isFullBackupSource = false;
    std::map<std::string, std::vector<DbIosRecord*>> domainRecords;
    std::wstring backupDir;
    std::wstring dbPath;
    std::string queryText;
    std::set<std::string> domainFilters;  // lower case
    std::set<std::string> pathFilters;    // lower case
    std::vector<DbIosRecord*> selectedRecords;
    int32_t filterCount = 0;
    int32_t restoreKinds = 0;
    bool needDomainCheck = false;
    bool appDomainFound = false;
    std::string singleDomainFilter;
    DbIosRecord* extensionCandidate = nullptr;
    DbIosRecord* dotCandidate = nullptr;
    DbIosRecord* fileTemplate = nullptr;
    DbIosRecord* dirTemplate = nullptr;

    std::vector<std::string> dumpedFiles;  // what dumpFileLog wrote
    // findRecord's lookup by lower-case relative path, per domain vector; made on first use and
    // dropped when the vector grows.
    std::map<const std::vector<DbIosRecord*>*, std::unordered_map<std::string, DbIosRecord*>> pathIndex;
    std::string madeDumpFolder;            // the dump folder, when dumpFileLog made it
};

// The length of a regular file in 64 bits; -1 when there is none.
int64_t FileSize64(const std::wstring& path);
// The SHA-1 an index keeps for a file, an empty file (an emptied log) included: a new unsigned
// char[20] (delete[]) and 20; false when the file cannot be read.
bool IndexedFileSha1(const std::wstring& path, unsigned char** digest, int* digestLength);
// Appends the lower-case file ids of section "ignore_file" ("file0" to "file99") of the configuration.
void LoadIgnoreList(std::vector<std::wstring>& list);
// The key "domain" or "relativePath" of the kind's configuration section; empty when missing.
std::string ReadFilterDomain(int kind);
std::string ReadFilterRelativePath(int kind);
