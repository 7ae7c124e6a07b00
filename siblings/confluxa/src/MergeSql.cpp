// The merge connection and its table steps (see MergeSql.h).
#include "MergeSql.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <strings.h>

#include "../../common/NativePath.h"
#include "Common/SqliteRead.h"

namespace confluxa {

namespace {

void NoOp(sqlite3_context* context, int, sqlite3_value**) { sqlite3_result_null(context); }

bool SameName(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

struct Statement {
    sqlite3_stmt* stmt = nullptr;
    ~Statement() { sqlite3_finalize(stmt); }
};

bool IsRegularFile(const std::string& path, off_t* size = nullptr) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (size) *size = st.st_size;
    return true;
}

// Copies a regular file's bytes into a new file (never through a link); false leaves none behind.
bool CopyBytes(const std::string& from, const std::string& to) {
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) return false;
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (out < 0) {
        close(in);
        return false;
    }
    bool ok = true;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(in, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = write(out, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok) break;
    }
    close(in);
    if (fsync(out) != 0) ok = false;
    if (close(out) != 0) ok = false;
    if (!ok) unlink(to.c_str());
    return ok;
}

const char* const kSidecars[] = {"-wal", "-shm", "-journal"};

}  // namespace

std::string NativePath(const std::wstring& path) { return siblings::NativePath(path); }

std::string Quote(const std::string& identifier) {
    std::string out = "\"";
    for (char c : identifier) {
        out += c;
        if (c == '"') out += '"';
    }
    return out + "\"";
}

bool MakeWorkingCopy(const std::string& destination, const std::string& working) {
    // A destination with a live log beside it holds rows the file alone lacks; it is not merged.
    off_t size = 0;
    if (!IsRegularFile(destination) || (IsRegularFile(destination + "-wal", &size) && size > 0)) return false;
    RemoveWorkingCopy(working);
    return CopyBytes(destination, working);
}

bool PutWorkingCopy(const std::string& working, const std::string& destination) {
    off_t size = 0;
    if (IsRegularFile(working + "-wal", &size) && size > 0) return false;  // not checkpointed
    if (rename(working.c_str(), destination.c_str()) != 0) return false;
    for (const char* sidecar : kSidecars) unlink((working + sidecar).c_str());
    return true;
}

void RemoveWorkingCopy(const std::string& working) {
    unlink(working.c_str());
    for (const char* sidecar : kSidecars) unlink((working + sidecar).c_str());
}

bool MergeSession::Open(const std::string& workingPath, const std::string& sourcePath,
                        const std::vector<const char*>& noOps) {
    Close();
    if (!IsRegularFile(sourcePath)) return false;
    if (sqlite3_open_v2(workingPath.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI, nullptr) != SQLITE_OK) {
        Close();
        return false;
    }
    sqlite3_extended_result_codes(db_, 1);
    for (const char* name : noOps)
        if (sqlite3_create_function(db_, name, -1, SQLITE_UTF8, nullptr, NoOp, nullptr, nullptr) != SQLITE_OK)
            return false;
    // The source is read as it lies, never written: immutable, read-only.
    Statement attach;
    if (sqlite3_prepare_v2(db_, "ATTACH DATABASE ? AS src", -1, &attach.stmt, nullptr) != SQLITE_OK) return false;
    const std::string uri = SqliteFileUri(sourcePath) + "?mode=ro&immutable=1";
    sqlite3_bind_text(attach.stmt, 1, uri.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(attach.stmt) != SQLITE_DONE) return false;
    // Both sides must be whole before anything is merged.
    return Whole("src") && Whole("main");
}

bool MergeSession::Whole(const char* schema) {
    Statement q;
    const std::string check = std::string("PRAGMA ") + schema + ".quick_check";
    if (!db_ || sqlite3_prepare_v2(db_, check.c_str(), -1, &q.stmt, nullptr) != SQLITE_OK) return false;
    if (sqlite3_step(q.stmt) != SQLITE_ROW) return false;
    const unsigned char* text = sqlite3_column_text(q.stmt, 0);
    return text && std::strcmp(reinterpret_cast<const char*>(text), "ok") == 0;
}

bool MergeSession::Close() {
    if (!db_) return true;
    const bool ok = sqlite3_close(db_) == SQLITE_OK;
    if (!ok) sqlite3_close_v2(db_);
    db_ = nullptr;
    return ok;
}

bool MergeSession::Exec(const std::string& sql) {
    return db_ && sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool MergeSession::QueryInt(const std::string& sql, int64_t& value, int64_t fallback) {
    value = fallback;
    Statement q;
    if (!db_ || sqlite3_prepare_v2(db_, sql.c_str(), -1, &q.stmt, nullptr) != SQLITE_OK) return false;
    const int rc = sqlite3_step(q.stmt);
    if (rc == SQLITE_ROW && sqlite3_column_type(q.stmt, 0) != SQLITE_NULL) value = sqlite3_column_int64(q.stmt, 0);
    return rc == SQLITE_ROW || rc == SQLITE_DONE;
}

bool MergeSession::HasTable(const char* schema, const std::string& table) {
    return !Columns(schema, table).empty();
}

std::vector<std::string> MergeSession::Columns(const char* schema, const std::string& table) {
    std::vector<std::string> columns;
    Statement q;
    if (!db_ || sqlite3_prepare_v2(db_, "SELECT name FROM pragma_table_info(?1, ?2)", -1, &q.stmt, nullptr) != SQLITE_OK)
        return columns;
    sqlite3_bind_text(q.stmt, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(q.stmt, 2, schema, -1, SQLITE_TRANSIENT);
    while (sqlite3_step(q.stmt) == SQLITE_ROW) {
        const unsigned char* name = sqlite3_column_text(q.stmt, 0);
        if (name) columns.emplace_back(reinterpret_cast<const char*>(name));
    }
    return columns;
}

bool MergeSession::MapRows(const std::string& table, const std::string& idColumn, const std::vector<std::string>& keys,
                           int64_t base, const std::string& missing) {
    const std::string map = "temp." + Quote("map_" + table);
    const std::string id = Quote(idColumn);
    if (!Exec("DROP TABLE IF EXISTS " + map) ||
        !Exec("CREATE TABLE " + map + " (old INTEGER PRIMARY KEY, new INTEGER, added INTEGER NOT NULL)"))
        return false;
    if (!keys.empty()) {
        // Rows without a key never match; the first destination row of a key takes its source rows.
        std::string on;
        for (const std::string& key : keys) on += (on.empty() ? "" : " AND ") + std::string("m.") + Quote(key) + " = s." + Quote(key);
        if (!Exec("INSERT OR IGNORE INTO " + map + " (old, new, added) SELECT s." + id + ", m." + id + ", 0 FROM src." +
                  Quote(table) + " s JOIN main." + Quote(table) + " m ON " + on + " ORDER BY m." + id))
            return false;
    }
    if (!Exec("INSERT INTO " + map + " (old, new, added) SELECT s." + id + ", NULL, 1 FROM src." + Quote(table) +
              " s WHERE s." + id + " NOT IN (SELECT old FROM " + map + ")" +
              (missing.empty() ? std::string() : " AND (" + missing + ")")))
        return false;
    int64_t count = 0;
    if (!QueryInt("SELECT COUNT(*) FROM " + map + " WHERE added = 1", count)) return false;
    if (count == 0) return true;
    // New ids in source order, above everything the destination has used.
    Statement update;
    const std::string sql = "UPDATE " + map + " SET new = ?1 + (SELECT COUNT(*) FROM " + map +
                            " p WHERE p.added = 1 AND p.old <= " + map + ".old) WHERE added = 1";
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &update.stmt, nullptr) != SQLITE_OK) return false;
    sqlite3_bind_int64(update.stmt, 1, base);
    return sqlite3_step(update.stmt) == SQLITE_DONE;
}

bool MergeSession::CopyAddedRows(const std::string& table, const std::string& idColumn,
                                 const std::vector<Rewrite>& rewrites,
                                 const std::vector<std::pair<std::string, std::string>>& fixed) {
    const std::vector<std::string> sourceColumns = Columns("src", table);
    std::string names = Quote(idColumn);
    std::string values = "n.new";
    for (const std::string& column : Columns("main", table)) {
        if (SameName(column, idColumn)) continue;
        std::string value;
        for (const auto& f : fixed)
            if (SameName(f.first, column)) value = f.second;
        for (const Rewrite& r : rewrites) {
            if (!SameName(r.column, column) || !value.empty()) continue;
            value = r.mapOf.empty() ? std::string("NULL")
                                    : "(SELECT new FROM temp." + Quote("map_" + r.mapOf) + " WHERE old = s." + Quote(column) + ")";
            if (r.zeroWhenUnmapped) value = "IFNULL(" + value + ", 0)";
        }
        if (value.empty()) {
            for (const std::string& s : sourceColumns)
                if (SameName(s, column)) value = "s." + Quote(s);
        }
        if (value.empty()) continue;  // a column the source lacks keeps its default
        names += ", " + Quote(column);
        values += ", " + value;
    }
    return Exec("INSERT INTO main." + Quote(table) + " (" + names + ") SELECT " + values + " FROM src." + Quote(table) +
                " s JOIN temp." + Quote("map_" + table) + " n ON n.old = s." + Quote(idColumn) +
                " AND n.added = 1 ORDER BY n.new");
}

}  // namespace confluxa
