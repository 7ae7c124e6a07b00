// The other side of the read opener: how a wipe or delete opens the database it changes (read-write,
// never created, never through a link, so a missing file is a failure and not a fresh empty database to
// report on), one request's changes as one transaction of prepared statements with bound values, a
// whole query result held as text cells, and identifiers quoted for the few statements that must name a
// table taken from a database.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

// Results of OpenForChange.
constexpr int kChangeOk = 0;
constexpr int kChangeMissing = -1;      // no such file, not a regular file (a link counts as none), or empty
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
// one of the codes above. Nothing is created when the file is missing, and a symbolic link is refused
// rather than followed: a wipe changes the copy it was given, never a file elsewhere.
int OpenForChange(const std::string& nativePath, ChangeDb& db);

// A value bound to a statement's parameter: a 64-bit integer, a real, a text or NULL.
class SqlValue {
public:
    enum class Kind { Integer, Real, Text, Null };
    SqlValue(int value) : kind_(Kind::Integer), integer_(value) {}
    SqlValue(int64_t value) : kind_(Kind::Integer), integer_(value) {}
    SqlValue(double value) : kind_(Kind::Real), real_(value) {}
    SqlValue(std::string value) : kind_(Kind::Text), text_(std::move(value)) {}
    SqlValue(const char* value) : kind_(value ? Kind::Text : Kind::Null), text_(value ? value : "") {}
    SqlValue(std::nullptr_t) : kind_(Kind::Null) {}
    int Bind(sqlite3_stmt* stmt, int position) const;

private:
    Kind kind_;
    int64_t integer_ = 0;
    double real_ = 0;
    std::string text_;
};

// One request's changes to a database: BEGIN IMMEDIATE when made, each statement prepared with its
// values bound and stepped to its end, COMMIT by Commit; anything else (a failed statement, a failed
// BEGIN or COMMIT, the holder going away uncommitted) rolls the whole request back. After the first
// failure no statement runs: a transaction SQLite dropped is never continued statement by statement.
class ChangeTransaction {
public:
    explicit ChangeTransaction(ChangeDb& db);
    ~ChangeTransaction();
    ChangeTransaction(const ChangeTransaction&) = delete;
    ChangeTransaction& operator=(const ChangeTransaction&) = delete;

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }  // the first failure, one line
    sqlite3* db() const { return db_.get(); }

    // One statement with its values; false (and the request failed) when it cannot be prepared, bound or
    // run. A statement that matches no row is no failure.
    bool Run(const std::string& sql, std::initializer_list<SqlValue> values = {});
    bool Run(const std::string& sql, const std::vector<SqlValue>& values);
    // "prefix (?,?,...)" + suffix for every id, as many ids to a statement as SQLite takes: for
    // "DELETE FROM t WHERE id IN". Nothing runs for no ids.
    bool RunForIds(const std::string& prefix, const std::vector<int64_t>& ids, const std::string& suffix = "");
    // Rows changed by the last statement that ran.
    int Changes() const;
    // Counts the request as failed (a step of the caller's own went wrong); the holder then rolls back.
    void Fail(const std::string& why);
    // COMMIT; true when the request's changes are in the file. A refused COMMIT rolls back.
    bool Commit();

private:
    ChangeDb& db_;
    bool ok_ = false;
    bool open_ = false;
    std::string error_;
};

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
