// iCloudData.db folder writer (see ICloud.h).
#include "backupgen/ICloud.h"

#include <sqlite3.h>

#include <filesystem>

#include "backupgen/BackupGen.h"

namespace backupgen {

namespace {

constexpr const char* kSchema =
    "CREATE TABLE download_file (SavePath TEXT, Domain TEXT, RelativePath TEXT, filesize INTEGER);";
constexpr const char* kInsert =
    "INSERT INTO download_file (SavePath, Domain, RelativePath, filesize) VALUES (?, ?, ?, ?);";

bool PlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos;
}

constexpr int kFirstNestedMajor = 10;

}  // namespace

std::string ICloudFilePath(const std::string& folder, const std::string& savePath, int iosMajor) {
    if (iosMajor < kFirstNestedMajor) return folder + "/" + savePath;
    return folder + "/" + savePath.substr(0, 2) + "/" + savePath;
}

ICloudFile MakeDownload(const std::string& domain, const std::string& relativePath, const std::string& content,
                        const std::string& savePath, int64_t fileSize) {
    ICloudFile file;
    file.domain = domain;
    file.relativePath = relativePath;
    file.content = content;
    file.savePath = savePath;
    file.fileSize = fileSize;
    return file;
}

ICloudFile ICloudRowWithoutDomain() {
    return MakeDownload("", "Library/SMS/Drafts/draft.plist", "a draft kept without its domain", "download-no-domain");
}

bool WriteICloudBackup(const std::string& folder, const std::vector<ICloudFile>& files, int iosMajor) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const std::string dbPath = folder + "/iCloudData.db";
    std::filesystem::remove(dbPath, ec);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    bool ok = sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) == SQLITE_OK &&
              sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_stmt* insert = nullptr;
    ok = ok && sqlite3_prepare_v2(db, kInsert, -1, &insert, nullptr) == SQLITE_OK;
    for (const ICloudFile& file : files) {
        if (!ok) break;
        const std::string save = file.savePath.empty() ? FileId(file.domain, file.relativePath) : file.savePath;
        sqlite3_reset(insert);
        sqlite3_bind_text(insert, 1, save.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, file.domain.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, file.relativePath.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 4, file.fileSize < 0 ? static_cast<int64_t>(file.content.size()) : file.fileSize);
        ok = sqlite3_step(insert) == SQLITE_DONE;
        if (!ok || !PlainName(save)) continue;
        const std::string path = ICloudFilePath(folder, save, iosMajor);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
        ok = WriteFileBytes(path, file.content);
    }
    sqlite3_finalize(insert);
    ok = ok && sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK;
    return sqlite3_close(db) == SQLITE_OK && ok;
}

}  // namespace backupgen
