// The SMS and iMessage manager. This build makes the manager and its load task; reading sms.db and
// the wipe and delete work are not in it yet, so a load finds nothing and no task is made.
#include "messages/SmsManager.h"

#include <new>

#include "Common/GeneralFunction.h"
#include "Common/Log.h"
#include "Win32Compat.h"
#include "device/ManagerHost.h"
#include "ravelbox/ITask.h"

namespace {

class CSmsLoadTask : public ITask {
public:
    explicit CSmsLoadTask(CSmsManager* manager) : manager(manager) {}
    int Dowork() override {
        WriteLog(kLogInfo, "CSmsLoadTask::Dowork", "SmsManager", __LINE__, "[Ravelbox] : CSmsLoadTask dowork");
        if (manager) {
            manager->stop = 0;
            manager->LoadSms(nullptr);
        }
        return 0;
    }
    void StopWork() override {
        WriteLog(kLogInfo, "CSmsLoadTask::StopWork", "SmsManager", __LINE__, "[Ravelbox] : CSmsLoadTask Stopwork");
        if (manager) manager->stop = 1;
    }

private:
    CSmsManager* manager;
};

}  // namespace

CSmsManager::CSmsManager(IDevice* device, ConfigureTool* registry, CTaskWorker* worker, std::string version) {
    if (device) this->device = device;
    ReadManagerOrigin(device, version, backupRoots, &iosMajor);
    if (registry) this->registry = registry;
    if (worker) this->worker = worker;
    photoFolder = GetPathBesideExe(".\\temp\\appIconTemp\\smscontactImage\\");
    if (!photoFolder.empty() && !FileExists(photoFolder.c_str())) MakeSureDirectoryPathExists(photoFolder.c_str());
}

ITask* CSmsManager::CreateLoadTask(void*) { return new (std::nothrow) CSmsLoadTask(this); }

int CSmsManager::LoadSms(CCallBack*) {
    if (loaded) {
        WriteLog(kLogInfo, "CSmsManager::LoadSms", "SmsManager", __LINE__, "[Ravelbox] : CSmsManager has LoadSms");
        return 0;
    }
    loaded = 1;
    return 0;
}

int CSmsManager::GetCount() { return static_cast<int>(threads.size()); }
int CSmsManager::GetSmsNum() { return 0; }
ISmsThread* CSmsManager::GetThreadByIndex(int) { return nullptr; }

int CSmsManager::Release() {
    WriteLog(kLogInfo, "CSmsManager::Release", "SmsManager", __LINE__, "[Ravelbox] : CSmsManager Release");
    delete this;
    return 0;
}

int CSmsManager::AddBackupFolder(std::wstring folder) {
    backupRoots.push_back(folder);
    return 0;
}

CAsynTask* CSmsManager::WipeDeletedRecord(CCallBack*) { return nullptr; }
CAsynTask* CSmsManager::DeleteSeletedRecord(std::vector<CSmsThread*>, CCallBack*) { return nullptr; }
std::vector<SmsAttachment*>* CSmsManager::GetAttachmentList() { return &attachmentList; }
CAsynTask* CSmsManager::DeleteSeletedSmsAttachment(std::vector<SmsAttachment*>, CCallBack*) { return nullptr; }
int CSmsManager::WipeDeletedRecordWork(CCallBack*) { return -1; }
int CSmsManager::DeleteSeletedRecordWork(CCallBack*) { return -1; }
int CSmsManager::DeleteSeletedAttachmentWork(CCallBack*) { return -1; }
