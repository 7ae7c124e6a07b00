// Loading the calls of every backup root: the live rows of call_history.db (iOS 7 to 9) and of
// CallHistory.storedata, then the rows Deepsift restores from their free space, in read order.
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>

#include "Common/Config.h"
#include "Common/GeneralFunction.h"
#include "Common/Log.h"
#include "Common/SqliteRead.h"
#include "Common/StoredCells.h"
#include "Win32Compat.h"
#include "deepsift/DbFileClass.h"
#include "device/ManagerHost.h"
#include "messages/CallLogManager.h"
#include "messages/DeletedCells.h"
#include "messages/SmsManager.h"

namespace {

// Fills the manager's records once, walking its backup roots and choosing the readers for each by
// iosMajor. A reader finds its file, then takes one of two routes: ReadLive steps an SQL
// statement, while ReadRestored has the parser recover rows and decodes their raw cells. Both
// routes end in Append, which stamps a record with the member rootIndex, so that member must name
// the current root while a reader runs. A database that cannot be opened or queried is counted and
// the load goes on; the stop flag is tested between roots, files and rows.
const char* const kSource = "CallLogManager";

// ReadLive takes the columns by number, so each statement must keep this order: address 0, date 1,
// duration 2, direction or flags 3, row key 4.
const char* const kCallHistoryDbSql = "select address,date,duration,flags,ROWID from call order by date desc;";
const char* const kCallStoreSqlIOS9 =
    "SELECT ZADDRESS,ZDATE,ZDURATION,ZORIGINATED,z_pk from zcallrecord  order by ZDATE desc;";
const char* const kCallStoreSqlIOS10 =
    "SELECT ZADDRESS,ZDATE,ZDURATION,ZORIGINATED,z_pk from zcallrecord order by ZDATE desc;";
const char* const kNotFileLine = "[Ravelbox] : CCalllogLoadTask LoadCCalllog failed for not file";

// Columns by name; the positions are those of the layouts the readers were made for (call of
// call_history.db, ZCALLRECORD of iOS 8-9 and of iOS 10), used when the parser cannot name them.
constexpr RestoredCallLayout kRestoredCall = {"call", 5, "address", 1, "date", 2, "duration", 3, "flags", 4,
                                              false, true, CallDatabase::kCallHistoryDb};
// The fewest cells a row needs is one more than the highest fallback position, here 17 + 1 = 18,
// so a row that passes has a cell at each fallback position.
constexpr RestoredCallLayout kRestoredRecordIOS9 = {"ZCALLRECORD", 18, "ZADDRESS", 17, "ZDATE", 10, "ZDURATION", 11,
                                                    "ZORIGINATED", 8, true, false, CallDatabase::kCallStore};
constexpr RestoredCallLayout kRestoredRecordIOS10 = {"ZCALLRECORD", 21, "ZADDRESS", 20, "ZDATE", 12, "ZDURATION", 13,
                                                     "ZORIGINATED", 10, true, false, CallDatabase::kCallStore};

// Clamps instead of wrapping: 3000000000 becomes 2147483647, where a bare cast would turn it into
// -1294967296.
int32_t ToInt32(int64_t value) {
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

// A row key that fits the record's 32 bits; 0 (matches no row) for one that does not, so a delete
// never names another row.
int32_t RowKey(int64_t value) {
    // A bare cast would turn key 4294967301 into 5 and so name an unrelated row.
    return value > 0 && value <= std::numeric_limits<int32_t>::max() ? static_cast<int32_t>(value) : 0;
}

std::wstring Child(const std::wstring& root, const std::string& fileId) { return root + AnsiToWide("/" + fileId); }
// Backups with subfolders file each entry under the first two characters of its id, so 5a4935...
// lies at root/5a/5a4935....
std::wstring NestedChild(const std::wstring& root, const std::string& fileId) {
    return root + AnsiToWide("/" + fileId.substr(0, 2) + "/" + fileId);
}

// Takes the path by value because NormalizePathW works on it in place. An empty result means there
// is no usable path, and both callers test for it.
std::string NativeOf(std::wstring path) {
    NormalizePathW(path);
    return path.empty() ? std::string() : NativePathW(path);
}

// A path that cannot be examined counts as empty too, so ReadLive turns to the .mddata file in
// that case as well.
bool EmptyFile(const std::wstring& path) {
    struct stat st;
    const std::string native = NativeOf(path);
    return native.empty() || stat(native.c_str(), &st) != 0 || st.st_size < 1;
}

// A live column that holds a value: neither NULL nor an empty text.
bool Present(sqlite3_stmt* stmt, int column) {
    // The type has to be asked before a value is fetched, since SQLite leaves it undefined once a
    // fetch has converted the column. A stored 0 counts as a value.
    const int type = sqlite3_column_type(stmt, column);
    return type != SQLITE_NULL && !(type == SQLITE_TEXT && sqlite3_column_bytes(stmt, column) == 0);
}

// The address as stored, text or blob, up to a NUL within its bytes.
std::string LiveAddress(sqlite3_stmt* stmt) {
    if (!Present(stmt, 0)) return std::string();
    // The bytes are fetched before their count: SQLite may convert a numeric address to text here,
    // and the count must be that of the converted text.
    const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, 0));
    const int length = sqlite3_column_bytes(stmt, 0);
    if (!bytes || length <= 0) return std::string();
    const char* text = reinterpret_cast<const char*>(bytes);
    // A blob need not end in a NUL, so the search for one is bounded by the cell's length.
    return std::string(text, strnlen(text, static_cast<size_t>(length)));
}


}  // namespace

bool DecodeCallNumberCell(const unsigned char* data, int32_t length, bool real, int64_t* value) {
    if (!data || length < 1) return false;
    // Both conditions matter: an eight-byte cell of an integer column is a plain integer, and a
    // shorter cell of a real column is a whole number, so both of those go to StoredInteger.
    if (length == 8 && real) {
        // Whole values of these columns are kept as integers of at most six bytes, so eight bytes
        // are the double of a value with a fraction.
        const double number = SwapBytes64(data);
        // Casting a NaN, an infinity or a number beyond the 64-bit range is undefined, so these
        // are refused first. The limit lies just under the largest int64_t, about 9.22e18.
        if (!std::isfinite(number) || std::fabs(number) >= 9.2e18) return false;
        *value = static_cast<int64_t>(number);  // toward zero
        return true;
    }
    return StoredInteger(data, length, value);
}

std::string DecodeCallAddressCell(const unsigned char* data, int32_t length) {
    // The length is tested before data[0] is read, so a cell without bytes is never looked into.
    if (!data || length < 1 || data[0] == 0) return std::string();
    return StoredText(data, length);
}

// ---- The load -------------------------------------------------------------------------------------

int CCalllogManager::LoadCCalllog() {
    const char* tag = "CCalllogManager::LoadCCalllog";
    WriteLog(kLogInfo, tag, kSource, __LINE__, "[Ravelbox] : CCalllogLoadTask LoadCCalllog");
    // The flag is set before any reading, so a second call returns 0 at once and no call is
    // appended twice.
    if (loaded) return 0;
    loaded = 1;
    try {
        // The loop counts in the member and not in a local, because Append and IndexedLog read it
        // to know which root they serve.
        for (rootIndex = 0; rootIndex < backupRoots.size() && !stop; ++rootIndex) {
            const std::wstring root = backupRoots[rootIndex];
            // Either database may hold calls in these versions, so both are read; one that is
            // missing adds nothing. Live rows go in before restored ones, root by root.
            if (iosMajor >= 7 && iosMajor <= 9) {
                GetCalllogFromSqliteTable(root);
                GetCalllogFromSqliteTableIOS9(root);
                GetDeletedCallogFromSqliteFile(root);
                GetDeletedCallogFromSqliteFileIOS9(root);
            } else {
                GetCalllogFromSqliteTableIOS10(root);
                GetDeletedCallogFromSqliteFileIOS10(root);
            }
        }
    } catch (...) {
        // Records appended before the exception stay in the list, but the roots not yet reached
        // are skipped.
        WriteLog(kLogError, tag, kSource, __LINE__, "[Ravelbox] : CCalllogLoadTask LoadCCalllog exception");
    }
    // After a full loop the index is one past the last root, so it is set back to the first, the
    // root that IndexedLog answers for.
    rootIndex = 0;
    WriteLog(kLogInfo, tag, kSource, __LINE__, "[Ravelbox] : CCalllogLoadTask LoadCCalllog end");
    // What could be read stays loaded; the host learns that something could not.
    return readFailures > 0 ? -1 : 0;
}

// Counts and logs without throwing, so the remaining files are still read. LoadCCalllog turns any
// count above 0 into -1 at the end.
void CCalllogManager::NoteReadFailure(const char* tag, const std::string& why) {
    ++readFailures;
    WriteLog(kLogError, tag, kSource, __LINE__, "[Ravelbox] : CCalllogManager read failed: %s", why.c_str());
}

void CCalllogManager::Append(CCallHistory* record, CallDatabase database) {
    // Holds the record while the map and the vector grow, as either may throw. It lets go only
    // once records has the pointer, which the manager's destructor then deletes.
    std::unique_ptr<CCallHistory> owned(record);
    // Keyed by the record's address because a recordId can occur again in another root or in the
    // other database.
    sources[record] = CallRecordSource{rootIndex, database};
    records.push_back(record);
    owned.release();
}

std::string CCalllogManager::IndexedLog(const std::wstring& root, CallDatabase database) const {
    // The device's index describes the first root only.
    if (rootIndex != 0) return std::string();
    const bool old = database == CallDatabase::kCallHistoryDb;
    return IndexedLogInRoot(device, old ? kCallHistoryDbDomain : kCallStoreDomain,
                            old ? kCallHistoryDbRelativePath : kCallStoreRelativePath, root);
}

// ---- Finding the files ----------------------------------------------------------------------------

std::wstring CCalllogManager::FindFlatFirst(const std::wstring& root, const std::string& fileId, const char* tag) const {
    // The flat place is tried first and the nested one second, so the "not file" line is logged
    // even when the nested file is then found. An empty result means neither exists.
    const std::wstring flat = Child(root, fileId);
    if (SmsFileExists(flat)) return flat;
    WriteLog(kLogInfo, tag, kSource, __LINE__, "%s", kNotFileLine);
    const std::wstring nested = NestedChild(root, fileId);
    return SmsFileExists(nested) ? nested : std::wstring();
}

std::wstring CCalllogManager::FindByMode(const std::wstring& root, const char* tag) const {
    // Tries one layout only: nested for a device without a registry, flat when there is a registry
    // or no device.
    const std::wstring path = device && !registry ? NestedChild(root, kCallStoreFileId) : Child(root, kCallStoreFileId);
    if (SmsFileExists(path)) return path;
    WriteLog(kLogInfo, tag, kSource, __LINE__, "%s", kNotFileLine);
    return std::wstring();
}

// ---- Live calls -----------------------------------------------------------------------------------

void CCalllogManager::ReadLive(const char* tag, const std::wstring& root, std::wstring path, bool readMddata,
                               const char* sql, CallDatabase database) {
    // The suffix is added before the database is opened, and only for the readers that ask for it,
    // those of call_history.db and of the iOS 8 to 9 store.
    if (readMddata && EmptyFile(path)) path += L".mddata";
    SmsSqlite db(path, IndexedLog(root, database));
    // The two tests differ: failed() decides whether the problem is counted, get() whether there
    // is a database to query.
    if (db.failed()) NoteReadFailure(tag, db.error());
    if (!db.get()) return;
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db.get(), sql, -1, &raw, nullptr) != SQLITE_OK) {
        NoteReadFailure(tag, sqlite3_errmsg(db.get()));
        return;
    }
    // Declared after db, so the statement is finalized before the database closes, also when a row
    // throws.
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw, sqlite3_finalize);
    // Read once, so every row of the file is converted against the same clock.
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    // Starts as done, so a stop raised before the first step is not taken for a read error below.
    int rc = SQLITE_DONE;
    while (!stop && (rc = sqlite3_step(raw)) == SQLITE_ROW) {
        auto* record = new CCallHistory();
        record->address = LiveAddress(raw);
        if (Present(raw, 1)) {
            // The same moment is 1400000000 in call_history.db and 421692800 in the store,
            // 978307200 seconds apart; only the former is converted.
            const int64_t date = sqlite3_column_int64(raw, 1);  // a fraction is dropped
            // call_history.db keeps Unix seconds, CallHistory.storedata seconds since 2001.
            record->date = database == CallDatabase::kCallHistoryDb ? ToAppleTime(date, now) : date;
        }
        if (Present(raw, 2)) record->duration = ToInt32(sqlite3_column_int64(raw, 2));
        // For call_history.db this column is flags, so originated then holds the raw flags value.
        if (Present(raw, 3)) record->originated = ToInt32(sqlite3_column_int64(raw, 3));
        if (Present(raw, 4)) record->recordId = RowKey(sqlite3_column_int64(raw, 4));
        Append(record, database);
    }
    // SQLITE_ROW is left here when stop ended the loop after a row, which is no failure. Rows read
    // before a real error are kept.
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) NoteReadFailure(tag, sqlite3_errmsg(db.get()));
}

// The six readers return 0 whatever happens; a failed read shows only in readFailures. A file that
// is not found is logged and does not count as a failure.
int CCalllogManager::GetCalllogFromSqliteTable(std::wstring root) {
    const char* tag = "CCalllogManager::GetCalllogFromSqliteTable";
    if (stop) return 0;
    WriteLog(kLogInfo, tag, kSource, __LINE__, "[Ravelbox] : CCalllogLoadTask GetCalllogFromSqliteTable ");
    const std::wstring path = FindFlatFirst(root, kCallHistoryDbFileId, tag);
    if (!path.empty()) ReadLive(tag, root, path, true, kCallHistoryDbSql, CallDatabase::kCallHistoryDb);
    return 0;
}

int CCalllogManager::GetCalllogFromSqliteTableIOS9(std::wstring root) {
    const char* tag = "CCalllogManager::GetCalllogFromSqliteTableIOS9";
    if (stop) return 0;
    WriteLog(kLogInfo, tag, kSource, __LINE__, "[Ravelbox] : CCalllogLoadTask GetCalllogFromSqliteTable ");
    const std::wstring path = FindFlatFirst(root, kCallStoreFileId, tag);
    if (!path.empty()) ReadLive(tag, root, path, true, kCallStoreSqlIOS9, CallDatabase::kCallStore);
    return 0;
}

int CCalllogManager::GetCalllogFromSqliteTableIOS10(std::wstring root) {
    const char* tag = "CCalllogManager::GetCalllogFromSqliteTableIOS10";
    if (stop) return 0;
    WriteLog(kLogInfo, tag, kSource, __LINE__, "[Ravelbox] : CCalllogLoadTask GetCalllogFromSqliteTable ");
    const std::wstring path = FindByMode(root, tag);
    // No .mddata fallback here, unlike in the two readers above.
    if (!path.empty()) ReadLive(tag, root, path, false, kCallStoreSqlIOS10, CallDatabase::kCallStore);
    return 0;
}

// ---- Restored calls -------------------------------------------------------------------------------

void CCalllogManager::ReadRestored(const char* tag, const std::wstring& root, const std::wstring& path,
                                   const RestoredCallLayout& layout) {
    const std::string native = NativeOf(path);
    if (native.empty()) return;
    // Deepsift gets the file with the log the index lists for it folded in; a file that links out of
    // its backup is not handed to it.
    PrivateDbCopy copy;
    // The copy is declared outside the parser's block, so it lives until the parser has been
    // released.
    const std::wstring file = RecoveryFile({path, IndexedLog(root, layout.database)}, root, copy);
    if (file.empty()) {
        WriteLog(kLogError, tag, kSource, __LINE__,
                 "[Ravelbox] : CCalllogManager refused, it lies outside its backup folder: %s", native.c_str());
        return;
    }
    IDbFileClass* parser = CDbFileClassFactory::GetInstance(file);
    if (!parser) return;
    WriteLog(kLogInfo, tag, kSource, __LINE__,
             "[Ravelbox] : CCalllogLoadTask GetDeletedCallogFromSqliteFile begin sqlitedb parser");
    {
        // Releases the parser on every way out of the block, an exception included. RestoreRows
        // runs inside it because the rows come from the parser.
        struct Releaser {
            IDbFileClass* parser;
            ~Releaser() { parser->Release(); }
        } releaser{parser};
        parser->SetCallBack(nullptr);
        // The table has to be named before Parse, and its rows are asked for only afterwards.
        parser->AddTable(layout.table);
        parser->Parse(registry ? 1 : 0, 1);
        RestoreRows(parser, layout);
    }
    WriteLog(kLogInfo, tag, kSource, __LINE__, "[Ravelbox] : CCalllogLoadTask GetDeletedCallogFromSqliteFile End ");
}

void CCalllogManager::RestoreRows(IDbFileClass* parser, const RestoredCallLayout& layout) {
    const std::vector<DbFileRow*>* rows = parser->GetTableRecords(layout.table);
    if (!rows) return;
    // Later layouts insert columns before these, so they are found by name.
    auto position = [&](const char* column, int fallback) {
        // A negative index means the column is unknown to the parser. ZDATE found at 12 is read
        // from cell 12; not found, it falls back to 10 in the iOS 9 layout.
        const int found = parser->GetColumnIndex(layout.table, column);
        return found >= 0 ? found : fallback;
    };
    const int addressCell = position(layout.addressColumn, layout.addressCell);
    const int dateCell = position(layout.dateColumn, layout.dateCell);
    const int durationCell = position(layout.durationColumn, layout.durationCell);
    const int originatedCell = position(layout.originatedColumn, layout.originatedCell);
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    for (const DbFileRow* row : *rows) {
        if (stop) break;
        // A recovered row can be cut short: one with 17 cells is dropped under the iOS 9 layout,
        // which asks for 18.
        if (!row || row->cells.size() < layout.minimumCells) continue;
        auto* record = new CCallHistory();
        // Marks the call as restored. Its recordId keeps the default, since no live row stands
        // behind it.
        record->deleted = 1;
        if (const DbFileCell* cell = CellAt(row, addressCell))
            record->address = DecodeCallAddressCell(cell->data, cell->length);
        // Shared by the number fields below, and used only after a successful decode, so one
        // field's value never slips into the next.
        int64_t value = 0;
        if (const DbFileCell* cell = CellAt(row, dateCell)) {
            if (DecodeCallNumberCell(cell->data, cell->length, layout.realDateAndDuration, &value))
                record->date = !layout.unixDate || value > 0 ? ToAppleTime(value, now) : value;
        }
        if (const DbFileCell* cell = CellAt(row, durationCell)) {
            // In the store, a duration kept as the double 12.7 gives 12; in call_history.db an
            // eight-byte cell is read as an integer.
            if (DecodeCallNumberCell(cell->data, cell->length, layout.realDateAndDuration, &value))
                record->duration = ToInt32(value);
        }
        if (const DbFileCell* cell = CellAt(row, originatedCell)) {
            // Passes false for either layout because this column holds integers, so eight bytes
            // must not be read as a double.
            if (DecodeCallNumberCell(cell->data, cell->length, false, &value)) record->originated = ToInt32(value);
        }
        Append(record, layout.database);
    }
}

// Uses the same finder and file id as GetCalllogFromSqliteTable, so live and restored calls start
// from the same path. The other two pairs match in the same way.
int CCalllogManager::GetDeletedCallogFromSqliteFile(std::wstring root) {
    const char* tag = "CCalllogManager::GetDeletedCallogFromSqliteFile";
    if (stop) return 0;
    WriteLog(kLogInfo, tag, kSource, __LINE__, "[Ravelbox] : CCalllogLoadTask GetDeletedCallogFromSqliteFile ");
    const std::wstring path = FindFlatFirst(root, kCallHistoryDbFileId, tag);
    if (!path.empty()) ReadRestored(tag, root, path, kRestoredCall);
    return 0;
}

int CCalllogManager::GetDeletedCallogFromSqliteFileIOS9(std::wstring root) {
    const char* tag = "CCalllogManager::GetDeletedCallogFromSqliteFileIOS9";
    if (stop) return 0;
    WriteLog(kLogInfo, tag, kSource, __LINE__, "[Ravelbox] : CCalllogLoadTask GetDeletedCallogFromSqliteFile ");
    const std::wstring path = FindFlatFirst(root, kCallStoreFileId, tag);
    if (!path.empty()) ReadRestored(tag, root, path, kRestoredRecordIOS9);
    return 0;
}

int CCalllogManager::GetDeletedCallogFromSqliteFileIOS10(std::wstring root) {
    const char* tag = "CCalllogManager::GetDeletedCallogFromSqliteFileIOS10";
    if (stop) return 0;
    WriteLog(kLogInfo, tag, kSource, __LINE__, "[Ravelbox] : CCalllogLoadTask GetDeletedCallogFromSqliteFile ");
    const std::wstring path = FindByMode(root, tag);
    if (!path.empty()) ReadRestored(tag, root, path, kRestoredRecordIOS10);
    return 0;
}
