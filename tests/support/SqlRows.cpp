// Query rows of a database file (see SqlRows.h).
#include "support/SqlRows.h"

#include <sqlite3.h>

namespace testsupport {

// Runs one query on a database file and returns its rows as text. SqlOne and SqlColumn are
// shortcuts over SqlRows, so an error row from a query that can't be prepared reaches their
// callers as an ordinary value. A file that can't be opened gives no rows, just like an empty
// result.
std::vector<std::vector<std::string>> SqlRows(const std::string& path, const std::string& sql) {
    std::vector<std::vector<std::string>> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(("file:" + path + "?immutable=1").c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI,
                        nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
            while (sqlite3_step(stmt) == SQLITE_ROW) {
                std::vector<std::string> row;
                for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                    const unsigned char* t = sqlite3_column_text(stmt, i);
                    // SQLite returns a null pointer for an SQL NULL, which can't be made into a
                    // string.
                    row.push_back(t ? reinterpret_cast<const char*>(t) : "NULL");
                }
                rows.push_back(row);
            }
        } else {
            rows.push_back({"error: " + std::string(sqlite3_errmsg(db))});
        }
        sqlite3_finalize(stmt);
    }
    // Reached after a failed open too, since the handle needs closing either way.
    sqlite3_close(db);
    return rows;
}

std::string SqlOne(const std::string& path, const std::string& sql) {
    const auto rows = SqlRows(path, sql);
    return rows.empty() || rows[0].empty() ? "" : rows[0][0];
}

std::multiset<std::string> SqlColumn(const std::string& path, const std::string& sql) {
    std::multiset<std::string> out;
    // Each row returned has at least one column, so row[0] exists; the multiset keeps repeated
    // values but not their order.
    for (const auto& row : SqlRows(path, sql)) out.insert(row[0]);
    return out;
}

}  // namespace testsupport
