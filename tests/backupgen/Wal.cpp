// WAL-mode databases for fixtures (see Wal.h).
#include "backupgen/Wal.h"

#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace backupgen {

namespace {

// Puts databases into WAL mode, either with commits held in the log or with nothing left there.
// SplitIntoWal saves the file's bytes, runs the SQL on an open connection, copies the main file
// and the log, then closes and writes the saved bytes back. MakeWalMode only switches the mode and
// closes.
bool Slurp(const std::string& path, std::string* bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::stringstream ss;
    ss << in.rdbuf();
    *bytes = ss.str();
    return true;
}

bool Exec(sqlite3* db, const std::string& sql, std::string* error) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return true;
    if (error) *error = message ? message : "sqlite3_exec failed";
    sqlite3_free(message);
    return false;
}

}  // namespace

bool SplitIntoWal(const std::string& dbPath, const std::string& sql, std::string* mainBytes, std::string* walBytes,
                  std::string* error) {
    std::string before;
    if (!Slurp(dbPath, &before)) {
        if (error) *error = "cannot read " + dbPath;
        return false;
    }
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        // The message belongs to the handle, so it is copied before the close. A failed open can
        // still leave a handle that must be closed.
        if (error) *error = db ? sqlite3_errmsg(db) : "cannot open";
        sqlite3_close(db);
        return false;
    }
    // With automatic checkpoints on, a large script could move its pages into the main file, and
    // the log would no longer hold every commit.
    bool ok = Exec(db, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;", error) && Exec(db, sql, error);
    // Read both files while the connection still holds the log: closing would checkpoint it.
    ok = ok && Slurp(dbPath, mainBytes) && Slurp(dbPath + "-wal", walBytes);
    sqlite3_close(db);
    std::error_code ec;
    // Any leftover log goes before the old bytes return, since it would not belong to them.
    std::filesystem::remove(dbPath + "-wal", ec);
    std::filesystem::remove(dbPath + "-shm", ec);
    std::ofstream out(dbPath, std::ios::binary | std::ios::trunc);
    out.write(before.data(), static_cast<std::streamsize>(before.size()));
    ok = ok && static_cast<bool>(out);
    // An SQLite message from Exec is kept; this text covers failed reads and writes, which set
    // none.
    if (!ok && error && error->empty()) *error = "cannot split " + dbPath + " into a log";
    return ok;
}

bool MakeWalMode(const std::string& dbPath, std::string* error) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        if (error) *error = db ? sqlite3_errmsg(db) : "cannot open";
        sqlite3_close(db);
        return false;
    }
    bool ok = Exec(db, "PRAGMA journal_mode=WAL;", error);
    ok = ok && sqlite3_close(db) == SQLITE_OK;  // the last close checkpoints and removes the log
    return ok;
}

}  // namespace backupgen
