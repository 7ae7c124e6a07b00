// The other side of the read opener: how a wipe or delete opens the database it changes (read-write,
// never created, so a missing file is a failure and not a fresh empty database to report on), a whole
// query result held as text cells, and identifiers quoted for the few statements that must name a
// table taken from a database.
#pragma once

#include <sqlite3.h>

#include <string>

// Results of OpenForChange.
constexpr int kChangeOk = 0;
constexpr int kChangeMissing = -1;      // no such file, not a regular file, or empty
constexpr int kChangeOpenFailed = -2;   // SQLite refused the file

// An open read-write connection, closed with the holder.
class ChangeDb {
public:
    ChangeDb() = default;
    ~ChangeDb() { Close(); }
    ChangeDb(const ChangeDb&) = delete;
    ChangeDb& operator=(const ChangeDb&) = delete;

    sqlite3* get() const { return db_; }
    explicit operator bool() const { return db_ != nullptr; }
    const std::string& error() const { return error_; }  // one line on the last failure
    int Exec(const std::string& sql);                     // sqlite3_exec's result; SQLITE_MISUSE when closed
    void Close();

private:
    friend int OpenForChange(const std::string& nativePath, ChangeDb& db);
    sqlite3* db_ = nullptr;
    std::string error_;
};

// Opens an existing, non-empty regular file at a native ("/"-separated) path read-write; kChangeOk or
// one of the codes above. Nothing is created when the file is missing.
int OpenForChange(const std::string& nativePath, ChangeDb& db);

// Every row of a query as text cells (sqlite3_get_table); null cells stay null pointers.
class TableRows {
public:
    TableRows(sqlite3* db, const char* sql);
    ~TableRows();
    TableRows(const TableRows&) = delete;
    TableRows& operator=(const TableRows&) = delete;
    int rows() const { return rows_; }
    int columns() const { return columns_; }
    const char* cell(int row, int column) const;  // row 0 is the first data row; null outside
    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }

private:
    std::string error_;
    char** result_ = nullptr;
    int rows_ = 0;
    int columns_ = 0;
    bool ok_ = false;
};

// The name as one SQL identifier: in double quotes, an inner double quote doubled.
std::string QuoteIdentifier(const std::string& name);
