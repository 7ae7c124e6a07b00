// The iCloud source index (see DbIosICloud.h): the filtered query over download_file with every
// pattern bound, the rows it selects, and where the downloaded files lie in the folder.
#include "modifyDB/DbIosICloud.h"

#include <memory>

#include "Common/Digest.h"
#include "Common/GeneralFunction.h"
#include "Common/Log.h"
#include "Win32Compat.h"
#include "device/MbdbParser.h"

namespace {

const char* const kSource = "modifyDB\\db_ios_icloud";
const char* const kTagInit = "DB_IOS_ICLOUD::initDB";

const wchar_t* const kDbFileName = L"iCloudData.db";
// The text ends in WHERE, so it is valid SQL just when at least one condition follows. The column
// order here is the order in which initDB reads columns 0, 1 and 2.
const char* const kSelect = "SELECT SavePath, Domain, RelativePath FROM download_file WHERE ";
const char* const kDomainLike = "Domain LIKE ?";
const char* const kPathLike = "RelativePath LIKE ?";
const char* const kOr = " OR ";

constexpr int kFlagFile = 1;
constexpr int kFlagDirectory = 2;
constexpr int kLayoutFlat = 9;  // the iOS major whose backups keep their files flat

struct StmtCloser {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtCloser>;

// Null for an SQL NULL. The pointer belongs to SQLite and lasts until the next step or finalize,
// so initDB copies the text into the record before it moves on.
const char* ColumnText(sqlite3_stmt* stmt, int column) {
    return reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
}

// "%" around the value, and the wildcard word, in either form, becomes "%" too.
std::string LikePattern(std::string filter) {
    ReplaceSubstring(filter, kWildcardWordUtf8, "%");
    ReplaceSubstring(filter, kWildcardWordGbk, "%");
    // "Media" becomes "%Media%", and "a", the wildcard word and "b" together become "%a%b%". An
    // empty filter gives "%%", which matches any text that is not NULL.
    return "%" + filter + "%";
}

}  // namespace

// ---- Life -----------------------------------------------------------------------------------------

DB_IOS_ICLOUD::DB_IOS_ICLOUD() = default;

DB_IOS_ICLOUD::~DB_IOS_ICLOUD() { closeDB(); }

// The folder layout does not follow from this 0: getFilePath looks at iosVersion instead.
int DB_IOS_ICLOUD::getIOSVersion() { return 0; }

std::wstring DB_IOS_ICLOUD::getDBFileName() { return kDbFileName; }

void DB_IOS_ICLOUD::closeDB() {
    // selectedRecords borrows the pointers that domainRecords owns, so it is emptied without
    // deleting and each record is freed once, through the map.
    selectedRecords.clear();
    for (auto& entry : domainRecords)
        for (DbIosRecord* record : entry.second) delete record;
    domainRecords.clear();
    readDb_.Close();
    db = nullptr;
}

// ---- The slots a source does not use ---------------------------------------------------------------

bool DB_IOS_ICLOUD::updateMovedHash(DbIosRecord*) { return false; }

// The data is neither kept nor freed here, so it stays with the caller.
bool DB_IOS_ICLOUD::insertDBRecord(DbIosRecordData*) { return false; }

bool DB_IOS_ICLOUD::queryTemplateData() { return false; }

bool DB_IOS_ICLOUD::saveDB() { return true; }  // nothing was changed

bool DB_IOS_ICLOUD::initTemplete(std::set<std::string>) { return true; }

// ---- The query --------------------------------------------------------------------------------------

bool DB_IOS_ICLOUD::buildQuery() {
    queryText.clear();
    patterns_.clear();
    std::string conditions;
    // Condition and pattern are added in one step, so the nth "?" belongs to the nth pattern.
    // Domain filter "A" with path filters "b" and "c" gives "Domain LIKE ? OR RelativePath LIKE ?
    // OR RelativePath LIKE ?" and the patterns %A%, %b%, %c%. A row needs to match just one of
    // them.
    auto add = [&](const char* condition, const std::string& filter) {
        if (!conditions.empty()) conditions += kOr;
        conditions += condition;
        patterns_.push_back(LikePattern(filter));
    };
    for (const std::string& filter : domainFilters) add(kDomainLike, filter);
    for (const std::string& filter : pathFilters) add(kPathLike, filter);
    if (!conditions.empty()) queryText = kSelect + conditions + ";";
    return true;
}

// True when the query gave at least one row and was read to its end. Without filters, or when the
// statement does not compile, no row is counted and the answer is false. After each failure db is
// null and no record is left.
bool DB_IOS_ICLOUD::initDB(std::wstring backupFolder) {
    closeDB();
    NormalizePathW(backupFolder);
    backupDir = backupFolder;
    dbPath = backupFolder + L"\\" + kDbFileName;
    NormalizePathW(dbPath);
    ReadOptions options;
    options.confineRoot = NativePathW(backupFolder);
    if (OpenForRead(ResolveNoCase(NativePathW(dbPath)), readDb_, options) != kReadOk) {
        WriteLogW(kTagInit, kSource, __LINE__, kLogWarn, L"[DB_IOS_ICLOUD] can't open db [%ls]", dbPath.c_str());
        return false;
    }
    db = readDb_.get();

    int rows = 0;
    int unsafe = 0;
    bool cut = false;
    buildQuery();
    sqlite3_stmt* raw = nullptr;
    if (!queryText.empty() && sqlite3_prepare_v2(db, queryText.c_str(), -1, &raw, nullptr) == SQLITE_OK) {
        Stmt stmt(raw);
        // Stmt owns the statement now. Clearing raw keeps the finalize after this block from
        // freeing it a second time.
        raw = nullptr;
        // SQLite numbers its parameters from 1, not 0.
        int index = 1;
        for (const std::string& pattern : patterns_)
            sqlite3_bind_text(stmt.get(), index++, pattern.c_str(), -1, SQLITE_TRANSIENT);
        int rc = SQLITE_OK;
        while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
            // Rows skipped below count too, so a database whose matching rows are all unusable
            // still opens, with nothing selected.
            ++rows;
            const char* saveName = ColumnText(stmt.get(), 0);
            const char* domain = ColumnText(stmt.get(), 1);
            const char* relativePath = ColumnText(stmt.get(), 2);
            // An empty relative path is accepted, an empty domain is not.
            if (!saveName || !domain || !relativePath || !*domain) continue;
            // The save name becomes a path in the folder: a name that could lead out of it is no file.
            if (!IsPlainFileName(saveName)) {
                ++unsafe;
                continue;
            }
            DbIosRecord* record = new DbIosRecord;
            // This is the name the file was saved under, which getFilePath expects, and not an id
            // computed from domain and path as in queryRecordData.
            record->fileID = saveName;
            record->domain = domain;
            record->relativePath = relativePath;
            addRecord(record->domain, record);
            if (mode == kModeSource) selectedRecords.push_back(record);
        }
        // The loop also ends on an error. If step fails after 500 good rows, rc is not SQLITE_DONE
        // and the 500 records are given up below.
        cut = rc != SQLITE_DONE;
        if (cut)
            WriteLogW(kTagInit, kSource, __LINE__, kLogWarn, L"[DB_IOS_ICLOUD] read of [%ls] stopped: %ls",
                      dbPath.c_str(), Utf8ToWideText(sqlite3_errmsg(db)).c_str());
    }
    sqlite3_finalize(raw);
    if (unsafe)
        WriteLogW(kTagInit, kSource, __LINE__, kLogWarn,
                  L"[DB_IOS_ICLOUD] skipped %d rows whose save path is not a plain file name", unsafe);
    // A database that could not be read to its end would restore only part of what was asked for.
    if (cut) {
        closeDB();
        return false;
    }
    if (rows == 0) {
        WriteLogW(kTagInit, kSource, __LINE__, kLogWarn, L"[DB_IOS_ICLOUD] can't find any file in icloud backup!");
        closeDB();
        return false;
    }
    return true;
}

// ---- Describing entries ---------------------------------------------------------------------------

std::wstring DB_IOS_ICLOUD::getFilePath(std::wstring saveName) {
    if (!IsPlainFileName(WideToUtf8Text(saveName))) return std::wstring();
    std::wstring flat = backupDir + L"\\" + saveName;
    // The nested layout uses the first two characters as a folder: "ab12" lies in "ab\ab12".
    std::wstring nested = backupDir + L"\\" + saveName.substr(0, 2) + L"\\" + saveName;
    NormalizePathW(flat);
    NormalizePathW(nested);
    // The layout the version implies comes first; a folder laid out the other way is still found.
    const bool flatFirst = iosVersion == kLayoutFlat;
    const std::wstring& implied = flatFirst ? flat : nested;
    const std::wstring& other = flatFirst ? nested : flat;
    // If both files exist the implied one wins. If neither does, the implied path is still
    // returned, so a path from here does not prove that the file exists.
    if (!PathExistsW(implied) && PathExistsW(other)) return other;
    return implied;
}

// Describes an entry from the arguments alone, without looking it up in the database. The caller
// owns the result.
DbIosRecordData* DB_IOS_ICLOUD::queryRecordData(bool isDirectory, std::string domain, std::string relativePath) {
    DbIosRecordData* data = new DbIosRecordData;
    data->iosVersion = 0;
    data->isDirectory = isDirectory;
    // The id needs both texts, so it is made before they are moved away below.
    data->fileID = MakeFileID(domain, relativePath);
    data->domain = std::move(domain);
    data->relativePath = std::move(relativePath);
    data->flags = isDirectory ? kFlagDirectory : kFlagFile;
    return data;
}
