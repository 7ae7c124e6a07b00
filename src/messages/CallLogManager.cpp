// The call-history manager. This build makes the manager and its load task; reading the call
// databases and the wipe and delete work are not in it yet, so a load finds nothing.
#include "messages/CallLogManager.h"

#include <new>

#include "Common/Log.h"
#include "device/ManagerHost.h"
#include "ravelbox/ITask.h"

namespace {

class CCalllogLoadTask : public ITask {
public:
    explicit CCalllogLoadTask(CCalllogManager* manager) : manager(manager) {}
    int Dowork() override {
        WriteLog(kLogInfo, "CCalllogLoadTask::Dowork", "CallLogManager", __LINE__,
                 "[Ravelbox] : CCalllogLoadTask dowork");
        if (manager) {
            manager->stop = 0;
            manager->LoadCCalllog();
        }
        return 0;
    }
    void StopWork() override {
        WriteLog(kLogInfo, "CCalllogLoadTask::StopWork", "CallLogManager", __LINE__,
                 "[Ravelbox] : CCalllogLoadTask Stopwork");
        if (manager) manager->stop = 1;
    }

private:
    CCalllogManager* manager;
};

}  // namespace

CCalllogManager::CCalllogManager(IDevice* device, ConfigureTool* registry, CTaskWorker* worker,
                                 std::string version)
    : device(device), worker(worker), registry(registry) {
    ReadManagerOrigin(device, version, backupRoots, &iosMajor);
}

ITask* CCalllogManager::CreateLoadTask() { return new (std::nothrow) CCalllogLoadTask(this); }

int CCalllogManager::LoadCCalllog() {
    if (loaded) return 0;
    loaded = 1;
    return 0;
}

int CCalllogManager::GetCount() { return static_cast<int>(records.size()); }

CCallHistory* CCalllogManager::GetCallHistoryByIndex(int index) {
    if (index < 0 || index >= GetCount()) {
        WriteLog(kLogInfo, "CCalllogManager::GetCallHistoryByIndex", "CallLogManager", __LINE__,
                 "[Ravelbox] : CCalllogLoadTask GetCallHistoryByIndex failed for index too large");
        return nullptr;
    }
    return records[index];
}

int CCalllogManager::Release() {
    WriteLog(kLogInfo, "CCalllogManager::Release", "CallLogManager", __LINE__, "[Ravelbox] : CCalllogManager Release ");
    delete this;
    return 0;
}

int CCalllogManager::AddBackupFolder(std::wstring folder) {
    backupRoots.push_back(folder);
    return 0;
}

CAsynTask* CCalllogManager::WipeDeletedRecord(CCallBack*) { return nullptr; }
CAsynTask* CCalllogManager::DeleteSeletedRecord(std::vector<CCallHistory*>, CCallBack*) { return nullptr; }
int CCalllogManager::WipeDeletedRecordWork(CCallBack*) { return -1; }
int CCalllogManager::DeleteSeletedRecordWork(CCallBack*) { return -1; }
