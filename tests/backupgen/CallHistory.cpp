// call_history.db and CallHistory.storedata writers (see CallHistory.h). The store's tables are the
// ones Core Data makes for the call history: Z_PRIMARYKEY, Z_METADATA, ZCALLDBPROPERTIES and
// ZCALLRECORD, whose columns Core Data orders by type (integers, then dates and reals, texts, blobs)
// and by name within a type, so a new attribute lands among the others rather than at the end.
#include "backupgen/CallHistory.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "backupgen/Mbdb.h"
#include "backupgen/Wal.h"

namespace backupgen {

namespace {

// Seconds from the Unix epoch to 2001-01-01 UTC. Adding it turns a 2001-based date into a Unix
// one: 512733600 + 978307200 = 1491040800.
constexpr int64_t kAppleEpoch = 978307200;

const char* const kPropertiesTable = "CREATE TABLE _SqliteDatabaseProperties (key TEXT, value TEXT, UNIQUE(key))";
const char* const kCallTable =
    "CREATE TABLE call (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, address TEXT, date INTEGER, duration INTEGER, "
    "flags INTEGER, id INTEGER, name TEXT, country_code TEXT, network_code TEXT, read INTEGER, assisted INTEGER, "
    "face_time_data BLOB, originalAddress TEXT)";
const char* const kPrimaryKeyTable =
    "CREATE TABLE Z_PRIMARYKEY (Z_ENT INTEGER PRIMARY KEY, Z_NAME VARCHAR, Z_SUPER INTEGER, Z_MAX INTEGER)";
const char* const kMetadataTable = "CREATE TABLE Z_METADATA (Z_VERSION INTEGER PRIMARY KEY, Z_UUID VARCHAR(255), Z_PLIST BLOB)";
const char* const kPropertiesEntity =
    "CREATE TABLE ZCALLDBPROPERTIES ( Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZKEY VARCHAR, ZVALUE BLOB )";

// Appends the column definitions in their physical order, with the optional ones in between. Only
// here does position matter, because the insert names its columns. The ios10 flag is true for
// kLater too, so that layout has the iOS 10 columns plus its own two.
std::string CallRecordTable(CallStoreLayout layout) {
    const bool ios10 = layout != CallStoreLayout::kIos8;
    const bool later = layout == CallStoreLayout::kLater;
    std::string sql = "CREATE TABLE ZCALLRECORD ( Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, "
                      "ZANSWERED INTEGER, ZCALLTYPE INTEGER, ";
    if (ios10) sql += "ZCALL_CATEGORY INTEGER, ";
    sql += "ZDISCONNECTED_CAUSE INTEGER, ZFACE_TIME_DATA INTEGER, ";
    if (later) sql += "ZFILTERED_OUT_REASON INTEGER, ";
    if (ios10) sql += "ZHANDLE_TYPE INTEGER, ";
    if (later) sql += "ZJUNKCONFIDENCE INTEGER, ";
    sql += "ZNUMBER_AVAILABILITY INTEGER, ZORIGINATED INTEGER, ZREAD INTEGER, ZDATE TIMESTAMP, ZDURATION FLOAT, "
           "ZDEVICE_ID VARCHAR, ZISO_COUNTRY_CODE VARCHAR, ZLOCATION VARCHAR, ZNAME VARCHAR, ";
    if (ios10) sql += "ZSERVICE_PROVIDER VARCHAR, ";
    return sql + "ZUNIQUE_ID VARCHAR, ZADDRESS BLOB )";
}

// sqlite3_close refuses to close a connection that still has an unfinalized statement. The writers
// therefore declare the Db before the Stmt, so an early return destroys the statement first, and
// on the normal path they reset the statement before the connection.
struct DbCloser {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StmtFinalizer {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

// Returns false so that callers can end a condition with "|| Fail(...)". A message already in
// error is kept, so the first failure is the one reported; a caller that reuses its string must
// clear it to get a new message.
bool Fail(sqlite3* db, std::string* error) {
    if (error && error->empty()) *error = db ? sqlite3_errmsg(db) : "cannot open";
    return false;
}

// The text may hold several statements separated by semicolons; SQLite runs them in order and
// stops at the first that fails.
bool Exec(sqlite3* db, const std::string& sql, std::string* error) {
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK || Fail(db, error);
}

// Opens a new, empty database and returns an empty pointer on failure. The old file is removed
// first because the CREATE TABLE statements that follow would fail on existing tables; a file that
// isn't there is no error.
Db Create(const std::string& path, std::string* error) {
    std::remove(path.c_str());
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // SQLite usually hands out a connection even when opening fails, so it is owned before the
    // result is checked and gets closed either way.
    Db db(raw);
    if (rc != SQLITE_OK) {
        // The message is read from the connection, so this has to happen before the Db goes out of
        // scope.
        Fail(raw, error);
        return Db();
    }
    // Deleted rows keep their bytes in free space, as on a device.
    if (!Exec(db.get(), "PRAGMA secure_delete=OFF", error)) return Db();
    return db;
}

// Runs a prepared statement once and readies it for the next row. Only SQLITE_DONE counts as
// success, so it suits statements that return no rows. The result is saved before the reset, and
// clearing the bindings keeps one row's values from carrying over into the next.
bool Step(sqlite3* db, sqlite3_stmt* stmt, std::string* error) {
    const int rc = sqlite3_step(stmt);
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    return rc == SQLITE_DONE || Fail(db, error);
}

// The blob flag picks the storage class SQLite records: text for the address columns of call, a
// blob for ZADDRESS. The length is passed explicitly, and SQLITE_TRANSIENT makes SQLite copy the
// bytes, so the string need not outlive the call.
void BindAddress(sqlite3_stmt* stmt, int index, const std::string& address, bool blob) {
    if (address.empty())
        sqlite3_bind_null(stmt, index);
    else if (blob)
        sqlite3_bind_blob(stmt, index, address.data(), static_cast<int>(address.size()), SQLITE_TRANSIENT);
    else
        sqlite3_bind_text(stmt, index, address.data(), static_cast<int>(address.size()), SQLITE_TRANSIENT);
}

// Deletes the rows marked deleted, in one commit after they were written.
bool DeleteMarked(sqlite3* db, const char* table, const char* key, const std::vector<CallRow>& calls,
                  std::string* error) {
    // For a call with key 5 in the old database this gives "BEGIN;DELETE FROM call WHERE
    // ROWID=5;COMMIT;". It opens its own transaction, so the caller must have committed the
    // inserts, as SQLite rejects a BEGIN inside another. With nothing marked it succeeds without
    // touching the database.
    std::string deletes;
    for (const CallRow& call : calls)
        if (call.deleted) deletes += std::string("DELETE FROM ") + table + " WHERE " + key + "=" + std::to_string(call.rowId) + ";";
    return deletes.empty() || Exec(db, "BEGIN;" + deletes + "COMMIT;", error);
}

// Reads in binary mode so that no byte is translated. False means the file could not be opened; an
// empty file gives empty bytes and true.
bool ReadBytes(const std::string& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::stringstream ss;
    ss << in.rdbuf();
    bytes = ss.str();
    return true;
}

}  // namespace

// Gives 9 and below kIos8 and 10 and above kIos10. It does not return kLater, so a plan that wants
// that layout sets it itself.
CallStoreLayout CallStoreLayoutFor(int iosMajor) {
    return iosMajor <= 9 ? CallStoreLayout::kIos8 : CallStoreLayout::kIos10;
}

// Commits all rows in one transaction, deletes the marked ones in a second, and switches to WAL
// mode last, once its own connection is closed. A failure returns at once; closing the connection
// then rolls back whatever was not committed.
bool WriteCallHistoryDb(const std::string& path, const std::vector<CallRow>& calls, std::string* error) {
    Db db = Create(path, error);
    if (!db || !Exec(db.get(), kPropertiesTable, error) || !Exec(db.get(), kCallTable, error) ||
        !Exec(db.get(), "BEGIN", error))
        return false;
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db.get(),
                           "INSERT INTO call (ROWID, address, date, duration, flags, id, name, country_code, "
                           "network_code, read, assisted, face_time_data, originalAddress) "
                           "VALUES (?,?,?,?,?,-1,NULL,'460','00',1,0,NULL,?)",
                           -1, &raw, nullptr) != SQLITE_OK)
        return Fail(db.get(), error);
    // The Stmt owns the statement while raw stays in use for binding, so raw is valid only until
    // insert.reset().
    Stmt insert(raw);
    for (const CallRow& call : calls) {
        sqlite3_bind_int64(raw, 1, call.rowId);
        BindAddress(raw, 2, call.address, false);
        // Rounds down before the shift, so 512737200.5 is stored as 1491044400. Floor differs from
        // a plain cast before 2001: -0.5 becomes -1, not 0.
        sqlite3_bind_int64(raw, 3, static_cast<int64_t>(std::floor(call.date)) + kAppleEpoch);
        // The column holds whole seconds, so the cast drops the fraction: 12.5 is stored as 12.
        sqlite3_bind_int64(raw, 4, static_cast<int64_t>(call.duration));
        // The value goes into flags unchanged, so calls for this database carry the full flags
        // number, such as 5 for outgoing and 4 for incoming, rather than 0 or 1.
        sqlite3_bind_int(raw, 5, call.originated);
        BindAddress(raw, 6, call.address, false);
        if (!Step(db.get(), raw, error)) return false;
    }
    insert.reset();
    if (!Exec(db.get(), "INSERT INTO _SqliteDatabaseProperties VALUES ('call_history_limit', '100')", error) ||
        !Exec(db.get(), "COMMIT", error) || !DeleteMarked(db.get(), "call", "ROWID", calls, error))
        return false;
    // Closes the connection before the path is handed on, so that this function no longer holds
    // the file open while its journal mode is changed.
    db.reset();
    return MakeWalMode(path, error);
}

// Follows the same steps as WriteCallHistoryDb, but also fills Core Data's bookkeeping tables and
// adapts both the table and the insert to the layout. The two must agree on the layout, since the
// insert names columns that exist only in some of them.
bool WriteCallStore(const std::string& path, CallStoreLayout layout, const std::vector<CallRow>& calls,
                    std::string* error) {
    Db db = Create(path, error);
    if (!db || !Exec(db.get(), kPrimaryKeyTable, error) || !Exec(db.get(), kMetadataTable, error) ||
        !Exec(db.get(), kPropertiesEntity, error) || !Exec(db.get(), CallRecordTable(layout), error) ||
        !Exec(db.get(), "BEGIN", error))
        return false;
    // Z_MAX is the highest primary key Core Data has handed out for an entity. Calls to be deleted
    // count as well, because their keys were used: keys 12, 7, 30, 31 and 5 give 31. No calls give
    // 0.
    int64_t maxKey = 0;
    for (const CallRow& call : calls) maxKey = std::max(maxKey, call.rowId);
    // CallRecord is registered here as entity 2, and each call row below repeats that number in
    // Z_ENT; change them together.
    if (!Exec(db.get(),
              "INSERT INTO Z_PRIMARYKEY VALUES (1, 'CallDBProperties', 0, 1); "
              "INSERT INTO Z_PRIMARYKEY VALUES (2, 'CallRecord', 0, " + std::to_string(maxKey) + "); "
              "INSERT INTO Z_METADATA VALUES (1, '6C0F5A3E-2B7D-4C1E-9F0A-3D2E1B4C5A69', x'62706c697374303000'); "
              "INSERT INTO ZCALLDBPROPERTIES VALUES (1, 1, 1, 'call_history_db_version', x'3131')",
              error))
        return false;
    const bool ios10 = layout != CallStoreLayout::kIos8;
    const bool later = layout == CallStoreLayout::kLater;
    // Optional columns go at the end of the name list and their values at the end of the value
    // list, under the same conditions and in the same order. Their values are constants, so the
    // seven placeholders keep numbers 1 to 7 in every layout. ZDEVICE_ID and ZNAME are not named
    // and stay NULL.
    std::string sql =
        "INSERT INTO ZCALLRECORD (Z_PK, Z_ENT, Z_OPT, ZANSWERED, ZCALLTYPE, ZDISCONNECTED_CAUSE, ZFACE_TIME_DATA, "
        "ZNUMBER_AVAILABILITY, ZORIGINATED, ZREAD, ZDATE, ZDURATION, ZISO_COUNTRY_CODE, ZLOCATION, ZUNIQUE_ID, ZADDRESS";
    if (ios10) sql += ", ZCALL_CATEGORY, ZHANDLE_TYPE, ZSERVICE_PROVIDER";
    if (later) sql += ", ZFILTERED_OUT_REASON, ZJUNKCONFIDENCE";
    sql += ") VALUES (?, 2, 1, ?, 1, 0, NULL, 0, ?, 1, ?, ?, 'cn', 'China', ?, ?";
    if (ios10) sql += ", 1, 2, 'com.apple.Telephony'";
    if (later) sql += ", 0, 0";
    sql += ")";
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) return Fail(db.get(), error);
    Stmt insert(raw);
    for (const CallRow& call : calls) {
        char uniqueId[48];
        // Pads the key to 12 digits, so key 12 ends in 000000000012 and the text is 36 characters
        // long. The width is a minimum; the buffer still has room for the longest 64-bit number.
        std::snprintf(uniqueId, sizeof uniqueId, "0C1D2E3F-0000-4000-8000-%012lld", static_cast<long long>(call.rowId));
        sqlite3_bind_int64(raw, 1, call.rowId);
        // ZANSWERED is derived as the opposite of originated: an outgoing call gets 0, an incoming
        // one 1.
        sqlite3_bind_int(raw, 2, call.originated ? 0 : 1);
        sqlite3_bind_int(raw, 3, call.originated);
        // The store counts from 2001 in a floating-point column, so the date needs neither
        // rounding nor a shift: 512740800.25 stays as it is.
        sqlite3_bind_double(raw, 4, call.date);
        sqlite3_bind_double(raw, 5, call.duration);
        sqlite3_bind_text(raw, 6, uniqueId, -1, SQLITE_TRANSIENT);
        BindAddress(raw, 7, call.address, true);
        if (!Step(db.get(), raw, error)) return false;
    }
    insert.reset();
    // The inserts must be committed first, both because DeleteMarked begins a transaction of its
    // own and because the deleted rows should have been written to the file.
    if (!Exec(db.get(), "COMMIT", error) || !DeleteMarked(db.get(), "ZCALLRECORD", "Z_PK", calls, error)) return false;
    db.reset();
    return MakeWalMode(path, error);
}

// Builds each database in a scratch folder, reads it into memory and appends it as an item. Items
// appended before a failure stay in the list, so on false the caller should discard what was
// added.
bool CallHistoryItems(const CallHistoryPlan& plan, std::vector<BackupFile>& items, std::string* error) {
    std::string scratch = (std::filesystem::temp_directory_path() / "backupgen-calls-XXXXXX").string();
    // mkdtemp creates the folder and replaces the six X characters in the string itself, so
    // scratch holds the real name only from here on.
    if (!mkdtemp(scratch.data())) {
        if (error) *error = "cannot make a scratch folder";
        return false;
    }
    // Removes the folder on every way out of the function. It is created after mkdtemp so that it
    // copies the final name, and it uses the error_code overload so that a failed removal does not
    // throw from the destructor.
    struct Remover {
        std::string folder;
        ~Remover() {
            std::error_code ec;
            std::filesystem::remove_all(folder, ec);
        }
    } remover{scratch};
    // Copies the file's bytes into the item, which therefore outlives the scratch folder. Nothing
    // is appended when the read fails.
    auto add = [&](const std::string& domain, const std::string& relativePath, const std::string& file) {
        BackupFile item;
        item.domain = domain;
        item.relativePath = relativePath;
        if (!ReadBytes(file, item.content)) {
            if (error) *error = "cannot read " + file;
            return false;
        }
        items.push_back(item);
        return true;
    };
    // The two version checks overlap on purpose of the layout: 7 gives only call_history.db, 8 and
    // 9 give both databases, and 10 gives only the store.
    if (plan.iosMajor <= 9) {
        const std::string path = scratch + "/call_history.db";
        if (!WriteCallHistoryDb(path, plan.oldCalls, error) || !add(kCallHistoryDbDomain, kCallHistoryDbPath, path))
            return false;
    }
    if (plan.iosMajor >= 8) {
        const std::string path = scratch + "/CallHistory.storedata";
        if (!WriteCallStore(path, plan.layout, plan.calls, error)) return false;
        if (plan.walSql.empty()) return add(kCallStoreDomain, kCallStorePath, path);
        BackupFile db, log;
        db.domain = log.domain = kCallStoreDomain;
        db.relativePath = kCallStorePath;
        log.relativePath = kCallStorePath + "-wal";
        // The contents of both items are filled here, so they are appended only after it succeeds:
        // the database first, then its log.
        if (!SplitIntoWal(path, plan.walSql, &db.content, &log.content, error)) return false;
        items.push_back(db);
        items.push_back(log);
    }
    return true;
}

CallHistoryPlan SampleCallHistory(int iosMajor) {
    CallHistoryPlan plan;
    plan.iosMajor = iosMajor;
    plan.layout = CallStoreLayoutFor(iosMajor);
    auto call = [](int64_t rowId, const char* address, double date, double duration, int originated) {
        CallRow row;
        row.rowId = rowId;
        row.address = address;
        row.date = date;
        row.duration = duration;
        row.originated = originated;
        return row;
    };
    // 512733600 is 2017-04-01T10:00:00Z.
    std::vector<CallRow> calls = {call(12, "+8613800000000", 512733600, 150, 1),
                                  call(7, "+8613800000001", 512737200.5, 12.5, 0),
                                  call(30, "friend@example.com", 512740800.25, 61.75, 1),
                                  call(31, "+15550100002", 512744400, 0, 0),
                                  call(5, "+8613900000099", 512700000.5, 42, 1)};
    // The last entry is the call with key 5, so a call added to the list has to go before it or
    // this mark moves to the new one.
    calls.back().deleted = true;
    if (iosMajor >= 8) {
        plan.calls = calls;
        // The old database stays beside the store with the calls of before the update.
        plan.oldCalls = {call(1, "+8613700000001", 480000000, 35, 4), call(2, "+8613700000002", 480003600, 20, 5)};
        plan.oldCalls.back().deleted = true;
    } else {
        // Up to iOS 7 the same calls go to call_history.db, which holds whole seconds. Rounding
        // them here keeps the plan equal to what is stored, so a test can compare the two
        // directly: 61.75 becomes 61.
        for (CallRow& row : calls) {
            row.date = std::floor(row.date);
            row.duration = std::floor(row.duration);
            row.originated = row.originated ? 5 : 4;  // the flags of an outgoing and an incoming call
        }
        plan.oldCalls = calls;
    }
    return plan;
}

bool WriteCallHistoryBackup(const std::string& folder, const CallHistoryPlan& plan, std::string* error) {
    BackupPlan backup;
    if (!CallHistoryItems(plan, backup.files, error)) return false;
    const int major = plan.iosMajor;
    // A version given in the plan wins. Otherwise the major decides: 7 and below give "7.1.2", 8
    // to 10 have their own text, and 11 gives "11.0".
    backup.device.productVersion = !plan.productVersion.empty() ? plan.productVersion
                                   : major <= 7                 ? "7.1.2"
                                   : major == 8                 ? "8.4.1"
                                   : major == 9                 ? "9.3.5"
                                   : major == 10                ? "10.3.1"
                                                                : std::to_string(major) + ".0";
    // The folder format follows iosMajor, not productVersion, so a plan that sets both should keep
    // them in step.
    const bool ok = major <= 9 ? WriteMbdbBackup(folder, backup) : WriteBackup(folder, backup);
    // The folder writers are given no error string, so a general message is filled in here.
    if (!ok && error && error->empty()) *error = "cannot write the backup folder";
    return ok;
}

}  // namespace backupgen
