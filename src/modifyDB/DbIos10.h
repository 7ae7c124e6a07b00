// The index writer of backups of iOS 10 and later, whose index is the SQLite database Manifest.db.
// As a source it reads the index through the read opener and describes entries with their file blobs;
// as a destination it adds rows made from template blobs, moves WhatsApp entries between the two
// folder layouts WhatsApp has used and refreshes the blobs of replaced files. A destination's changes
// form one transaction: begun by initDB, made lasting by saveDB, rolled back when the writer goes
// without one.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Common/SqliteRead.h"
#include "modifyDB/DbIos.h"
#include "modifyDB/FileRecordPlist.h"

constexpr size_t kAppVersionSize = 64;  // 63 characters and the terminating zero

// WhatsApp's two folder layouts: the application's own domain under "Library" (before 2.18.40.0)
// and the shared group domain under "Message".
inline const std::string kWhatsAppDomain = "AppDomain-net.whatsapp.WhatsApp";
inline const std::string kWhatsAppGroupDomain = "AppDomainGroup-group.net.whatsapp.WhatsApp.shared";
inline const std::string kWhatsAppGroupVersion = "2.18.40.0";

// Compares version texts number by number ("2.9.1" is older than "2.18.40.0"); missing parts count
// as 0 and an empty text is older than any other. Negative, 0 or positive.
int CompareAppVersions(const std::string& a, const std::string& b);

class DB_IOS_10 : public DB_IOS {
public:
    DB_IOS_10();
    ~DB_IOS_10() override;

    int getIOSVersion() override;
    std::wstring getDBFileName() override;
    bool initDB(std::wstring backupFolder) override;
    void closeDB() override;
    std::wstring getFilePath(std::wstring fileId) override;  // empty unless the id is a file id
    bool updateMovedHash(DbIosRecord* record) override;
    DbIosRecordData* queryRecordData(bool isDirectory, std::string domain, std::string relativePath) override;
    bool insertDBRecord(DbIosRecordData* data) override;
    bool queryTemplateData() override;
    bool saveDB() override;
    void getAppVersion(char* buffer64) override;
    void setAppVersion(const char* text) override;
    virtual std::string getDBFileNameA();

    bool loadBackupInfo();
    FileBlob* queryFileBlob(const std::string& fileId);  // new, or null
    // The first row of a query over Files (fileID, domain, relativePath, flags, file) with its values.
    DbIosRecordData* queryRow(const char* sql, std::initializer_list<std::string> values);
    bool updatePlist(DbIosRecordData* row, const std::wstring& path, int64_t size, char** blob, uint32_t* length);
    bool updateDataDigest(const std::wstring& path, FileRecordPlist& plist);
    bool updateInodeNumber(const void* blob, int32_t length, char** out, uint32_t* outLength);
    bool getPlistDataFromMbdbRecord(char** blob, uint32_t* length, bool isDirectory, DbIosRecordData* data);
    bool getPlistDataFromIcloud(const std::string& relativePath, uint32_t* length, bool isDirectory,
                                const std::string& fileId, char** blob);
    DbIosRecord* rewriteWhatsAppPath(DbIosRecordData* data);  // new, or null for no rewrite
    // Both take the blob (from libplist's allocator) and free it.
    bool insertRecordRow(DbIosRecord* rewrite, DbIosRecordData* data, int64_t flags, char* blob, uint32_t length);
    bool insertFilesRow(const std::string& fileId, const std::string& domain, const std::string& relativePath,
                        int64_t flags, char* blob, uint32_t length);

    sqlite3* db = nullptr;
    FileBlob* templeteFileBlob = nullptr;
    FileBlob* templeteDirBlob = nullptr;
    std::map<std::wstring, DbIosRecord*> fileIdIndex;  // source: every entry by its lower-case file id
    char appVersion[kAppVersionSize] = {};

private:
    FileBlob* templateFor(bool isDirectory, bool preferSmsEntry);
    // The statement of this text, prepared once per connection; null when it does not prepare.
    sqlite3_stmt* cached(const char* sql);
    void rollback();
    void dropMoves();

    ReadDb sourceDb_;                        // a source's connection; db points into it
    bool inTransaction_ = false;             // a destination's open write transaction
    std::vector<std::wstring> movedAway_;    // old files of moved entries, removed once saved
    std::vector<std::wstring> movedTo_;      // their new copies, removed when the changes are dropped
    std::map<const char*, sqlite3_stmt*> statements_;  // by their text constant
};
