// The Manifest.db writer (see DbIos10.h): reading the index, describing entries, making the blobs of
// new entries from the destination's templates and writing rows, every value bound.
#include "modifyDB/DbIos10.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwctype>

#include "Common/Digest.h"
#include "Common/GeneralFunction.h"
#include "Common/Log.h"
#include "Win32Compat.h"
#include "device/MbdbParser.h"
#include "mbdb/MbdbCodec.h"

namespace {

const char* const kSource = "modifyDB\\db_ios_10";
const char* const kTagInit = "DB_IOS_10::initDB";
const char* const kTagTemplate = "DB_IOS_10::queryTemplateData";
const char* const kTagMoved = "DB_IOS_10::updateMovedHash";
const char* const kTagPlist = "DB_IOS_10::updatePlist";
const char* const kTagInode = "DB_IOS_10::updateInodeNumber";
const char* const kTagMbdb = "DB_IOS_10::getPlistDataFromMbdbRecord";
const char* const kTagIcloud = "DB_IOS_10::getPlistDataFromIcloud";
const char* const kTagInsert = "DB_IOS_10::insertDBRecord";

const wchar_t* const kDbFileName = L"manifest.db";
const char* const kDbFileNameA = "manifest.db";

const char* const kSelectEntries = " select fileid,domain,relativePath from Files  ";
// queryRow reads the columns by number, 0 to 4, and queryFileBlob takes the blob from column 4, so
// this and the next two selects must keep the same column order.
const char* const kSelectById =
    "select fileID,domain,relativePath,flags,file from Files where fileID = ? collate nocase";
// The collation covers the relativePath comparison alone; the domain must match exactly. SQLite's
// nocase folds ASCII letters only.
const char* const kSelectByPath =
    "select fileID,domain,relativePath,flags,file from Files where domain = ? and relativePath = ? collate nocase";
const char* const kSelectByExactPath =
    "select fileID,domain,relativePath,flags,file from Files where domain = ? and relativePath = ?";
const char* const kUpdateBlob = "Update Files Set file =? WHERE fileID =?;";
// No column list is given, so the values go in by position: fileID, domain, relativePath, flags,
// file.
const char* const kInsertRow = "insert into Files values(?,?,?,?,?)";
// IMMEDIATE takes the write lock at once, so an index locked by another connection fails in initDB
// instead of at the first change.
const char* const kBegin = "BEGIN IMMEDIATE;";
const char* const kCommit = "COMMIT;";
const char* const kRollback = "ROLLBACK;";

constexpr int kFlagFile = 1;
constexpr int kFlagDirectory = 2;
constexpr size_t kFileIdLength = 40;
// Length of both "Message/Media" and "Library/Media" (7 + 1 + 5), the two prefixes
// rewriteWhatsAppPath compares.
constexpr size_t kMediaPrefixLength = 13;

const char* const kWhatsAppTopFolder = "Message";
const char* const kWhatsAppOldTopFolder = "Library";
// Compared with case, against the text from the last dot on.
const char* const kKeptExtensions[] = {".plist", ".sqlite", ".state"};

// The sms.db entry: its blob is the template of files that carry a digest.
const std::string& SmsEntryFileId() {
    // Worked out on first use and kept, as templateFor may ask for it for each new file.
    static const std::string id = MakeFileID("HomeDomain", "Library/SMS/sms.db");
    return id;
}

struct StmtCloser {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtCloser>;

// Serialized plists are released with free, while DbIosRecordData::fileBlob is new[] memory. The
// two must not be swapped; rewriteWhatsAppPath copies from one kind into the other for this
// reason.
struct PlistFree {
    void operator()(char* bytes) const { std::free(bytes); }
};
using PlistBytes = std::unique_ptr<char, PlistFree>;

// A statement of the writer's cache, reset and unbound when the holder goes.
struct Reused {
    explicit Reused(sqlite3_stmt* stmt) : stmt(stmt) {}
    // The reset ends a select that stopped after its first row and lets the statement take new
    // values. Clearing the bindings matters because values are bound as SQLITE_STATIC: SQLite
    // keeps bare pointers to strings and blobs of the calling function. Those must be declared
    // before the holder, so that they are destroyed after it.
    ~Reused() {
        if (!stmt) return;
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
    }
    Reused(const Reused&) = delete;
    Reused& operator=(const Reused&) = delete;
    sqlite3_stmt* get() const { return stmt; }
    explicit operator bool() const { return stmt != nullptr; }
    sqlite3_stmt* stmt;
};

// A null connection is reported as SQLITE_MISUSE without calling SQLite. On failure the holder
// comes back empty, and rc, when given, tells why.
Stmt Prepare(sqlite3* db, const char* sql, int* rc = nullptr) {
    sqlite3_stmt* raw = nullptr;
    int result = db ? sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) : SQLITE_MISUSE;
    if (rc) *rc = result;
    if (result != SQLITE_OK) {
        sqlite3_finalize(raw);
        return Stmt();
    }
    return Stmt(raw);
}

// Null for an SQL NULL. The text belongs to the statement and is gone after its next step or
// reset, so callers copy it into a string first.
const char* ColumnText(sqlite3_stmt* stmt, int column) {
    return reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
}

std::wstring LowerW(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return text;
}


// "x/ChatStorage.sqlite" is kept, but "x/ChatStorage.sqlite-wal" is not, because its text from the
// last dot on is ".sqlite-wal".
bool EndsWithKeptExtension(const std::string& path) {
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    const std::string extension = path.substr(dot);
    for (const char* kept : kKeptExtensions)
        if (extension == kept) return true;
    return false;
}


}  // namespace

// Compares dot-separated parts as numbers, giving -1, 0 or 1. "2.9" is below "2.10" because 9 <
// 10, and "2.1" equals "2.1.0" because a part that is not there counts as 0. An empty version is
// below a non-empty one, which rewriteWhatsAppPath uses to treat an unknown version as old.
int CompareAppVersions(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? -1 : 1);
    size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        auto part = [](const std::string& text, size_t& at) {
            unsigned long long value = 0;
            while (at < text.size() && text[at] != '.') {
                // Characters that are not digits are passed over. The bound stops the value below
                // 10^13, so a very long part cannot overflow; its further digits are ignored.
                if (std::isdigit(static_cast<unsigned char>(text[at])) && value < 1000000000000ULL)
                    value = value * 10 + static_cast<unsigned>(text[at] - '0');
                ++at;
            }
            if (at < text.size()) ++at;  // the dot
            return value;
        };
        const unsigned long long x = part(a, i);
        const unsigned long long y = part(b, j);
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

// ---- Life -----------------------------------------------------------------------------------------

DB_IOS_10::DB_IOS_10() = default;

// closeDB rolls back whatever saveDB did not commit. The records behind fileIdIndex are deleted
// afterwards by the base destructor, so here the index is merely emptied.
DB_IOS_10::~DB_IOS_10() {
    closeDB();
    delete templeteFileBlob;
    delete templeteDirBlob;
    templeteFileBlob = templeteDirBlob = nullptr;
    fileIdIndex.clear();
}

int DB_IOS_10::getIOSVersion() { return 10; }

std::wstring DB_IOS_10::getDBFileName() { return kDbFileName; }

std::string DB_IOS_10::getDBFileNameA() { return kDbFileNameA; }

// Does nothing after saveDB or in a source writer, since the flag is set only by a destination's
// initDB.
void DB_IOS_10::rollback() {
    if (!inTransaction_) return;
    inTransaction_ = false;
    sqlite3_exec(db, kRollback, nullptr, nullptr, nullptr);
    dropMoves();
}

// The moved entries are gone with their rows: their files stay where they were.
void DB_IOS_10::dropMoves() {
    // Only the copies are deleted. The originals in movedAway_ were not touched yet, so forgetting
    // their names is enough to keep them.
    for (const std::wstring& path : movedTo_) RemoveFileW(path);
    movedTo_.clear();
    movedAway_.clear();
}

// Statements stay in statements_ until closeDB finalizes them; callers wrap the answer in Reused
// and must not finalize it. Two holders of the same SQL at one time would share a statement and
// disturb each other. A failed prepare is not stored, so the next call tries again.
sqlite3_stmt* DB_IOS_10::cached(const char* sql) {
    auto found = statements_.find(sql);
    if (found != statements_.end()) return found->second;
    Stmt made = Prepare(db, sql);
    if (!made) return nullptr;
    return statements_[sql] = made.release();
}

// The order matters: sqlite3_close refuses a connection with unfinalized statements, and the
// rollback needs the connection still open. Calling it again is harmless, because the statements,
// the flag and db are cleared on the way.
void DB_IOS_10::closeDB() {
    for (auto& entry : statements_) sqlite3_finalize(entry.second);
    statements_.clear();
    rollback();
    // For a source, db is borrowed from sourceDb_, which does the closing; closing db as well
    // would close the connection twice.
    if (sourceDb_) {
        sourceDb_.Close();
    } else if (db) {
        sqlite3_close(db);
    }
    db = nullptr;
}

// With no open transaction there is nothing to save and the answer is true. The flag goes down
// first, so a later closeDB does not roll back again.
bool DB_IOS_10::saveDB() {
    if (!inTransaction_) return true;
    inTransaction_ = false;
    if (sqlite3_exec(db, kCommit, nullptr, nullptr, nullptr) != SQLITE_OK) {
        // The message is read before the rollback, as a further call on the connection replaces
        // it.
        WriteLogW("DB_IOS_10::saveDB", kSource, __LINE__, kLogWarn, L"[DB_IOS_10] commit fail: %ls",
                  AnsiToWide(sqlite3_errmsg(db)).c_str());
        sqlite3_exec(db, kRollback, nullptr, nullptr, nullptr);
        dropMoves();
        return false;
    }
    // The originals of moved files go only after the commit has succeeded. Removing them earlier
    // would leave the old rows without files if the commit failed.
    for (const std::wstring& path : movedAway_) RemoveFileW(path);
    movedAway_.clear();
    movedTo_.clear();
    return true;
}

void DB_IOS_10::getAppVersion(char* buffer64) {
    if (!buffer64) return;
    // Copies the full kAppVersionSize bytes whatever the text length, so the buffer must be at
    // least that large.
    std::memcpy(buffer64, appVersion, kAppVersionSize);
}

void DB_IOS_10::setAppVersion(const char* text) {
    if (!text) return;
    // Zeroing the array and copying one byte less than its size keeps the text terminated; a
    // longer version is cut.
    std::memset(appVersion, 0, kAppVersionSize);
    std::strncpy(appVersion, text, kAppVersionSize - 1);
}

// An id "ab12..." is looked for at "ab\ab12..." under the backup folder. The flat path is returned
// only when it exists and the sub-folder one does not, so a file that exists nowhere yet gets the
// sub-folder path. Something that is not a backup file id gives an empty path.
std::wstring DB_IOS_10::getFilePath(std::wstring fileId) {
    if (!IsBackupFileId(WideToAnsi(fileId))) return std::wstring();
    std::wstring path = backupDir + L"\\" + fileId.substr(0, 2) + L"\\" + fileId;
    NormalizePathW(path);
    // A backup whose files lie flat is still found; a new file goes to the sub-folder. File ids are
    // lower-case already: no search ignoring case (a listing of the folder per question).
    std::wstring flat = backupDir + L"\\" + fileId;
    NormalizePathW(flat);
    struct stat st;
    if (stat(NativePathW(path).c_str(), &st) != 0 && stat(NativePathW(flat).c_str(), &st) == 0) return flat;
    return path;
}

// ---- Reading the index ----------------------------------------------------------------------------

bool DB_IOS_10::initDB(std::wstring backupFolder) {
    WriteLogW(kTagInit, kSource, __LINE__, kLogInfo, L"[DB_IOS_10] initDB  bengin [%ls]", backupFolder.c_str());
    closeDB();
    NormalizePathW(backupFolder);
    backupDir = backupFolder;
    dbPath = backupFolder + L"\\" + kDbFileName;
    if (!PathExistsW(dbPath)) {
        WriteLogW(kTagInit, kSource, __LINE__, kLogWarn, L"[DB_IOS_10] db not exist[%ls]", dbPath.c_str());
        return false;
    }
    const std::string nativePath = ResolveNoCase(NativePathW(dbPath));
    if (mode == kModeDestination) {
        // The destination is written, never created: a missing index is a failure, not a new file.
        // SQLite falls back to reading a write-protected file: that is a failure here too.
        if (sqlite3_open_v2(nativePath.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
            sqlite3_db_readonly(db, "main") != 0 || sqlite3_exec(db, kBegin, nullptr, nullptr, nullptr) != SQLITE_OK) {
            WriteLogW(kTagInit, kSource, __LINE__, kLogWarn, L"[DB_IOS_10] can't open db [%ls]", dbPath.c_str());
            // After a failed sqlite3_open_v2 the handle usually exists and still has to be closed.
            // inTransaction_ is not set yet, so no rollback is tried.
            closeDB();
            return false;
        }
        inTransaction_ = true;
    } else {
        ReadOptions options;
        options.confineRoot = NativePathW(backupFolder);
        if (OpenForRead(nativePath, sourceDb_, options) != kReadOk) {
            WriteLogW(kTagInit, kSource, __LINE__, kLogWarn, L"[DB_IOS_10] can't open db [%ls]", dbPath.c_str());
            return false;
        }
        db = sourceDb_.get();
    }

    int rc = SQLITE_OK;
    Stmt stmt = Prepare(db, kSelectEntries, &rc);
    if (!stmt) {
        WriteLogW(kTagInit, kSource, __LINE__, kLogWarn, L"[DB_IOS_10] sqlite3_prepare fail ret = %d!", rc);
        return false;
    }
    while (sqlite3_step(stmt.get()) == SQLITE_ROW) {
        const char* fileId = ColumnText(stmt.get(), 0);
        const char* domain = ColumnText(stmt.get(), 1);
        const char* relativePath = ColumnText(stmt.get(), 2);
        // An empty relative path is accepted, an empty domain is not, since records are filed by
        // domain.
        if (!fileId || !domain || !relativePath || !*domain) continue;
        DbIosRecord* record = new DbIosRecord;
        record->fileID = fileId;
        record->domain = domain;
        record->relativePath = relativePath;
        // From here the domain map owns the record; fileIdIndex and selectedRecords just borrow
        // the pointer.
        addRecord(record->domain, record);
        if (mode != kModeSource) continue;
        fileIdIndex.emplace(LowerW(AnsiToWide(record->fileID)), record);
        // A full backup is narrowed by the filters row by row. For other sources loadBackupInfo
        // decides, once fileIdIndex is complete.
        if (isFullBackupSource && isRecordWanted(record)) selectedRecords.push_back(record);
    }
    stmt.reset();
    if (mode == kModeSource && !isFullBackupSource && !loadBackupInfo()) {
        WriteLogW(kTagInit, kSource, __LINE__, kLogWarn, L"[DB_IOS_10] loadBackupInfo fail!");
        return false;
    }
    WriteLogW(kTagInit, kSource, __LINE__, kLogInfo, L"[DB_IOS_10] initDB end ");
    return true;
}

// Selects the entries whose files really lie in the backup folder, leaving the domain and path
// filters aside. False means the folder could not be listed or was empty; a listing without one
// match still succeeds with nothing selected.
bool DB_IOS_10::loadBackupInfo() {
    std::vector<std::wstring> files;
    if (!ListFilesW(backupDir, files) || files.empty()) return false;
    std::vector<std::wstring> ignored;
    LoadIgnoreList(ignored);
    for (const std::wstring& file : files) {
        const size_t slash = file.find_last_of(L"\\/");
        std::wstring name = slash == std::wstring::npos ? file : file.substr(slash + 1);
        // A cheap test that drops the index itself and other helper files: "manifest.db" has 11
        // characters, not 40.
        if (name.size() != kFileIdLength) continue;
        name = LowerW(name);
        if (!IsBackupFileId(WideToAnsi(name))) continue;
        bool skip = false;
        for (const std::wstring& id : ignored) skip = skip || id == name;
        if (skip) continue;
        // Names are lower-cased to fit the keys initDB made. A file the index does not know is
        // passed over.
        auto found = fileIdIndex.find(name);
        if (found != fileIdIndex.end()) selectedRecords.push_back(found->second);
    }
    return true;
}

// The caller owns the answer. Null covers a failed prepare, an unknown id and a row with an empty
// blob alike.
FileBlob* DB_IOS_10::queryFileBlob(const std::string& fileId) {
    Reused stmt(cached(kSelectById));
    if (!stmt) return nullptr;
    sqlite3_bind_text(stmt.get(), 1, fileId.c_str(), -1, SQLITE_STATIC);
    if (sqlite3_step(stmt.get()) != SQLITE_ROW) return nullptr;
    const int length = sqlite3_column_bytes(stmt.get(), 4);
    const void* bytes = sqlite3_column_blob(stmt.get(), 4);
    if (length < 1 || !bytes) return nullptr;
    return new FileBlob(bytes, length);
}

// Binds the values to the question marks in their order and answers with the first row, or null.
// The list outlives the statement holder, so binding without a copy works.
DbIosRecordData* DB_IOS_10::queryRow(const char* sql, std::initializer_list<std::string> values) {
    Reused stmt(cached(sql));
    if (!stmt) return nullptr;
    int index = 1;
    for (const std::string& value : values) sqlite3_bind_text(stmt.get(), index++, value.c_str(), -1, SQLITE_STATIC);
    if (sqlite3_step(stmt.get()) != SQLITE_ROW) return nullptr;
    const char* fileId = ColumnText(stmt.get(), 0);
    const char* domain = ColumnText(stmt.get(), 1);
    const char* relativePath = ColumnText(stmt.get(), 2);
    if (!fileId || !relativePath || !domain || !*domain) return nullptr;
    DbIosRecordData* row = new DbIosRecordData;
    // This number sends the row into the case 10 branch when a destination's insertDBRecord
    // receives it.
    row->iosVersion = 10;
    row->fileID = fileId;
    row->domain = domain;
    row->relativePath = relativePath;
    row->flags = sqlite3_column_int(stmt.get(), 3);
    const int length = sqlite3_column_bytes(stmt.get(), 4);
    const void* bytes = sqlite3_column_blob(stmt.get(), 4);
    if (length > 0 && bytes) {
        // The column's memory ends with the statement's reset at return, so the bytes are copied
        // into new[] memory, which the record data's destructor expects.
        row->fileBlob = new unsigned char[static_cast<size_t>(length)];
        std::memcpy(row->fileBlob, bytes, static_cast<size_t>(length));
        row->fileBlobLength = length;
    }
    return row;
}

DbIosRecordData* DB_IOS_10::queryRecordData(bool isDirectory, std::string domain, std::string relativePath) {
    // The path's own spelling first: that lookup runs on the index, the one ignoring case scans the domain.
    DbIosRecordData* row = queryRow(kSelectByExactPath, {domain, relativePath});
    if (!row) row = queryRow(kSelectByPath, {domain, relativePath});
    // The mark repeats what the caller asked for; it is not derived from the row's flags.
    if (row) row->isDirectory = isDirectory;
    return row;
}

// ---- Templates ------------------------------------------------------------------------------------

bool DB_IOS_10::queryTemplateData() {
    DbIosRecord* file = getFileTemplate();
    DbIosRecord* dir = getDirTemplate();
    if (!file || !dir) {
        WriteLogW(kTagTemplate, kSource, __LINE__, kLogWarn, L"[DB_IOS_10] getFileTemplateFileInfo is null!");
        return false;
    }
    // The blobs of an earlier call are released first, so choosing templates again does not leak.
    delete templeteFileBlob;
    delete templeteDirBlob;
    templeteFileBlob = queryFileBlob(file->fileID);
    templeteDirBlob = queryFileBlob(dir->fileID);
    if (!templeteFileBlob || !templeteDirBlob) {
        WriteLogW(kTagTemplate, kSource, __LINE__, kLogWarn, L"[DB_IOS_10] templeteFileBlob is null! ");
        return false;
    }
    // The time in the name keeps dumps of different runs apart. Both names carry the file
    // template's id and differ in "_file_" and "_dir_". The result of the dumps is ignored, so a
    // failed dump does not stop the write-back.
    const unsigned stamp = static_cast<unsigned>(std::time(nullptr) & 0xFFFFFFFFu);
    dumpFileLog(FormatString("%s_file_%x.plist", file->fileID.c_str(), stamp), templeteFileBlob->data,
                templeteFileBlob->length);
    dumpFileLog(FormatString("%s_dir_%x.plist", file->fileID.c_str(), stamp), templeteDirBlob->data,
                templeteDirBlob->length);
    return true;
}

// The blob a new entry is made from; preferSmsEntry takes the destination's sms.db blob for a file
// when the destination has that entry. The caller deletes the answer.
FileBlob* DB_IOS_10::templateFor(bool isDirectory, bool preferSmsEntry) {
    FileBlob* source = isDirectory ? templeteDirBlob : templeteFileBlob;
    if (!isDirectory && preferSmsEntry)
        if (FileBlob* sms = queryFileBlob(SmsEntryFileId())) return sms;
    // A new object is made even from the stored template, so callers can hold it in a unique_ptr
    // without freeing the member.
    return source ? new FileBlob(source->data, source->length) : nullptr;
}

// ---- Replaced files -------------------------------------------------------------------------------

bool DB_IOS_10::updateDataDigest(const std::wstring& path, FileRecordPlist& plist) {
    if (!plist.dataCopy || plist.dataCopy->length < 1) return false;
    unsigned char* digest = nullptr;
    int digestLength = 0;
    if (!IndexedFileSha1(path, &digest, &digestLength)) return false;
    if (plist.dataHolder && plist_get_node_type(plist.dataHolder) == PLIST_DATA)
        plist.setData(plist.dataHolder, digest, digestLength);
    delete[] digest;
    return true;
}

// Refreshes digest and size in the row's own blob, leaving its other fields alone. False also
// covers an entry in which neither needed a change. On success the caller frees the blob with
// free.
bool DB_IOS_10::updatePlist(DbIosRecordData* row, const std::wstring& path, int64_t size, char** blob,
                            uint32_t* length) {
    FileRecordPlist plist;
    if (!row || !plist.parse(row->fileBlob, row->fileBlobLength)) {
        WriteLogW(kTagPlist, kSource, __LINE__, kLogWarn, L"[DB_IOS_10] Parse plist hash fail! (%ls)", path.c_str());
        return false;
    }
    const bool changed = updateDataDigest(path, plist);
    bool sized = false;
    // The caller has ruled out negative sizes, so the cast to unsigned does not alter the value.
    if (static_cast<uint64_t>(size) != plist.size)
        sized = plist.setInteger(plist.fileRecordFields.size, static_cast<uint64_t>(size));
    if (!sized && !changed) return false;
    return plist.serialize(blob, length);
}

// Brings the row of an entry up to date after its file was replaced. The new file must already lie
// in the backup folder, since size and digest are read from there.
bool DB_IOS_10::updateMovedHash(DbIosRecord* record) {
    if (!record) return false;
    const std::wstring path = getFilePath(AnsiToWide(record->fileID));
    if (!PathExistsW(path)) {
        WriteLogW(kTagMoved, kSource, __LINE__, kLogWarn, L"[DB_IOS_10] path [%ls] not exist! ", path.c_str());
        return false;
    }
    // Nothing the driver copies is empty; a file of 0 bytes is a log it emptied, and indexed as such.
    const int64_t size = FileSize64(path);
    if (size < 0) {
        WriteLogW(kTagMoved, kSource, __LINE__, kLogWarn, L"[DB_IOS_10] file [%ls] size = 0 ", path.c_str());
        return false;
    }
    std::unique_ptr<DbIosRecordData> row(queryRow(kSelectById, {record->fileID}));
    if (!row) {
        WriteLogW(kTagMoved, kSource, __LINE__, kLogWarn, L"[DB_IOS_10] can't find record: hash = %ls",
                  AnsiToWide(record->fileID).c_str());
        return false;
    }
    char* raw = nullptr;
    uint32_t length = 0;
    if (!updatePlist(row.get(), path, size, &raw, &length)) return false;
    // Declared before the statement holder, so the bytes are still there when the holder unbinds
    // them.
    PlistBytes blob(raw);
    Reused stmt(cached(kUpdateBlob));
    if (!stmt) return false;
    sqlite3_bind_blob(stmt.get(), 1, blob.get(), static_cast<int>(length), SQLITE_STATIC);
    // The row's own id is used rather than the record's: the select ignored case, but this update
    // compares exactly. An update that matches no row still ends with SQLITE_DONE.
    sqlite3_bind_text(stmt.get(), 2, row->fileID.c_str(), -1, SQLITE_STATIC);
    return sqlite3_step(stmt.get()) == SQLITE_DONE;
}

// ---- New entries ----------------------------------------------------------------------------------

bool DB_IOS_10::updateInodeNumber(const void* blob, int32_t length, char** out, uint32_t* outLength) {
    FileRecordPlist plist;
    if (!plist.parse(blob, length)) {
        WriteLogW(kTagInode, kSource, __LINE__, kLogWarn, L"[DB_IOS_10] Parse fail!");
        return false;
    }
    plist.setInteger(plist.fileRecordFields.inodeNumber, plist.inodeNumber + kInodeOffset);
    return plist.serialize(out, outLength);
}

// A Manifest.mbdb source has no plist, so one is built from a destination template and the values
// of the parsed record are written over it. The file must already lie in the destination under
// data->fileID for its digest to be taken.
bool DB_IOS_10::getPlistDataFromMbdbRecord(char** blob, uint32_t* length, bool isDirectory, DbIosRecordData* data) {
    if (!data || !data->indexEntry) return false;
    const MbdbCRecord* record = data->indexEntry;
    // A length of kMbdbAbsent marks a field that is not there, so it must not be taken for a real
    // length.
    const bool hasDigest = record->dataHash && record->dataHashLength > 0 && record->dataHashLength != kMbdbAbsent;
    // For a record with a digest the sms.db blob is preferred, because updateDataDigest can only
    // replace a digest the template already has.
    std::unique_ptr<FileBlob> source(templateFor(isDirectory, hasDigest));
    FileRecordPlist plist;
    if (!source || !plist.parse(source->data, source->length)) {
        WriteLogW(kTagMbdb, kSource, __LINE__, kLogWarn, L"[DB_IOS_10] Parse fail!");
        return false;
    }
    // The cast has to come before the shift, as shifting a 32-bit value by 32 is undefined. High 1
    // and low 5 give 4294967301, and the offset is added on top.
    const uint64_t inode = (static_cast<uint64_t>(record->inodeHigh) << 32) | record->inodeLow;
    bool ok = plist.setRelativePath(record->path ? record->path : "");
    // The setter stands left of "&& ok", so it runs even when an earlier one failed.
    ok = plist.setInteger(plist.fileRecordFields.inodeNumber, inode + kInodeOffset) && ok;
    // The entry keeps its own times and protection class (the record's access time is the birth).
    ok = plist.setInteger(plist.fileRecordFields.lastModified, record->modifyTime) && ok;
    ok = plist.setInteger(plist.fileRecordFields.lastStatusChange, record->changeTime) && ok;
    // Birth and protection class are set only where the template has such a field, and their
    // result does not count. A protection class of -1 leaves the template's value standing.
    if (plist.fileRecordFields.birth) plist.setInteger(plist.fileRecordFields.birth, record->accessTime);
    if (plist.fileRecordFields.protectionClass && data->protectionClass >= 0)
        plist.setInteger(plist.fileRecordFields.protectionClass, static_cast<uint64_t>(data->protectionClass));
    ok = plist.setInteger(plist.fileRecordFields.mode, record->mode) && ok;
    ok = plist.setInteger(plist.fileRecordFields.size, record->size) && ok;
    if (isDirectory) {
        // A folder has no content, so a digest object inherited from the template must go.
        plist.removeDataObject();
    } else {
        const std::wstring path = getFilePath(AnsiToWide(data->fileID));
        const int64_t size = FileSize64(path);
        if (size == 0) plist.removeDataObject();
        else if (size > 0) updateDataDigest(path, plist);
    }
    return ok && plist.serialize(blob, length);
}

// An iCloud source gives just a path and a file. The inode comes from the shared counter and the
// size from the file in the backup folder, while fields not set here, such as times and mode,
// remain the template's.
bool DB_IOS_10::getPlistDataFromIcloud(const std::string& relativePath, uint32_t* length, bool isDirectory,
                                       const std::string& fileId, char** blob) {
    std::unique_ptr<FileBlob> source(templateFor(isDirectory, true));
    FileRecordPlist plist;
    if (!source || !plist.parse(source->data, source->length)) {
        WriteLogW(kTagIcloud, kSource, __LINE__, kLogWarn, L"[DB_IOS_10] Parse fail!");
        return false;
    }
    bool ok = plist.setRelativePath(relativePath);
    ok = plist.setInteger(plist.fileRecordFields.inodeNumber, static_cast<uint64_t>(nextInodeNumber())) && ok;
    if (isDirectory) {
        plist.removeDataObject();
    } else {
        const std::wstring path = getFilePath(AnsiToWide(fileId));
        const int64_t size = FileSize64(path);
        // A missing file answers -1, which would turn into a huge number as unsigned; it is
        // written as 0 instead.
        ok = plist.setInteger(plist.fileRecordFields.size, static_cast<uint64_t>(size > 0 ? size : 0)) && ok;
        if (size == 0) plist.removeDataObject();
        else if (size > 0) updateDataDigest(path, plist);
    }
    return ok && plist.serialize(blob, length);
}

// Makes the blob the way the source's version calls for, lets WhatsApp entries change place, then
// writes the row. The record is not added to the domain map here, so findRecord does not see it
// unless addRecord is called too.
bool DB_IOS_10::insertDBRecord(DbIosRecordData* data) {
    if (!data) return false;
    // Manifest.db and Manifest.mbdb sources hand over the entry's kind; an iCloud source none.
    int64_t flags = data->iosVersion == 10 || data->iosVersion == 9 ? data->flags : 0;
    // A kind handed over by the source wins, so a link keeps its 4. Without one, the directory
    // mark decides between 2 and 1.
    if (flags == 0) flags = data->isDirectory ? kFlagDirectory : kFlagFile;

    // The blob is made before a WhatsApp entry moves, while its file still lies under the old id.
    char* raw = nullptr;
    uint32_t length = 0;
    bool made = false;
    switch (data->iosVersion) {
        case 9:
            if (!data->indexEntry) {
                WriteLogW(kTagInsert, kSource, __LINE__, kLogWarn, L"[DB_IOS_10] IOS_VER_9 record is null!");
                return false;
            }
            made = getPlistDataFromMbdbRecord(&raw, &length, data->isDirectory, data);
            break;
        case 0:
            made = getPlistDataFromIcloud(data->relativePath, &length, data->isDirectory, data->fileID, &raw);
            break;
        case 10:
            made = updateInodeNumber(data->fileBlob, data->fileBlobLength, &raw, &length);
            break;
        default:
            return false;
    }
    // Taken over before the result is tested, so bytes are freed on the failure path as well.
    PlistBytes blob(raw);
    if (!made) return false;

    std::unique_ptr<DbIosRecord> rewrite;
    // A null answer means that the entry keeps its domain, path and id.
    if (data->domain == kWhatsAppDomain || data->domain == kWhatsAppGroupDomain) rewrite.reset(rewriteWhatsAppPath(data));
    return insertRecordRow(rewrite.get(), data, flags, blob.release(), length);
}

// Takes over the blob whatever the outcome. For a moved entry the path inside the plist is changed
// too, so that it agrees with the row's relativePath column.
bool DB_IOS_10::insertRecordRow(DbIosRecord* rewrite, DbIosRecordData* data, int64_t flags, char* blob,
                                uint32_t length) {
    PlistBytes owned(blob);
    if (!rewrite) return insertFilesRow(data->fileID, data->domain, data->relativePath, flags, owned.release(), length);
    FileRecordPlist plist;
    if (plist.parse(owned.get(), length) && plist.setRelativePath(rewrite->relativePath)) {
        char* again = nullptr;
        uint32_t againLength = 0;
        if (plist.serialize(&again, &againLength)) {
            owned.reset(again);
            // The new path changes the size of the plist, so the length must be replaced together
            // with the bytes.
            length = againLength;
        }
    }
    return insertFilesRow(rewrite->fileID, rewrite->domain, rewrite->relativePath, flags, owned.release(), length);
}

// Frees the blob in the end, on failure too; it is declared before the statement holder so that it
// outlives the binding. With a null blob the fifth value stays unbound, which SQLite stores as
// NULL.
bool DB_IOS_10::insertFilesRow(const std::string& fileId, const std::string& domain, const std::string& relativePath,
                               int64_t flags, char* blob, uint32_t length) {
    PlistBytes owned(blob);
    Reused stmt(cached(kInsertRow));
    if (!stmt) return false;
    sqlite3_bind_text(stmt.get(), 1, fileId.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(stmt.get(), 2, domain.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(stmt.get(), 3, relativePath.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int64(stmt.get(), 4, flags);
    if (owned) sqlite3_bind_blob(stmt.get(), 5, owned.get(), static_cast<int>(length), SQLITE_STATIC);
    return sqlite3_step(stmt.get()) == SQLITE_DONE;
}

// ---- WhatsApp's two layouts -----------------------------------------------------------------------

DbIosRecord* DB_IOS_10::rewriteWhatsAppPath(DbIosRecordData* data) {
    std::string version = appVersion;
    // With no version set, an existing "Message" folder in the group domain is proof enough of the
    // newer layout. The version is stored, so later entries skip this lookup.
    if (version.empty() && findRecord(kWhatsAppGroupDomain, kWhatsAppTopFolder)) {
        version = kWhatsAppGroupVersion;
        setAppVersion(version.c_str());
    }
    const bool older = CompareAppVersions(version, kWhatsAppGroupVersion) < 0;
    const std::string& target = older ? kWhatsAppDomain : kWhatsAppGroupDomain;
    const std::string top = older ? kWhatsAppOldTopFolder : kWhatsAppTopFolder;
    // This also ends the recursion below: the folder passed to insertDBRecord already has the
    // target domain, so the inner call returns here.
    if (data->domain == target) return nullptr;

    if (!older && !findRecord(target, top)) {
        // The group layout needs its top folder; it is made from the application's "Library" entry.
        std::unique_ptr<DbIosRecordData> folder(queryRecordData(true, kWhatsAppDomain, kWhatsAppOldTopFolder));
        if (folder) {
            folder->domain = target;
            folder->relativePath = top;
            // The id is made from domain and path, so it has to be computed again once both have
            // changed.
            folder->fileID = MakeFileID(target, top);
            FileRecordPlist plist;
            char* bytes = nullptr;
            uint32_t count = 0;
            if (plist.parse(folder->fileBlob, folder->fileBlobLength) && plist.setRelativePath(top) &&
                plist.serialize(&bytes, &count)) {
                PlistBytes serialized(bytes);
                delete[] folder->fileBlob;
                folder->fileBlob = new unsigned char[count];
                std::memcpy(folder->fileBlob, serialized.get(), count);
                folder->fileBlobLength = static_cast<int32_t>(count);
            }
            if (insertDBRecord(folder.get())) {
                DbIosRecord* made = new DbIosRecord;
                made->fileID = folder->fileID;
                made->domain = target;
                made->relativePath = top;
                // Registers the folder so that findRecord sees it for the next entry; otherwise it
                // would be inserted again. The map owns the record from here.
                addRecord(target, made);
            }
        }
    }

    const std::string& p = data->relativePath;
    const size_t slash = p.find('/');
    // Only what follows a first folder can be hung under the new top folder, so bare names and
    // paths with a leading slash stay.
    if (slash == std::string::npos || slash == 0) return nullptr;
    const std::string head = p.substr(0, kMediaPrefixLength);
    if (head == "Message/Media" || head == "Library/Media") return nullptr;
    if (EndsWithKeptExtension(p)) return nullptr;

    std::unique_ptr<DbIosRecord> moved(new DbIosRecord);
    moved->domain = target;
    // Swaps the first folder for the target's. In the group layout "Library/Foo/a.txt" has its
    // slash at 7 and becomes "Message/Foo/a.txt".
    moved->relativePath = top + p.substr(slash);
    moved->fileID = MakeFileID(target, moved->relativePath);
    if (!data->isDirectory) {
        // The file moves with its entry: a copy that is not whole leaves the entry where it was.
        const std::wstring from = getFilePath(AnsiToWide(data->fileID));
        std::wstring folderPath = backupDir + L"\\" + AnsiToWide(moved->fileID.substr(0, 2));
        std::wstring to = folderPath + L"\\" + AnsiToWide(moved->fileID);
        NormalizePathW(folderPath);
        NormalizePathW(to);
        const int64_t size = FileSize64(from);
        // An existing file under the new id is not overwritten; the entry then stays in its old
        // place, as it does when the source file is missing.
        if (from.empty() || size < 0 || PathExistsW(to) || !MakeDirsW(folderPath)) return nullptr;
        if (!CopyFilePathW(from, to, true) || FileSize64(to) != size) {
            // Removes what the incomplete copy left behind, since it is not yet listed in movedTo_
            // and dropMoves would miss it.
            RemoveFileW(to);
            return nullptr;
        }
        // Until the commit both files exist. saveDB then deletes the original, whereas a rollback
        // deletes the copy, so either outcome leaves one file that fits its row.
        movedAway_.push_back(from);
        movedTo_.push_back(to);
    }
    return moved.release();
}
