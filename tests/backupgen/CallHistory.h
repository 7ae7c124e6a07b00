// Writes the call databases as iOS keeps them: call_history.db (WirelessDomain, Unix-second dates)
// on iOS 7 and left beside the new store on 8 and 9, and the Core Data store CallHistory.storedata
// (HomeDomain) from iOS 8 with each generation's ZCALLRECORD column order. Both in WAL mode; calls
// can be written and then deleted, so their bytes stay in the file's free space as on a device.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "backupgen/BackupGen.h"

namespace backupgen {

inline const std::string kCallHistoryDbDomain = "WirelessDomain";
inline const std::string kCallHistoryDbPath = "Library/CallHistory/call_history.db";
inline const std::string kCallStoreDomain = "HomeDomain";
inline const std::string kCallStorePath = "Library/CallHistoryDB/CallHistory.storedata";

// ZCALLRECORD layouts: iOS 8-9 (18 columns), iOS 10 on (21), and a later one that inserts
// ZFILTERED_OUT_REASON and ZJUNKCONFIDENCE among the integer columns (23).
enum class CallStoreLayout { kIos8, kIos10, kLater };

struct CallRow {
    int64_t rowId = 0;        // ROWID of call, or Z_PK of ZCALLRECORD
    std::string address;      // empty: NULL
    double date = 0;          // seconds since 2001; call_history.db stores it as whole Unix seconds
    double duration = 0;      // seconds
    int originated = 0;       // ZORIGINATED; call_history.db: its flags column
    bool deleted = false;     // written, then deleted
};

struct CallHistoryPlan {
    int iosMajor = 10;
    CallStoreLayout layout = CallStoreLayout::kIos10;  // of CallHistory.storedata
    std::vector<CallRow> oldCalls;   // call_history.db: written for iOS majors up to 9
    std::vector<CallRow> calls;      // CallHistory.storedata: written from iOS 8
    std::string productVersion;      // empty: "7.1.2", "8.4.1", "9.3.5", "10.3.1" or "<major>.0"
    // Commits that stay in the store's log, which the backup then indexes as a file of its own
    // ("...CallHistory.storedata-wal"), as newer iOS versions back it up. Empty: no log.
    std::string walSql;
};

// The layout iOS gives a major version (8 and 9: kIos8, later: kIos10).
CallStoreLayout CallStoreLayoutFor(int iosMajor);

// Write (replace) the database at path. False with error filled when SQLite fails.
bool WriteCallHistoryDb(const std::string& path, const std::vector<CallRow>& calls, std::string* error = nullptr);
bool WriteCallStore(const std::string& path, CallStoreLayout layout, const std::vector<CallRow>& calls,
                    std::string* error = nullptr);

// The backup items of the plan, appended to items: call_history.db up to iOS 9, the store from iOS 8.
bool CallHistoryItems(const CallHistoryPlan& plan, std::vector<BackupFile>& items, std::string* error = nullptr);

// A small plausible history: outgoing and incoming calls, a FaceTime address, fractional dates and
// durations, and a deleted call in each database.
CallHistoryPlan SampleCallHistory(int iosMajor);

// The whole backup folder: up to iOS 9 flat with Manifest.mbdb, from iOS 10 in "xx/" sub-folders.
bool WriteCallHistoryBackup(const std::string& folder, const CallHistoryPlan& plan, std::string* error = nullptr);

}  // namespace backupgen
