// The source index of an iCloud backup that the host has downloaded into a folder: iCloudData.db's
// table download_file names each downloaded file (its save name in the folder, domain and relative
// path). It only ever serves as a write-back source: it selects the rows matching the configured
// filters, tells where each downloaded file lies and describes the entries a destination adds. The
// database is read through the read opener and never changed.
#pragma once

#include <sqlite3.h>

#include <set>
#include <string>
#include <vector>

#include "Common/SqliteRead.h"
#include "modifyDB/DbIos.h"

// A configuration value may carry this word for a wildcard: the Chinese word for "percent sign" in
// its GBK bytes, and in UTF-8, the form configuration values arrive in on this platform.
inline const std::string kWildcardWordGbk = "\xB0\xD9\xB7\xD6\xBA\xC5";
inline const std::string kWildcardWordUtf8 = "\xE7\x99\xBE\xE5\x88\x86\xE5\x8F\xB7";

class DB_IOS_ICLOUD : public DB_IOS {
public:
    DB_IOS_ICLOUD();
    ~DB_IOS_ICLOUD() override;

    int getIOSVersion() override;  // 0
    std::wstring getDBFileName() override;
    bool initDB(std::wstring backupFolder) override;
    void closeDB() override;
    // Where a downloaded file lies, by its save name; empty unless the name is a plain file name.
    std::wstring getFilePath(std::wstring saveName) override;
    bool updateMovedHash(DbIosRecord* record) override;
    DbIosRecordData* queryRecordData(bool isDirectory, std::string domain, std::string relativePath) override;
    bool insertDBRecord(DbIosRecordData* data) override;
    bool queryTemplateData() override;
    bool saveDB() override;
    bool initTemplete(std::set<std::string> domains) override;
    // Composes queryText over download_file and the LIKE patterns bound to it, in the order of its
    // parameters; no filter leaves both empty.
    virtual bool buildQuery();

    // The patterns of the last buildQuery, in parameter order.
    const std::vector<std::string>& queryPatterns() const { return patterns_; }

    sqlite3* db = nullptr;

private:
    ReadDb readDb_;  // db points into it
    std::vector<std::string> patterns_;
};
