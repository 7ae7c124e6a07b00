// Deepsift: recovers the rows of a SQLite database that are no longer live (deleted rows left in
// free space, freed pages and the write-ahead log). A caller makes a parser with
// CDbFileClassFactory::GetInstance, adds the tables it wants, calls Parse, reads the rows of each
// table, and frees the parser (and with it every row and cell) with Release.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#if defined(DEEPSIFT_BUILDING_LIBRARY)
#define DEEPSIFT_API __attribute__((visibility("default")))
#else
#define DEEPSIFT_API
#endif

class CCallBack;

// One value of a recovered row. Text is UTF-8 and followed by a NUL byte that length does not count;
// integers are big-endian in 1, 2, 4 or 8 bytes; reals are the 8 big-endian bytes of the double;
// blobs are raw; NULL has length 0. Owned by the parser.
struct DbFileCell {
    unsigned char* data;
    int32_t length;
};

// A recovered row: its cells in the table's declared column order (the rowid column counted; a row
// may hold fewer cells than the table has columns) and its rowid (0 when it could not be recovered).
// Owned by the parser.
struct DbFileRow {
    std::vector<DbFileCell*> cells;
    int64_t rowid;
};

class IDbFileClass {
public:
    // The callback is kept for the parser's life; null is allowed. Parse polls it now and then with
    // code 30 (current: pages done, total: pages) and stops, returning no rows, when it answers -1.
    virtual void SetCallBack(CCallBack* callback) = 0;
    virtual void AddTable(std::string table) = 0;
    // Reads the file and recovers the rows of every added table. The arguments are accepted as
    // callers pass them (a modify-mode flag and 1); they do not change what is recovered.
    virtual void Parse(int modifyMode, int flag) = 0;
    // The recovered rows of a table, owned by the parser and valid until Release; an empty list
    // for a table that was not added or has no recovered rows.
    virtual std::vector<DbFileRow*>* GetTableRecords(std::string table) = 0;
    // Frees the parser and every row it returned.
    virtual void Release() = 0;
    // The position of a column in its table's declared order (quoted names such as 'c16Phone' are
    // accepted), or -1 when the table or column is absent.
    virtual int GetColumnIndex(const std::string& table, const std::string& column) = 0;

protected:
    ~IDbFileClass() = default;
};

class DEEPSIFT_API CDbFileClassFactory {
public:
    // A parser for the database at path, or null when the file is missing or not a SQLite database.
    static IDbFileClass* GetInstance(std::wstring path);
};
