// The call-history manager's construction, its interface slots, its load task and its wipe and delete
// tasks.
#include "messages/CallLogManager.h"

#include <new>

#include "Common/Log.h"
#include "device/ManagerHost.h"
#include "ravelbox/ConfigureTool.h"

namespace {

// Builds and tears down the manager and wraps its work in tasks. The load task calls straight into
// the manager, while a wipe or delete request first sees to a worker and returns a task whose
// Execute comes back to the manager's work method. Tasks hold a plain pointer to the manager, so
// it must outlive them.
const char* const kSource = "CallLogManager";

}  // namespace

CCalllogManager::CCalllogManager(IDevice* device, ConfigureTool* registry, CTaskWorker* worker,
                                 std::string version)
    : device(device), worker(worker), registry(registry) {
    ReadManagerOrigin(device, version, backupRoots, &iosMajor);
}

CCalllogManager::~CCalllogManager() {
    WriteLog(kLogInfo, "CCalllogManager::~CCalllogManager", kSource, __LINE__, "[Ravelbox] : ~CCalllogManager ");
    // A worker handed in by the caller is left running. An own one is stopped before the records
    // are deleted, since its tasks work on them.
    if (ownsWorker) CTaskWorker::Stop(worker);
    device = nullptr;
    for (CCallHistory* record : records) delete record;
    WriteLog(kLogInfo, "CCalllogManager::~CCalllogManager", kSource, __LINE__, "[Ravelbox] : ~CCalllogManager End");
}

ITask* CCalllogManager::CreateLoadTask() { return new (std::nothrow) CCalllogLoadTask(this); }

int CCalllogManager::GetCount() { return static_cast<int>(records.size()); }

// The record stays the manager's property and is valid until Release.
CCallHistory* CCalllogManager::GetCallHistoryByIndex(int index) {
    if (index < 0 || index >= GetCount()) {
        WriteLog(kLogInfo, "CCalllogManager::GetCallHistoryByIndex", kSource, __LINE__,
                 "[Ravelbox] : CCalllogLoadTask GetCallHistoryByIndex failed for index too large");
        return nullptr;
    }
    return records[static_cast<size_t>(index)];
}

int CCalllogManager::Release() {
    WriteLog(kLogInfo, "CCalllogManager::Release", kSource, __LINE__, "[Ravelbox] : CCalllogManager Release ");
    // The manager must come from new, and no member may be touched after this.
    delete this;
    return 0;
}

int CCalllogManager::AddBackupFolder(std::wstring folder) {
    // Has to come before the load, which runs only once and would not see a later folder.
    backupRoots.push_back(std::move(folder));
    return 0;
}

CallDatabase CCalllogManager::ChangedDatabase() const {
    // With a registry, the file it registers decides, so the file changed is the file written back.
    const int major = registry ? static_cast<int>(registry->iosMajor) : iosMajor;
    // Version 7 gives call_history.db, 8 and above the store.
    return major < 8 ? CallDatabase::kCallHistoryDb : CallDatabase::kCallStore;
}

void CCalllogManager::EnsureWorker() {
    if (worker) return;
    worker = new (std::nothrow) CTaskWorker();
    // Ownership is noted only for a worker that was really made; if allocation fails, the task
    // gets a null worker.
    ownsWorker = worker != nullptr;
}

CAsynTask* CCalllogManager::WipeDeletedRecord(CCallBack* callback) {
    WriteLog(kLogInfo, "CCalllogManager::WipeDeletedRecord", kSource, __LINE__, "[CCalllogManager] WipeDeletedRecord");
    EnsureWorker();
    return new (std::nothrow) CWipeDeletedCalllogDataTask(callback, this, worker);
}

CAsynTask* CCalllogManager::DeleteSeletedRecord(std::vector<CCallHistory*> chosen, CCallBack* callback) {
    WriteLog(kLogInfo, "CCalllogManager::DeleteSeletedRecord", kSource, __LINE__,
             "[CCalllogManager] DeleteSeletedRecord ");
    EnsureWorker();
    // The task carries no list, so the chosen records wait here, and a later call replaces them.
    // The pointers are borrowed from records.
    selection = std::move(chosen);
    return new (std::nothrow) CDeletedSelectCalllogDataTask(callback, this, worker);
}

int CCalllogLoadTask::Dowork() {
    WriteLog(kLogInfo, "CCalllogLoadTask::Dowork", kSource, __LINE__, "[Ravelbox] : CCalllogLoadTask dowork");
    if (!manager) return 0;
    // Cleared before loading, as the readers return at once while it is set.
    manager->stop = 0;
    // A call database that is there but unreadable reaches the host as the SMS and contacts loads do.
    return manager->LoadCCalllog() == -1 ? -1 : 0;
}

void CCalllogLoadTask::StopWork() {
    WriteLog(kLogInfo, "CCalllogLoadTask::StopWork", kSource, __LINE__, "[Ravelbox] : CCalllogLoadTask Stopwork");
    // Only raises the flag; the load ends at its next test of it.
    if (manager) manager->stop = 1;
}

int CWipeDeletedCalllogDataTask::Execute() {
    // The base task keeps a general manager pointer; the cast holds because WipeDeletedRecord
    // passes its own manager.
    if (manager) static_cast<CCalllogManager*>(manager)->WipeDeletedRecordWork(callback);
    return 0;
}

int CDeletedSelectCalllogDataTask::Execute() {
    if (manager) static_cast<CCalllogManager*>(manager)->DeleteSeletedRecordWork(callback);
    return 0;
}
