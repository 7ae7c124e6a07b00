// The contacts wipe, run on the worker thread: AddressBook.sqlitedb at the flat path under the first
// root is vacuumed, so the free space that held deleted people is gone, then registered for
// write-back. With a registry that root is the registry's working copy, never the backup's own file.
#include <sys/stat.h>

#include "Common/GeneralFunction.h"
#include "Common/Log.h"
#include "messages/ContactManager.h"
#include "messages/SmsManager.h"
#include "ravelbox/CCallBack.h"
#include "ravelbox/ConfigureTool.h"

namespace {

const char* const kSource = "ContactWipe";
const char* const kWipeTag = "CContactManager::WipeDeletedRecordWork";
const char* const kWipeBeginLine = "[CContactManager] WipeDeletedRecordWork begin ";
const char* const kWipeEndLine = "[CContactManager] WipeDeletedRecordWork end ";
const char* const kVacuumLine = " WipeDeletedRecordWork contact";
const char* const kVacuumSql = "VACUUM";

void Report(CCallBack* callback, int code) {
    if (callback) callback->OnStateChange(code, 0, 0, 0);
}

// The address book opened read-write, never created: a missing or empty file is no database to wipe.
class ChangeDb {
public:
    explicit ChangeDb(const std::string& nativePath) {
        struct stat st;
        if (nativePath.empty() || stat(nativePath.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0)
            return;
        if (sqlite3_open_v2(nativePath.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            sqlite3_close(db_);
            db_ = nullptr;
        }
    }
    ~ChangeDb() { sqlite3_close(db_); }
    ChangeDb(const ChangeDb&) = delete;
    ChangeDb& operator=(const ChangeDb&) = delete;
    sqlite3* get() const { return db_; }

private:
    sqlite3* db_ = nullptr;
};

}  // namespace

int CContactManager::VacuumMethod() {
    if (backupRoots.empty()) return -1;
    try {
        std::wstring path = backupRoots.front() + AnsiToWide("/" + kAddressBookFileId);
        NormalizePathW(path);
        int result = -1;
        {
            ChangeDb db(NativePathW(path));
            if (db.get()) result = sqlite3_exec(db.get(), kVacuumSql, nullptr, nullptr, nullptr) == SQLITE_OK ? 0 : -1;
        }
        WriteLog(kLogInfo, "CContactManager::VacuumMethod", kSource, __LINE__, "%s", kVacuumLine);
        return result;
    } catch (...) {
        return -1;
    }
}

int CContactManager::WipeDeletedRecordWork(CCallBack* callback) {
    WriteLog(kLogInfo, kWipeTag, kSource, __LINE__, "%s", kWipeBeginLine);
    if (VacuumMethod() == -1) {
        Report(callback, kCodeContactsWipeFailed);
        WriteLog(kLogInfo, kWipeTag, kSource, __LINE__, "%s", kWipeEndLine);
        return -1;
    }
    if (registry) registry->RegisterAddressBookDb();
    Report(callback, kCodeContactsWiped);
    WriteLog(kLogInfo, kWipeTag, kSource, __LINE__, "%s", kWipeEndLine);
    return 0;
}

int CWipeDeletedContactDataTask::Execute() {
    if (manager) static_cast<CContactManager*>(manager)->WipeDeletedRecordWork(callback);
    return 0;
}
