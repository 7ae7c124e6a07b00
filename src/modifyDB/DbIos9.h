// The index writer of backups before iOS 10, whose index is the binary file Manifest.mbdb: the whole
// index is read into memory with the Manifest.mbdb codec, edited there, and written back by saveDB
// through a temporary file renamed over the old one (its name kept). A source that is neither an
// iTunes nor a full backup selects its entries from the local hash cache the host names.
#pragma once

#include <map>
#include <string>

#include "mbdb/MbdbCodec.h"
#include "modifyDB/DbIos.h"

// The hash cache's first four bytes.
constexpr uint32_t IOS9_HASH_CACHE_HEAD4 = 0xEEEEEEEEu;

class DB_IOS_9 : public DB_IOS {
public:
    DB_IOS_9();
    ~DB_IOS_9() override;

    int getIOSVersion() override;  // 9
    std::wstring getDBFileName() override;
    bool initDB(std::wstring backupFolder) override;
    void closeDB() override;
    std::wstring getFilePath(std::wstring fileId) override;  // empty unless the id is a file id
    bool updateMovedHash(DbIosRecord* record) override;
    DbIosRecordData* queryRecordData(bool isDirectory, std::string domain, std::string relativePath) override;
    bool insertDBRecord(DbIosRecordData* data) override;
    bool queryTemplateData() override;
    // Nothing to do without changes; otherwise the whole index replaces the old one, or nothing does.
    bool saveDB() override;

    // A source's selection from its local hash cache (nothing to read for an iTunes or full source).
    bool loadLocalCache(std::wstring path);
    // True exactly when the file is a whole cache and the map holds as many entries as it counts.
    bool readIOS9HashCache(std::wstring path, std::map<std::string, DbIosRecord>& cache);
    // The record's digest and size from the backup file of this id; answers modified.
    bool updateRecordByHash(MbdbCRecord* record, std::string fileId);

    MbdbCSet* records = nullptr;  // owned; mbdb_free
    int32_t recordCount = 0;
    std::map<std::string, DbIosRecord> hashCache;
    bool modified = false;
    MbdbCRecord* templeteFile = nullptr;
    MbdbCRecord* templeteDir = nullptr;

private:
    std::string indexFile_;  // Manifest.mbdb as found, in its own letter case
};

// The Manifest.db kind (1 file, 2 folder, 4 link) of a Manifest.mbdb record's mode bits.
int MbdbRecordKind(uint16_t mode);
