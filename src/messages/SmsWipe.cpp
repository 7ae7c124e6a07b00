// Wipe and delete work of the SMS manager, run on the worker thread, and the wipe-mode lookup of an
// attachment's files through the registry. Every change is made to sms.db at the flat path under the
// first root: in wipe mode that is the registry's working copy, never the backup's own file.
#include <sys/stat.h>

#include "Common/GeneralFunction.h"
#include "Common/Log.h"
#include "Win32Compat.h"
#include "messages/SmsManager.h"
#include "ravelbox/CCallBack.h"
#include "ravelbox/ConfigureTool.h"
#include "ravelbox/MbdbIndex.h"

namespace {

const char* const kSource = "SmsWipe";
const char* const kWipeTag = "CSmsManager::WipeDeletedRecordWork";
const char* const kWipeBeginLine = "[CSmsManager] : WipeDeletedRecordWork sms begin";
const char* const kWipeEndLine = "[CSmsManager] : WipeDeletedRecordWork end";
const char* const kWipeFaultLine = "[CSmsManager] : WipeDeletedRecordWork exception";
const char* const kVacuumSql = "VACUUM";

void Report(CCallBack* callback, int code) {
    if (callback) callback->OnStateChange(code, 0, 0, 0);
}

}  // namespace

// ---- The connection that changes sms.db -------------------------------------------------------------

SmsChangeDb::SmsChangeDb(const std::wstring& root) {
    std::wstring path = root + AnsiToWide("/" + kSmsDbFileId);
    NormalizePathW(path);
    const std::string native = NativePathW(path);
    // Never created here: a missing (or empty) sms.db is a failure, not a fresh database to report on.
    struct stat st;
    if (native.empty() || stat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
        error_ = "no sms.db to change";
        return;
    }
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(native.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        error_ = db ? sqlite3_errmsg(db) : "cannot open";
        sqlite3_close(db);
        return;
    }
    db_ = db;
}

SmsChangeDb::~SmsChangeDb() { sqlite3_close(db_); }

int SmsChangeDb::Exec(const std::string& sql) {
    if (!db_) return SQLITE_MISUSE;
    return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
}

// ---- Wipe -------------------------------------------------------------------------------------------

int CSmsManager::VacuumMethod() {
    if (backupRoots.empty()) return -1;
    try {
        SmsChangeDb db(backupRoots.front());
        if (!db.get()) return -1;
        return db.Exec(kVacuumSql) == SQLITE_OK ? 0 : -1;
    } catch (...) {
        return -1;
    }
}

int CSmsManager::WipeDeletedRecordWork(CCallBack* callback) {
    WriteLog(kLogInfo, kWipeTag, kSource, __LINE__, "%s", kWipeBeginLine);
    int result = -1;
    try {
        if (VacuumMethod() == 0) {
            if (registry) registry->RegisterSmsDb();
            result = 0;
        }
    } catch (...) {
        // The host waits for a code: a fault here is a failed wipe, not a silent one.
        WriteLog(kLogInfo, kWipeTag, kSource, __LINE__, "%s", kWipeFaultLine);
        result = -1;
    }
    Report(callback, result == 0 ? kCodeSmsWiped : kCodeSmsWipeFailed);
    WriteLog(kLogInfo, kWipeTag, kSource, __LINE__, "%s", kWipeEndLine);
    return result;
}

// ---- Deletes ----------------------------------------------------------------------------------------

int CSmsManager::DeleteSeletedRecordWork(CCallBack* callback) {
    Report(callback, kCodeSmsWipeFailed);
    return -1;
}

int CSmsManager::DeleteSeletedAttachmentWork(CCallBack* callback) {
    Report(callback, kCodeSmsWipeFailed);
    return -1;
}

// ---- Attachment files in wipe mode --------------------------------------------------------------------

int CSmsManager::FindAttachmentFilesInRegistry(SmsAttachment* attachment) {
    if (!attachment || attachment->guid.empty() || !registry) return -1;
    for (MbdbEntry* entry : registry->FindSmsAttachments(attachment->guid)) {
        auto* file = new SmsAttachmentFile();
        const size_t slash = entry->relativePath.find_last_of('/');
        file->fileName = slash == std::string::npos ? entry->relativePath : entry->relativePath.substr(slash + 1);
        file->size = entry->size;
        file->fileId = entry->fileId;
        file->localPath = registry->CopyFileToDevicesDirectory(registry->workFolder, entry->fileId);
        if (file->localPath.empty()) {
            delete file;
            return -1;
        }
        attachment->files.push_back(file);
    }
    return 0;
}
