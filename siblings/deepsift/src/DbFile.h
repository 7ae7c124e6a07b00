// The parser behind IDbFileClass: maps the database (and its log), reads the schema, recovers the
// rows of the added tables on Parse and keeps them until Release.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "deepsift/DbFileClass.h"

#include "Carver.h"
#include "Record.h"

namespace deepsift {

class CDbFile final : public IDbFileClass {
public:
    // Null when the file is missing or not a SQLite database. path is a native UTF-8 path.
    static CDbFile* OpenPath(const std::string& path);
    // The same over bytes in memory (copied), with the bytes of its log when it has one.
    static CDbFile* OpenBuffer(const uint8_t* data, size_t size, const uint8_t* wal = nullptr, size_t walSize = 0);
    ~CDbFile();

    void SetCallBack(CCallBack* callback) override;
    void AddTable(std::string table) override;
    void Parse(int modifyMode, int flag) override;
    std::vector<DbFileRow*>* GetTableRecords(std::string table) override;
    void Release() override;
    int GetColumnIndex(const std::string& table, const std::string& column) override;

    // The recovered rows of an added table with their value types (for the dump), or null.
    const std::vector<Recovered>* TypedRecords(const std::string& table) const;
    bool HasTable(const std::string& table) const { return FindTable(table) != nullptr; }

private:
    struct Mapping;
    struct Added;

    CDbFile();
    bool Init(const std::string* path);
    const TableInfo* FindTable(const std::string& name) const;
    Added* FindAdded(const std::string& name);
    const Added* FindAdded(const std::string& name) const;

    std::unique_ptr<Mapping> db_, wal_;
    std::vector<uint8_t> buffer_, walBuffer_;
    std::vector<uint8_t> padded_;  // a file cut short, padded for SQLite's schema reading
    Carver carver_;
    std::vector<TableInfo> tables_;
    std::vector<uint32_t> roots_;
    std::string path_;
    bool fromPath_ = false;
    bool parsed_ = false;
    CCallBack* callback_ = nullptr;
    std::vector<std::unique_ptr<Added>> added_;
    std::vector<DbFileRow*> empty_;
};

}  // namespace deepsift
