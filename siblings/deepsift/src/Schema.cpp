// The schema through SQLite, opened so that nothing is written beside the database: an
// immutable read-only open, a private copy when a log must be applied, or an in-memory image.
#include "Schema.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace deepsift {

namespace {

// Gives SchemaReader one open database at a time and lists what SQLite reports about it. OpenFile
// or OpenBuffer must succeed first, setting db_, which ReadTables then queries; with nothing open
// ReadTables returns false. Both opens start with Close, which the destructor also calls, so the
// connection, the temporary folder and its files go together. UriPath percent-encodes whatever
// could be mistaken for URI syntax, because OpenFile appends a query to the path: "a b?.db"
// becomes "file:a%20b%3F.db".
std::string UriPath(const std::string& path) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out = "file:";
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

bool WriteAll(const std::string& path, Bytes b) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = b.size() == 0 || std::fwrite(b.data(), 1, b.size(), f) == b.size();
    // fclose stands first so that it runs even after a short write; it can also report a failure
    // when the last buffered bytes are flushed.
    return std::fclose(f) == 0 && ok;
}

// Applied right after each successful open, before ReadTables runs a statement on the connection.
void Harden(sqlite3* db) {
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
#ifdef SQLITE_DBCONFIG_TRUSTED_SCHEMA
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
#endif
    // A locked database gives SQLITE_BUSY at once instead of waiting.
    sqlite3_busy_timeout(db, 0);
}

std::string Upper(const char* s) {
    std::string u(s ? s : "");
    // The cast to unsigned char is needed because toupper is undefined for negative char values.
    for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

// Finalizes its statement on every way out of a scope, including continue and early return. A
// statement that was never prepared stays null, which sqlite3_finalize accepts.
struct Stmt {
    sqlite3_stmt* s = nullptr;
    ~Stmt() { sqlite3_finalize(s); }
};

}  // namespace

std::string QuoteIdentifier(const std::string& name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

SchemaReader::~SchemaReader() { Close(); }

void SchemaReader::Close() {
    // The connection goes first, since SQLite may still use the files in the temporary folder
    // while closing.
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
    if (!tempDir_.empty()) {
        // Some of these files may not exist, so unlink results are ignored. The folder must be
        // empty before rmdir can remove it.
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) ::unlink((tempDir_ + "/db" + suffix).c_str());
        ::rmdir(tempDir_.c_str());
        tempDir_.clear();
    }
}

bool SchemaReader::OpenFile(const std::string& path, Bytes db, Bytes wal) {
    Close();
    int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    // immutable=1 makes SQLite skip locking and ignore any log, so this form is kept when there is
    // no log or when the private copy cannot be made.
    std::string uri = UriPath(path) + "?immutable=1";
    if (!wal.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/deepsift.XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        // mkdtemp overwrites the X characters in place, so it needs a writable, zero-terminated
        // buffer.
        buf.push_back('\0');
        if (::mkdtemp(buf.data())) {
            tempDir_ = buf.data();
            // SQLite looks for the log under the database name plus "-wal", so the two copies must
            // keep these matching names.
            if (WriteAll(tempDir_ + "/db", db) && WriteAll(tempDir_ + "/db-wal", wal)) {
                uri = UriPath(tempDir_ + "/db");
                // Reading through a log creates a shared-memory file beside the database, hence
                // the writable open; it touches only the copy.
                flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
            }
        }
    }
    // A failed open usually still leaves a handle in db_, and Close releases it along with any
    // temporary folder.
    if (sqlite3_open_v2(uri.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        Close();
        return false;
    }
    Harden(db_);
    return true;
}

// Unless copy_ is used, SQLite reads straight from the caller's bytes, so they must stay in place
// until the reader is closed or opened again.
bool SchemaReader::OpenBuffer(Bytes db) {
    Close();
    if (sqlite3_open_v2(":memory:", &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        Close();
        return false;
    }
    Harden(db_);
    const unsigned char* data = db.data();
    // The size test keeps bytes 18 and 19 within the buffer. If either is 2, both become 1 in
    // copy_ and the caller's bytes stay unchanged.
    if (db.size() > 19 && (db.u8(18) == 2 || db.u8(19) == 2)) {
        // An in-memory image cannot use a log: read it as a rollback-journal database.
        copy_.assign(db.data(), db.data() + db.size());
        copy_[18] = copy_[19] = 1;
        data = copy_.data();
    }
    // With READONLY and no flag to free or resize, SQLite neither writes nor frees the buffer,
    // which is what permits the const_cast.
    if (sqlite3_deserialize(db_, "main", const_cast<unsigned char*>(data), static_cast<sqlite3_int64>(db.size()),
                            static_cast<sqlite3_int64>(db.size()), SQLITE_DESERIALIZE_READONLY) != SQLITE_OK) {
        Close();
        return false;
    }
    return true;
}

bool SchemaReader::ReadTables(std::vector<TableInfo>* tables, std::vector<uint32_t>* roots) {
    if (!db_) return false;
    Stmt master;
    if (sqlite3_prepare_v2(db_, "SELECT type, name, rootpage FROM sqlite_master", -1, &master.s, nullptr) != SQLITE_OK)
        return false;
    std::vector<std::pair<std::string, uint32_t>> found;
    while (sqlite3_step(master.s) == SQLITE_ROW) {
        const char* type = reinterpret_cast<const char*>(sqlite3_column_text(master.s, 0));
        const char* name = reinterpret_cast<const char*>(sqlite3_column_text(master.s, 1));
        sqlite3_int64 root = sqlite3_column_int64(master.s, 2);
        // Indexes have root pages too, so roots takes them as well as tables. Views and virtual
        // tables have none and are left out by the range test.
        if (root > 0 && root <= 0x7fffffff) roots->push_back(static_cast<uint32_t>(root));
        if (type && name && std::strcmp(type, "table") == 0) found.emplace_back(name, root > 0 && root <= 0x7fffffff ? static_cast<uint32_t>(root) : 0);
    }
    for (const auto& f : found) {
        TableInfo t;
        t.name = f.first;
        t.root = f.second;
        Stmt info;
        // notnull is quoted because it is also an SQL keyword. The table name is bound as a value,
        // so it needs no identifier quoting.
        if (sqlite3_prepare_v2(db_, "SELECT name, type, \"notnull\", pk, dflt_value FROM pragma_table_info(?1)", -1, &info.s, nullptr) != SQLITE_OK)
            continue;
        sqlite3_bind_text(info.s, 1, t.name.c_str(), -1, SQLITE_TRANSIENT);
        int pkCount = 0, pkColumn = -1;
        while (sqlite3_step(info.s) == SQLITE_ROW) {
            Column c;
            const char* name = reinterpret_cast<const char*>(sqlite3_column_text(info.s, 0));
            const char* type = reinterpret_cast<const char*>(sqlite3_column_text(info.s, 1));
            c.name = name ? name : "";
            c.declType = type ? type : "";
            c.affinity = AffinityOf(c.declType);
            c.notNull = sqlite3_column_int(info.s, 2) != 0;
            const char* dflt = reinterpret_cast<const char*>(sqlite3_column_text(info.s, 4));
            if (dflt) c.fallback = DefaultValue(dflt, c.affinity);
            // pk is the column's position in the primary key, counted from 1, and 0 outside it.
            // Counting the hits tells a single-column key from a composite one.
            if (sqlite3_column_int(info.s, 3) > 0) {
                ++pkCount;
                pkColumn = static_cast<int>(t.columns.size());
            }
            t.columns.push_back(std::move(c));
        }
        // Only the exact type INTEGER makes a single-column key an alias of the rowid: "integer"
        // qualifies, "INT" does not. The count of 1 also guarantees that pkColumn is a valid
        // index.
        if (pkCount == 1 && Upper(t.columns[pkColumn].declType.c_str()) == "INTEGER") t.rowidAlias = pkColumn;
        // A table without rowids is an index b-tree: its columns are known, its records are not carved.
        Stmt probe;
        std::string sql = "SELECT rowid FROM " + QuoteIdentifier(t.name) + " LIMIT 0";
        // The probe is only prepared, never stepped: without a rowid the name does not resolve and
        // preparation fails, which clears the root while the table stays listed.
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &probe.s, nullptr) != SQLITE_OK) t.root = 0;
        tables->push_back(std::move(t));
    }
    return true;
}

}  // namespace deepsift
