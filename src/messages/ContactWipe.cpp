// The contacts wipe, run on the worker thread: AddressBook.sqlitedb at the flat path under the first
// root is vacuumed, so the free space that held deleted people is gone, then registered for
// write-back. With a registry that root is the registry's working copy, never the backup's own file.
#include "Common/GeneralFunction.h"
#include "Common/Log.h"
#include "Win32Compat.h"
#include "device/FrameErase.h"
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

void Report(CCallBack* callback, int code) {
    if (callback) callback->OnStateChange(code, 0, 0, 0);
}

}  // namespace

int CContactManager::VacuumMethod() {
    if (backupRoots.empty()) return -1;
    try {
        std::wstring path = backupRoots.front() + AnsiToWide("/" + kAddressBookFileId);
        NormalizePathW(path);
        const int result = VacuumAt(NativePathW(path), std::string(), LogPlace{"CContactManager::VacuumMethod", kSource});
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
