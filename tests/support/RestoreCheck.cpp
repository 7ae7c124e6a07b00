// The restore checker (see RestoreCheck.h). It reads a copy of the index, so checking changes nothing.
#include "support/RestoreCheck.h"

#include <plist/plist.h>
#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <set>

#include <openssl/sha.h>

#include <algorithm>
#include <tuple>

#include "Win32Compat.h"
#include "mbdb/MbdbCodec.h"
#include "mbdb/MbdbIndexRead.h"
#include "backupgen/BackupGen.h"
#include "device/MbdbParser.h"
#include "modifyDB/WriterTestSupport.h"
#include "support/TestSupport.h"

namespace testsupport {

namespace {

namespace fs = std::filesystem;

// Checks a backup folder after a write-back by reading its index in several independent ways and
// comparing the results with each other and with the files on disk. There is one check for each
// index format; both find the index by name regardless of case, collect problems as text and go on
// after most of them, returning early only when the index can't be read at all. Both gather all
// domain and path pairs before looking for parent folders, so the order of the records doesn't
// matter for that test.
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
    // The log must keep the database's name plus "-wal", or SQLite wouldn't pair it with the copy
    // and recent changes would be missed.
    if (fs::exists(index + "-wal")) fs::copy_file(index + "-wal", scratch.File("Manifest.db-wal"), ec);
    sqlite3* db = nullptr;
    // Opened for writing because SQLite may have to recover the log; that touches only the scratch
    // copy.
    if (sqlite3_open_v2(scratch.File("Manifest.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails, and it must be closed too.
        sqlite3_close(db);
        return {"Manifest.db does not open"};
    }
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr);
    // A whole database answers with the single row "ok"; otherwise each row describes one fault
    // and becomes a problem of its own.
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
    // A full pass of its own, since a child's row may come before its parent's.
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
        // Only file rows have content on disk. The id is tested again so that no path is built
        // from a malformed one.
        if (row.flags == backupgen::kFlagFile && IsBackupFileId(row.fileId)) {
            // Content lies in a subfolder named after the first two digits of the id: "ab12..." is
            // at "ab/ab12...".
            const std::string file = folder + "/" + row.fileId.substr(0, 2) + "/" + row.fileId;
            std::error_code sizeError;
            const auto size = fs::file_size(file, sizeError);
            if (sizeError) problems.push_back("no file for " + name);
            else if (archive.objects && size != archive.Field("Size"))
                problems.push_back("file size " + std::to_string(size) + " is not the blob's " +
                                   std::to_string(archive.Field("Size")) + ": " + name);
        }
        // For "Library/Preferences/a.plist" the row "Library/Preferences" must exist in the same
        // domain. A path without a slash has no parent to look for.
        const size_t slash = row.relativePath.rfind('/');
        if (slash != std::string::npos && slash > 0 && !entries.count({row.domain, row.relativePath.substr(0, slash)}))
            problems.push_back("no row for the parent folder of " + name);
    }

    // Loads the folder through the device's own parser, which works on the real index, not on the
    // scratch copy. Without restored entries this step is left out.
    if (!restored.empty()) {
        CMbdbParser parser;
        const std::wstring wideFolder = Utf8ToWideText(folder);
        if (parser.ReadMBDB(wideFolder) != 0) problems.push_back("the device's index does not load");
        for (const DomainPath& want : restored) {
            bool found = false;
            for (const MbdbRecord* r : parser.records) {
                if (r->domain != want.first || r->relativePath != want.second) continue;
                // Having a record isn't enough: the path the parser works out for it must exist.
                // If several records match, the last one decides.
                found = fs::exists(NativePathW(parser.GetRecordFilePath(wideFolder, *r)));
            }
            if (!found) problems.push_back("the device's index does not find " + want.first + "-" + want.second);
        }
    }
    return problems;
}

namespace {

using RecordKey = std::tuple<std::string, std::string, uint64_t, unsigned>;  // domain, path, size, mode

// Gives the 20 raw digest bytes, not hex, because the index's data hash is compared in that form.
std::string Sha1Of(const std::string& bytes) {
    unsigned char d[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
    return std::string(reinterpret_cast<char*>(d), sizeof d);
}

// Each record's bytes in file order, cut by the codec's own lengths.
std::vector<std::string> RecordBytes(const std::string& file, const MbdbCSet* set) {
    std::vector<std::string> out;
    // Records follow the header without gaps, so each length leads to the next start: after a
    // record of 40 bytes the next begins 40 bytes further on. The set must have been parsed from
    // these same bytes.
    size_t at = kMbdbHeaderSize;
    for (const MbdbCRecord* r : set->records) {
        out.push_back(file.substr(at, static_cast<size_t>(r->byteLength)));
        at += static_cast<size_t>(r->byteLength);
    }
    return out;
}

}  // namespace

std::vector<std::string> CheckManifestMbdbBackup(const std::string& folder, const std::string& before,
                                                 const std::vector<DomainPath>& restored) {
    std::vector<std::string> problems;
    const std::string index = FindNoCaseIn(folder, "Manifest.mbdb");
    if (index.empty()) return {"no Manifest.mbdb"};
    const std::string bytes = ReadText(index);
    // The header is built with an explicit length because it holds a zero byte. A file shorter
    // than the header compares unequal, so an empty one ends here too.
    if (bytes.compare(0, kMbdbHeaderSize, std::string(reinterpret_cast<const char*>(kMbdbHeader), kMbdbHeaderSize)) != 0)
        return {"the header is not mbdb 05 00"};
    // The deleter releases the parsed set on every return path.
    std::unique_ptr<MbdbCSet, void (*)(MbdbCSet*)> set(
        mbdb_parse(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()), mbdb_free);
    if (!set) return {"the codec does not read it"};
    // Header plus all record lengths must give the file size; a difference means bytes that belong
    // to no record, or lengths that don't add up.
    size_t end = kMbdbHeaderSize;
    for (const MbdbCRecord* r : set->records) end += static_cast<size_t>(r->byteLength);
    if (end != bytes.size()) problems.push_back("the last record ends at " + std::to_string(end) + ", not at the end");

    // Three readers, one picture.
    std::vector<RecordKey> codec, device, registry;
    std::set<DomainPath> entries;
    for (const MbdbCRecord* r : set->records) {
        // Records without a domain are skipped here and in the registry's list but not in the
        // device's, so one that the device's parser kept would show up as a disagreement.
        if (!r->domain || !*r->domain) continue;
        codec.emplace_back(r->domain, r->path ? r->path : "", r->size, r->mode);
        entries.insert({r->domain, r->path ? r->path : ""});
    }
    CMbdbParser parser;
    const std::wstring wideFolder = Utf8ToWideText(folder);
    if (parser.ReadMBDB(wideFolder) != 0) problems.push_back("the device's index does not load");
    for (const MbdbRecord* r : parser.records)
        device.emplace_back(r->domain, r->relativePath, static_cast<uint64_t>(r->size), r->mode);
    for (MbdbEntry* e : mbdb::ReadMBDB(index)) {
        if (!e->domain.empty()) registry.emplace_back(e->domain, e->relativePath, static_cast<uint64_t>(e->size), e->mode);
        // The reader's entries are owned by this loop, which frees each one once its key is taken.
        delete e;
    }
    // Sorting makes the comparison independent of each reader's order, while a record that one
    // reader has twice still counts as a difference.
    std::sort(codec.begin(), codec.end());
    std::sort(device.begin(), device.end());
    std::sort(registry.begin(), registry.end());
    if (device != codec) problems.push_back("the device's index and the codec disagree on the records");
    if (registry != codec) problems.push_back("the registry's reader and the codec disagree on the records");

    std::set<DomainPath> changed(restored.begin(), restored.end());
    if (!before.empty()) {
        std::unique_ptr<MbdbCSet, void (*)(MbdbCSet*)> old(
            mbdb_parse(reinterpret_cast<const unsigned char*>(before.data()), before.size()), mbdb_free);
        const std::vector<std::string> oldBytes = old ? RecordBytes(before, old.get()) : std::vector<std::string>();
        const std::vector<std::string> newBytes = RecordBytes(bytes, set.get());
        // Old and new records are compared by position, so an unchanged record must keep its place
        // as well as its bytes. If a new record went in ahead of it, everything after would be
        // reported; added at the end, it disturbs nothing.
        for (size_t i = 0; old && i < old->records.size(); ++i) {
            const MbdbCRecord* r = old->records[i];
            const DomainPath key{r->domain ? r->domain : "", r->path ? r->path : ""};
            if (changed.count(key)) continue;
            // An index past the new list means that the record was lost.
            if (i >= newBytes.size() || newBytes[i] != oldBytes[i])
                problems.push_back("an unchanged record changed: " + key.first + "-" + key.second);
        }
    }

    for (const MbdbCRecord* r : set->records) {
        if (!r->domain || !*r->domain) continue;
        const std::string path = r->path ? r->path : "";
        const std::string name = std::string(r->domain) + "-" + path;
        const size_t slash = path.rfind('/');
        if (slash != std::string::npos && slash > 0 && !entries.count({r->domain, path.substr(0, slash)}))
            problems.push_back("no record for the parent folder of " + name);
        // The top four bits of the mode give the type, and 0x8000 is a regular file: 0x81A4 goes
        // on, while a folder's 0x41ED gives 0x4000 and stops here.
        if ((r->mode & 0xF000) != 0x8000) continue;
        // In this format the content lies directly in the backup folder, without the two-digit
        // subfolder of a Manifest.db backup.
        const std::string file = folder + "/" + backupgen::FileId(r->domain, path);
        std::error_code ec;
        const auto size = fs::file_size(file, ec);
        if (ec) {
            problems.push_back("no file at the flat path of " + name);
            continue;
        }
        if (size != r->size) problems.push_back("file size is not the record's: " + name);
        // Only restored files are hashed; for the others the size is enough here, and their
        // records were compared above when the old index was given.
        if (changed.count({r->domain, path})) {
            const bool hashed = r->dataHash && r->dataHashLength != kMbdbAbsent && r->dataHashLength > 0;
            // The hash is raw bytes that may include zeros, so its length is passed instead of
            // relying on a terminator.
            if (!hashed || std::string(r->dataHash, r->dataHashLength) != Sha1Of(ReadText(file)))
                problems.push_back("data hash is not the file's SHA-1: " + name);
        }
    }
    // The loop above visits only records that exist, so a restored entry with no record at all is
    // caught here.
    for (const DomainPath& want : restored)
        if (!entries.count(want)) problems.push_back("no record for " + want.first + "-" + want.second);
    return problems;
}

}  // namespace testsupport
