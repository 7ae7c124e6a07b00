// Wipe and delete work of the call-history manager, run on the worker thread. Both change the call
// database lying flat under the first root (the registry's work folder, where the host copied it):
// the delete removes the selected rows in one transaction, the wipe rebuilds the file with "VACUUM"
// so no deleted call can be restored from it, and registers it for write-back.
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <memory>

#include "Common/GeneralFunction.h"
#include "Common/SqliteChange.h"
#include "Common/Log.h"
#include "Win32Compat.h"
#include "device/FrameErase.h"
#include "messages/CallLogManager.h"
#include "ravelbox/CCallBack.h"
#include "ravelbox/ConfigureTool.h"

namespace {

const char* const kSource = "CallLogManager";

struct DeleteTarget {
    const char* table;
    const char* key;
};
// The first is the statement the log shows for CallHistory.storedata (SQL names ignore case).
constexpr DeleteTarget kStoreTarget = {"ZCallrecord", "z_pk"};
constexpr DeleteTarget kCallHistoryDbTarget = {"call", "ROWID"};

int Report(CCallBack* callback, int code) {
    if (callback) callback->OnStateChange(code, 0, 0, 0);
    return code == kCodeCallsWiped ? 0 : -1;
}

// The ids of a list made by JoinRecordIds; false for any other text.
bool ParseIds(const std::string& ids, std::vector<int64_t>& out) {
    if (ids.empty()) return true;
    size_t start = 0;
    while (start <= ids.size()) {
        size_t comma = ids.find(',', start);
        const std::string piece = ids.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (piece.empty() || piece.size() > 11) return false;
        char* end = nullptr;
        errno = 0;
        const long long value = std::strtoll(piece.c_str(), &end, 10);
        if (errno != 0 || !end || *end != '\0' || value < std::numeric_limits<int32_t>::min() ||
            value > std::numeric_limits<int32_t>::max() || !(piece[0] == '-' || (piece[0] >= '0' && piece[0] <= '9')))
            return false;
        out.push_back(value);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return true;
}

// The database the work changes: flat under the first root, where the host copied it.
std::string ChangedPath(const std::vector<std::wstring>& roots, CallDatabase database) {
    std::wstring path =
        roots.front() + AnsiToWide("/" + (database == CallDatabase::kCallHistoryDb ? kCallHistoryDbFileId : kCallStoreFileId));
    NormalizePathW(path);
    return NativePathW(path);
}

}  // namespace

std::string JoinRecordIds(std::vector<CCallHistory*> chosen) {
    std::string ids;
    for (const CCallHistory* record : chosen)
        if (record) ids += FormatString("%d,", record->recordId);
    if (!ids.empty()) ids.pop_back();
    return ids;
}

int CCalllogManager::VacuumMethod() {
    const char* tag = "CCalllogManager::VacuumMethod";
    if (backupRoots.empty()) return -1;
    int result = -1;
    try {
        // Never created, never through a link: a missing copy is a failed wipe.
        result = VacuumAt(ChangedPath(backupRoots, ChangedDatabase()), std::string(), LogPlace{tag, kSource});
        WriteLog(kLogInfo, tag, kSource, __LINE__, " WipeDeletedRecordWork calllog");
    } catch (...) {
        result = -1;
    }
    return result;
}

int CCalllogManager::CommonDeleteCallHistoryMethod(std::string ids) {
    const char* tag = "CCalllogManager::CommonDeleteCallHistoryMethod";
    try {
        if (backupRoots.empty()) return -1;
        const CallDatabase database = ChangedDatabase();
        const DeleteTarget target = database == CallDatabase::kCallHistoryDb ? kCallHistoryDbTarget : kStoreTarget;
        WriteLog(kLogInfo, tag, kSource, __LINE__, "DELETE FROM %s WHERE %s IN (%s)", target.table, target.key,
                 ids.c_str());
        std::vector<int64_t> keys;
        if (!ParseIds(ids, keys)) {
            WriteLog(kLogError, tag, kSource, __LINE__, "[CCalllogManager] not a list of ids: %s", ids.c_str());
            return -1;
        }
        ChangeDb db;
        if (OpenForChange(ChangedPath(backupRoots, database), db) != kChangeOk) {
            WriteLog(kLogError, tag, kSource, __LINE__, "[CCalllogManager] no call database: %s", db.error().c_str());
            return -1;
        }
        // The ids go in as bound values, as many to a statement as SQLite takes, all in one transaction.
        ChangeTransaction transaction(db);
        transaction.RunForIds(std::string("DELETE FROM ") + target.table + " WHERE " + target.key + " IN", keys);
        if (!transaction.Commit()) {
            WriteLog(kLogError, tag, kSource, __LINE__, "[CCalllogManager] delete failed: %s", transaction.error().c_str());
            return -1;
        }
        return 0;
    } catch (...) {
        WriteLog(kLogError, tag, kSource, __LINE__, "[CCalllogManager] delete failed: exception");
        return -1;
    }
}

int CCalllogManager::WipeDeletedRecordWork(CCallBack* callback) {
    const char* tag = "CCalllogManager::WipeDeletedRecordWork";
    WriteLog(kLogInfo, tag, kSource, __LINE__, "[CCalllogManager] WipeDeletedRecordWork begin");
    if (VacuumMethod() == -1) {
        Report(callback, kCodeCallsWipeFailed);
        WriteLog(kLogInfo, tag, kSource, __LINE__, "[CCalllogManager] WipeDeletedRecordWork end");
        return -1;
    }
    if (registry) {
        try {
            registry->RegisterCallHistoryDb();
        } catch (...) {
            WriteLog(kLogError, tag, kSource, __LINE__, "[CCalllogManager] registering failed: exception");
        }
    }
    WriteLog(kLogInfo, tag, kSource, __LINE__, "WipeDeletedRecordWork call");
    Report(callback, kCodeCallsWiped);
    WriteLog(kLogInfo, tag, kSource, __LINE__, "[CCalllogManager] WipeDeletedRecordWork end");
    return 0;
}

int CCalllogManager::DeleteSeletedRecordWork(CCallBack* callback) {
    const char* tag = "CCalllogManager::DeleteSeletedRecordWork";
    WriteLog(kLogInfo, tag, kSource, __LINE__, "[CCalllogManager] DeleteSeletedRecordWork begin ");
    auto fail = [&] {
        Report(callback, kCodeCallsWipeFailed);
        WriteLog(kLogInfo, tag, kSource, __LINE__, "[CCalllogManager] DeleteSeletedRecordWork end ");
        return -1;
    };
    try {
        if (selection.empty()) return fail();
        // A record's id names a row only in the file it was read from: records of another root or of
        // the other database are left out, and a selection of nothing but those deletes nothing.
        const CallDatabase changed = ChangedDatabase();
        std::vector<CCallHistory*> chosen;
        size_t leftOut = 0;
        for (CCallHistory* record : selection) {
            if (!record) continue;
            auto source = sources.find(record);
            if (source == sources.end() || source->second.root != 0 || source->second.database != changed) {
                ++leftOut;
                WriteLog(kLogWarn, tag, kSource, __LINE__,
                         "[CCalllogManager] left out, not a call of the database the delete changes: id %d",
                         record->recordId);
                continue;
            }
            chosen.push_back(record);
        }
        if (chosen.empty() && leftOut > 0) return fail();
        if (CommonDeleteCallHistoryMethod(JoinRecordIds(chosen)) == -1) return fail();
        return WipeDeletedRecordWork(callback);
    } catch (...) {
        WriteLog(kLogError, tag, kSource, __LINE__, "[CCalllogManager] delete failed: exception");
        return fail();
    }
}
