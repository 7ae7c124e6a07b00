// App databases placed in backups of any version (see AppDb.h).
#include "backupgen/AppDb.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "backupgen/Mbdb.h"
#include "backupgen/Wal.h"

namespace backupgen {

namespace {

bool Exec(sqlite3* db, const std::string& sql, std::string* error) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return true;
    if (error) *error = sql + ": " + (message ? message : "failed");
    sqlite3_free(message);
    return false;
}

bool WriteDatabase(const std::string& path, const AppDatabase& database, std::string* error) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        if (error) *error = "cannot create " + path;
        sqlite3_close(db);
        return false;
    }
    // A scratch file: nothing to keep safe from a crash, so no wait for the disk after each statement.
    bool ok = Exec(db, "PRAGMA secure_delete=OFF", error) && Exec(db, "PRAGMA auto_vacuum=NONE", error) &&
              Exec(db, "PRAGMA synchronous=OFF", error);
    for (const std::string& sql : database.schema) ok = ok && Exec(db, sql, error);
    for (const std::string& sql : database.rows) ok = ok && Exec(db, sql, error);
    for (const std::string& sql : database.deleteAfter) ok = ok && Exec(db, sql, error);
    sqlite3_close(db);
    return ok && (!database.wal || MakeWalMode(path, error));
}

std::string Place(const std::string& folder, const std::string& productVersion, const BackupFile& file) {
    return folder + "/" + FilePlace(productVersion, file);
}

BackupPlan PlanFor(const std::string& productVersion, const std::vector<BackupFile>& files, bool encrypted) {
    BackupPlan plan;
    plan.device.productVersion = productVersion;
    plan.device.encrypted = encrypted;
    plan.files = files;
    return plan;
}

}  // namespace

bool AppDatabaseBytes(const AppDatabase& database, std::string& bytes, std::string* error) {
    ScratchFolder scratch("backupgen-app");
    if (!scratch.ok()) return false;
    const std::string path = scratch.path() + "/app.db";
    return WriteDatabase(path, database, error) && ReadFileBytes(path, bytes);
}

bool AppDatabaseFile(const AppDatabase& database, BackupFile& file, std::string* error) {
    file = BackupFile();
    file.domain = database.domain;
    file.relativePath = database.relativePath;
    if (!database.walSql.empty()) {
        if (error) *error = "a database with commits in its log is two files: AppDatabaseFiles";
        return false;
    }
    return AppDatabaseBytes(database, file.content, error);
}

bool AppDatabaseFiles(const AppDatabase& database, std::vector<BackupFile>& files, std::string* error) {
    BackupFile db, log;
    db.domain = log.domain = database.domain;
    db.relativePath = database.relativePath;
    log.relativePath = database.relativePath + "-wal";
    ScratchFolder scratch("backupgen-app");
    if (!scratch.ok()) return false;
    const std::string path = scratch.path() + "/app.db";
    if (!WriteDatabase(path, database, error)) return false;
    if (database.walSql.empty()) {
        if (!ReadFileBytes(path, db.content)) return false;
        files.push_back(db);
        return true;
    }
    if (!SplitIntoWal(path, database.walSql, &db.content, &log.content, error)) return false;
    files.push_back(db);
    files.push_back(log);
    return true;
}

int MajorOfVersion(const std::string& productVersion) {
    const int major = std::atoi(productVersion.c_str());
    return major > 0 ? major : 9;
}

std::string FilePlace(const std::string& productVersion, const BackupFile& file) {
    const std::string id = FileId(file.domain, file.relativePath);
    return MajorOfVersion(productVersion) <= 9 ? id : id.substr(0, 2) + "/" + id;
}

bool WriteBackupForVersion(const std::string& folder, const std::string& productVersion,
                           const std::vector<BackupFile>& files) {
    const BackupPlan plan = PlanFor(productVersion, files, false);
    return MajorOfVersion(productVersion) <= 9 ? WriteMbdbBackup(folder, plan) : WriteBackup(folder, plan);
}

bool MoveIntoMddata(const std::string& folder, const std::string& productVersion, const BackupFile& file) {
    const std::string place = Place(folder, productVersion, file);
    return WriteFileBytes(place + ".mddata", file.content) && WriteFileBytes(place, std::string());
}

bool WriteEncryptedMarkedBackup(const std::string& folder, const std::string& productVersion,
                                const std::vector<BackupFile>& files) {
    std::vector<BackupFile> marked = files;
    for (BackupFile& file : marked)
        if (file.flags == kFlagFile) file.content = kNotDecrypted;
    const BackupPlan plan = PlanFor(productVersion, marked, true);
    const std::string copy = folder + "/zelmora";
    std::error_code ec;
    std::filesystem::create_directories(copy, ec);
    if (ec) return false;
    if (MajorOfVersion(productVersion) <= 9) {
        if (!WriteMbdbBackup(folder, plan)) return false;
    } else {
        if (!WriteBackup(folder, plan)) return false;
        // The decrypted copy's index, as the decryption names it.
        if (!WriteManifestDb(copy + "/manifest.db", WithFolders(files))) return false;
    }
    for (const BackupFile& file : files) {
        if (file.flags != kFlagFile) continue;
        const std::string place = Place(copy, productVersion, file);
        std::filesystem::create_directories(std::filesystem::path(place).parent_path(), ec);
        if (ec || !WriteFileBytes(place, file.content)) return false;
    }
    return true;
}

bool FileHoldsMarker(const std::string& path, const std::string& marker) {
    std::string bytes;
    return !marker.empty() && ReadFileBytes(path, bytes) && bytes.find(marker) != std::string::npos;
}

std::string IntegrityCheck(const std::string& path) {
    // Checked on a copy: a read-only connection to a WAL database would leave its log beside the file.
    ScratchFolder scratch("backupgen-check");
    std::string bytes, copy = scratch.path() + "/check.db";
    if (!scratch.ok() || !ReadFileBytes(path, bytes) || !WriteFileBytes(copy, bytes)) return "cannot copy";
    for (const char* suffix : {"-wal"}) {
        std::string log;
        if (ReadFileBytes(path + suffix, log) && !WriteFileBytes(copy + suffix, log)) return "cannot copy";
    }
    sqlite3* db = nullptr;
    std::string result = "cannot open";
    if (sqlite3_open_v2(copy.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0))
            result = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        else
            result = sqlite3_errmsg(db);
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return result;
}

}  // namespace backupgen
