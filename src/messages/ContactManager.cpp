// The contacts manager. This build makes the manager and its load task; reading the address book
// and the wipe are not in it yet, so a load finds nothing and no wipe task is made.
#include "messages/ContactManager.h"

#include <new>

#include "Common/GeneralFunction.h"
#include "Common/Log.h"
#include "Win32Compat.h"
#include "device/ManagerHost.h"
#include "ravelbox/IBaseDevice.h"
#include "ravelbox/ITask.h"

namespace {

const int kDataPathContacts = 16;  // IBaseDevice::GetDataPath kind of a protocol backup of contacts

class CContactLoadTask : public ITask {
public:
    explicit CContactLoadTask(CContactManager* manager) : manager(manager) {}
    int Dowork() override {
        WriteLog(kLogInfo, "CContactLoadTask::Dowork", "ContactManager", __LINE__,
                 "[Ravelbox] : CContactLoadTask dowork");
        if (manager) {
            manager->stop = 0;
            manager->LoadContact();
        }
        return 0;
    }
    void StopWork() override {
        WriteLog(kLogInfo, "CContactLoadTask::StopWork", "ContactManager", __LINE__,
                 "[Ravelbox] : CContactLoadTask Stopwork");
        if (manager) manager->stop = 1;
    }

private:
    CContactManager* manager;
};

}  // namespace

CContactManager::CContactManager(IDevice* device, ConfigureTool* registry, CTaskWorker* worker,
                                 std::string version)
    : device(device), worker(worker), registry(registry) {
    ReadManagerOrigin(device, version, backupRoots, &iosMajor);
    if (IBaseDevice* host = HostOfDevice(device)) protocolBackupPath = host->GetDataPath(kDataPathContacts);
    photoFolder = GetPathBesideExe(".\\temp\\appIconTemp\\contactImage\\");
    if (!photoFolder.empty() && !FileExists(photoFolder.c_str())) MakeSureDirectoryPathExists(photoFolder.c_str());
}

ITask* CContactManager::CreateLoadTask() { return new (std::nothrow) CContactLoadTask(this); }

int CContactManager::LoadContact() {
    if (loaded) return 0;
    loaded = 1;
    return 0;
}

int CContactManager::GetCount() { return static_cast<int>(contacts.size()); }

CContact* CContactManager::GetContactByIndex(int index) {
    if (index < 0) return nullptr;
    if (index >= GetCount()) {
        WriteLog(kLogInfo, "CContactManager::GetContactByIndex", "ContactManager", __LINE__,
                 "[Ravelbox] : CContactManager GetContactByIndex failed for index too large");
        return nullptr;
    }
    return contacts[index];
}

int CContactManager::Release() {
    WriteLog(kLogInfo, "CContactManager::Release", "ContactManager", __LINE__, "[Ravelbox] : CContactManager Release");
    delete this;
    return 0;
}

int CContactManager::AddBackupFolder(std::wstring folder) {
    backupRoots.push_back(folder);
    return 0;
}

CAsynTask* CContactManager::WipeDeletedRecord(CCallBack*) { return nullptr; }
CAsynTask* CContactManager::DeleteSeletedRecord(std::vector<CContact*>, CCallBack*) { return nullptr; }
int CContactManager::WipeDeletedRecordWork(CCallBack*) { return -1; }
