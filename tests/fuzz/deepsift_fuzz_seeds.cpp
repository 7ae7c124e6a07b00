// Seed inputs for deepsift_fuzz: small databases written by SQLite with deleted rows in freeblocks,
// freed pages, overflow chains, interior pages, a UTF-16 text encoding and a write-ahead log.
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string ReadAll(const std::string& path) {
    std::string out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
}

bool Exec(sqlite3* db, const std::string& sql) { return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK; }

std::string Length(size_t n) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(n >> (24 - 8 * i));
    return out;
}

// Builds one database in dir and returns the seed: length, database bytes, log bytes.
std::string Build(const std::string& dir, const std::string& name, const std::vector<std::string>& script, bool keepLog) {
    std::string path = dir + "/" + name + ".db";
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) ::unlink((path + suffix).c_str());
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return std::string();
    Exec(db, "PRAGMA secure_delete=OFF");
    for (const std::string& sql : script) Exec(db, sql);
    std::string bytes = ReadAll(path), wal = keepLog ? ReadAll(path + "-wal") : std::string();
    sqlite3_close(db);
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) ::unlink((path + suffix).c_str());
    return Length(bytes.size()) + bytes + wal;
}

std::string Rows(const std::string& table, int count, int textLength) {
    std::string sql = "INSERT INTO " + table + " VALUES ";
    for (int i = 1; i <= count; ++i) {
        if (i > 1) sql += ", ";
        sql += "(" + std::to_string(i) + ", " + std::to_string(i * 7919) + ", 'name" + std::to_string(i) + "', '" +
               std::string(static_cast<size_t>(textLength), static_cast<char>('a' + i % 26)) + "')";
    }
    return sql;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }
    const std::string out = argv[1];
    char tmpl[] = "/tmp/deepsift_seeds.XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    const std::string work = tmpl;
    const std::string items = "CREATE TABLE items ('id' INT NOT NULL, 'n' INTEGER, 'name' TEXT, 'body' TEXT)";
    const std::vector<std::pair<std::string, std::string>> seeds = {
        {"freeblocks", Build(work, "a", {"PRAGMA page_size=512", items, Rows("items", 12, 5), "DELETE FROM items WHERE id IN (2, 3, 7)"}, false)},
        {"freed_pages", Build(work, "b", {"PRAGMA page_size=512", items, Rows("items", 60, 12), "DELETE FROM items WHERE id BETWEEN 5 AND 50"}, false)},
        {"overflow", Build(work, "c", {"PRAGMA page_size=512", items, Rows("items", 4, 900), "DELETE FROM items WHERE id = 2"}, false)},
        {"rowid_table",
         Build(work, "d",
               {"PRAGMA page_size=512", "CREATE TABLE message (ROWID INTEGER PRIMARY KEY, text TEXT, handle_id INTEGER, date INTEGER)",
                "INSERT INTO message (text, handle_id, date) VALUES ('hello', 1, 600000000000000000), ('there', 2, 5), "
                "('again', 1, 7), ('x', 3, -1)",
                "DELETE FROM message WHERE ROWID IN (2, 3)"},
               false)},
        {"utf16", Build(work, "e", {"PRAGMA page_size=512", "PRAGMA encoding='UTF-16be'", "CREATE TABLE t (a INTEGER, b TEXT)",
                                    "INSERT INTO t VALUES (1, 'J\xc3\xbcrgen'), (2, 'Ann'), (3, 1.25)", "DELETE FROM t WHERE a = 1"},
                    false)},
        {"log", Build(work, "f",
                      {"PRAGMA page_size=512", "PRAGMA journal_mode=WAL", "PRAGMA wal_autocheckpoint=0",
                       "CREATE TABLE chat (ROWID INTEGER PRIMARY KEY, guid TEXT, chat_identifier TEXT)",
                       "INSERT INTO chat (guid, chat_identifier) VALUES ('iMessage;-;+1', '+1'), ('SMS;-;+2', '+2'), ('x', 'y')",
                       "PRAGMA wal_checkpoint(TRUNCATE)", "DELETE FROM chat WHERE ROWID = 2", "UPDATE chat SET guid = 'z' WHERE ROWID = 3"},
                      true)},
    };
    int written = 0;
    for (const auto& s : seeds) {
        if (s.second.size() <= 4) continue;
        FILE* f = std::fopen((out + "/" + s.first).c_str(), "wb");
        if (!f) continue;
        std::fwrite(s.second.data(), 1, s.second.size(), f);
        std::fclose(f);
        ++written;
    }
    ::rmdir(work.c_str());
    std::printf("deepsift_fuzz_seeds: %d seeds in %s\n", written, out.c_str());
    return written ? 0 : 1;
}
