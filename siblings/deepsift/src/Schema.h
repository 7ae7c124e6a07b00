// What SQLite itself says about a database, read without changing it: the tables with their
// declared columns and every b-tree root.
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

#include "Bytes.h"
#include "Record.h"

namespace deepsift {

class SchemaReader {
public:
    SchemaReader() = default;
    ~SchemaReader();
    SchemaReader(const SchemaReader&) = delete;
    SchemaReader& operator=(const SchemaReader&) = delete;

    // Opens the file at path read-only. With a log beside it, a private copy of both is opened
    // instead, so the log's pages count and nothing is written beside the original.
    bool OpenFile(const std::string& path, Bytes db, Bytes wal);
    // Opens bytes held in memory (not copied unless the header asks for a log).
    bool OpenBuffer(Bytes db);

    bool ReadTables(std::vector<TableInfo>* tables, std::vector<uint32_t>* roots);

private:
    void Close();
    sqlite3* db_ = nullptr;
    std::string tempDir_;
    std::vector<unsigned char> copy_;
};

// An identifier in double quotes, embedded quotes doubled.
std::string QuoteIdentifier(const std::string& name);

}  // namespace deepsift
