// The restore checker (see RestoreCheck.h). It reads a copy of the index, so checking changes nothing.
#include "support/RestoreCheck.h"

#include <plist/plist.h>
#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <set>

#include "Win32Compat.h"
#include "backupgen/BackupGen.h"
#include "device/MbdbParser.h"
#include "modifyDB/WriterTestSupport.h"
#include "support/TestSupport.h"

namespace testsupport {

namespace {

namespace fs = std::filesystem;

std::string FindNoCaseIn(const std::string& folder, const std::string& name) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (strcasecmp(entry.path().filename().c_str(), name.c_str()) == 0) return entry.path().string();
    return std::string();
}

}  // namespace

std::vector<std::string> CheckManifestDbBackup(const std::string& folder, const std::vector<DomainPath>& restored) {
    std::vector<std::string> problems;
    const std::string index = FindNoCaseIn(folder, "Manifest.db");
    if (index.empty()) return {"no Manifest.db"};
    // A private copy with its log, so a log beside the index is read and nothing is written there.
    TempDir scratch;
    std::error_code ec;
    fs::copy_file(index, scratch.File("Manifest.db"), ec);
    if (fs::exists(index + "-wal")) fs::copy_file(index + "-wal", scratch.File("Manifest.db-wal"), ec);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(scratch.File("Manifest.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return {"Manifest.db does not open"};
    }
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr);
    while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(stmt, 0);
        const std::string line = text ? reinterpret_cast<const char*>(text) : "";
        if (line != "ok") problems.push_back("integrity_check: " + line);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);

    const std::vector<writertest::Row> rows = writertest::ReadRows(scratch.File("Manifest.db"));
    if (rows.empty()) problems.push_back("Files has no rows");
    std::set<std::string> ids;
    std::set<DomainPath> entries;
    for (const writertest::Row& row : rows) entries.insert({row.domain, row.relativePath});
    for (const writertest::Row& row : rows) {
        const std::string name = row.domain + "-" + row.relativePath;
        if (!ids.insert(row.fileId).second) problems.push_back("fileID twice: " + row.fileId);
        if (!IsBackupFileId(row.fileId)) problems.push_back("not a file id: " + row.fileId + " (" + name + ")");
        if (row.fileId != backupgen::FileId(row.domain, row.relativePath))
            problems.push_back("fileID is not the SHA-1 of " + name);
        writertest::Archive archive(row.blob);
        if (!archive.objects || plist_array_get_size(archive.objects) < 4 || !archive.Record()) {
            problems.push_back("blob does not parse: " + name);
        } else if (!writertest::UidsInRange(archive.root, plist_array_get_size(archive.objects))) {
            problems.push_back("blob names an object it does not have: " + name);
        }
        if (row.flags == backupgen::kFlagFile && IsBackupFileId(row.fileId)) {
            const std::string file = folder + "/" + row.fileId.substr(0, 2) + "/" + row.fileId;
            std::error_code sizeError;
            const auto size = fs::file_size(file, sizeError);
            if (sizeError) problems.push_back("no file for " + name);
            else if (archive.objects && size != archive.Field("Size"))
                problems.push_back("file size " + std::to_string(size) + " is not the blob's " +
                                   std::to_string(archive.Field("Size")) + ": " + name);
        }
        const size_t slash = row.relativePath.rfind('/');
        if (slash != std::string::npos && slash > 0 && !entries.count({row.domain, row.relativePath.substr(0, slash)}))
            problems.push_back("no row for the parent folder of " + name);
    }

    if (!restored.empty()) {
        CMbdbParser parser;
        const std::wstring wideFolder = Utf8ToWideText(folder);
        if (parser.ReadMBDB(wideFolder) != 0) problems.push_back("the device's index does not load");
        for (const DomainPath& want : restored) {
            bool found = false;
            for (const MbdbRecord* r : parser.records) {
                if (r->domain != want.first || r->relativePath != want.second) continue;
                found = fs::exists(NativePathW(parser.GetRecordFilePath(wideFolder, *r)));
            }
            if (!found) problems.push_back("the device's index does not find " + want.first + "-" + want.second);
        }
    }
    return problems;
}

}  // namespace testsupport
