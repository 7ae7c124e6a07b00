// Opening a database to change it, whole query results, quoted identifiers (see SqliteChange.h).
#include "Common/SqliteChange.h"

#include <sys/stat.h>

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
    if (nativePath.empty() || stat(nativePath.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
        db.error_ = "no database to change: " + nativePath;
        return kChangeMissing;
    }
    sqlite3* handle = nullptr;
    // Without SQLITE_OPEN_CREATE a file that went away in between is not made anew.
    if (sqlite3_open_v2(nativePath.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        db.error_ = handle ? sqlite3_errmsg(handle) : "cannot open " + nativePath;
        sqlite3_close(handle);
        return kChangeOpenFailed;
    }
    db.db_ = handle;
    return kChangeOk;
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
