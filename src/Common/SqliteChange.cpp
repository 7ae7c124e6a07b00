// Opening a database to change it, one request's transaction, whole query results, quoted identifiers
// (see SqliteChange.h).
#include "Common/SqliteChange.h"

#include <sys/stat.h>

#include <algorithm>
#include <memory>

void ChangeDb::Close() {
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
}

int ChangeDb::Exec(const std::string& sql) {
    if (!db_) return SQLITE_MISUSE;
    char* message = nullptr;
    const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) error_ = message ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    return rc;
}

int OpenForChange(const std::string& nativePath, ChangeDb& db) {
    db.Close();
    db.error_.clear();
    struct stat st;
    if (nativePath.empty() || lstat(nativePath.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
        db.error_ = "no database to change: " + nativePath;
        return kChangeMissing;
    }
    sqlite3* handle = nullptr;
    // Without SQLITE_OPEN_CREATE a file that went away in between is not made anew; NOFOLLOW refuses a
    // link that took its place.
    if (sqlite3_open_v2(nativePath.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr) !=
        SQLITE_OK) {
        db.error_ = handle ? sqlite3_errmsg(handle) : "cannot open " + nativePath;
        sqlite3_close(handle);
        return kChangeOpenFailed;
    }
    db.db_ = handle;
    return kChangeOk;
}

int SqlValue::Bind(sqlite3_stmt* stmt, int position) const {
    switch (kind_) {
        case Kind::Integer: return sqlite3_bind_int64(stmt, position, integer_);
        case Kind::Real: return sqlite3_bind_double(stmt, position, real_);
        case Kind::Text:
            return sqlite3_bind_text64(stmt, position, text_.data(), text_.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        case Kind::Null: return sqlite3_bind_null(stmt, position);
    }
    return SQLITE_MISUSE;
}

ChangeTransaction::ChangeTransaction(ChangeDb& db) : db_(db) {
    if (!db_.get()) {
        error_ = "no database to change";
        return;
    }
    if (db_.Exec("BEGIN IMMEDIATE") != SQLITE_OK) {
        error_ = "cannot begin: " + db_.error();
        return;
    }
    open_ = ok_ = true;
}

ChangeTransaction::~ChangeTransaction() {
    if (open_ && db_.get()) db_.Exec("ROLLBACK");
}

void ChangeTransaction::Fail(const std::string& why) {
    if (ok_) error_ = why;
    ok_ = false;
}

bool ChangeTransaction::Run(const std::string& sql, std::initializer_list<SqlValue> values) {
    return Run(sql, std::vector<SqlValue>(values));
}

bool ChangeTransaction::Run(const std::string& sql, const std::vector<SqlValue>& values) {
    if (!ok_) return false;
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(db_.get(), sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr);
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw, sqlite3_finalize);
    for (size_t i = 0; rc == SQLITE_OK && i < values.size(); ++i) rc = values[i].Bind(raw, static_cast<int>(i + 1));
    if (rc == SQLITE_OK && raw) {
        do rc = sqlite3_step(raw);
        while (rc == SQLITE_ROW);
    }
    if (rc == SQLITE_OK || rc == SQLITE_DONE) return true;
    Fail(std::string(sqlite3_errmsg(db_.get())) + ": " + sql);
    // SQLite may have ended the transaction itself (a full disk, an I/O error): nothing runs after it.
    if (sqlite3_get_autocommit(db_.get())) open_ = false;
    return false;
}

bool ChangeTransaction::RunForIds(const std::string& prefix, const std::vector<int64_t>& ids, const std::string& suffix) {
    if (!ok_) return false;
    const size_t perStatement = static_cast<size_t>(std::max(1, sqlite3_limit(db_.get(), SQLITE_LIMIT_VARIABLE_NUMBER, -1)));
    for (size_t first = 0; first < ids.size(); first += perStatement) {
        const size_t count = std::min(perStatement, ids.size() - first);
        std::string sql = prefix + " (";
        std::vector<SqlValue> values;
        for (size_t i = 0; i < count; ++i) {
            sql += i ? ",?" : "?";
            values.emplace_back(ids[first + i]);
        }
        if (!Run(sql + ")" + suffix, values)) return false;
    }
    return true;
}

int ChangeTransaction::Changes() const { return db_.get() ? sqlite3_changes(db_.get()) : 0; }

bool ChangeTransaction::Commit() {
    if (!open_) return false;
    if (!ok_) return false;  // the holder rolls back
    if (db_.Exec("COMMIT") != SQLITE_OK) {
        Fail("cannot commit: " + db_.error());
        if (sqlite3_get_autocommit(db_.get())) open_ = false;
        return false;
    }
    open_ = false;
    return true;
}

TableRows::TableRows(sqlite3* db, const char* sql) {
    if (!db || !sql) {
        error_ = "no database";
        return;
    }
    char* message = nullptr;
    const int rc = sqlite3_get_table(db, sql, &result_, &rows_, &columns_, &message);
    ok_ = rc == SQLITE_OK;
    if (!ok_) {
        error_ = message ? message : sqlite3_errstr(rc);
        rows_ = columns_ = 0;
    }
    sqlite3_free(message);
}

TableRows::~TableRows() { sqlite3_free_table(result_); }

const char* TableRows::cell(int row, int column) const {
    if (!result_ || row < 0 || row >= rows_ || column < 0 || column >= columns_) return nullptr;
    return result_[(row + 1) * columns_ + column];
}

std::string QuoteIdentifier(const std::string& name) {
    std::string quoted = "\"";
    for (char c : name) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}
