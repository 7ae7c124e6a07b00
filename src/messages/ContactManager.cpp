// The contacts manager's construction, its interface slots and its load task; the wipe task's work
// lives in ContactWipe.cpp.
#include "messages/ContactManager.h"

#include <new>
#include <unordered_set>

#include "Common/GeneralFunction.h"
#include "Common/Log.h"
#include "Win32Compat.h"
#include "device/ManagerHost.h"
#include "ravelbox/IBaseDevice.h"
#include "ravelbox/ITask.h"

namespace {

const char* const kSource = "ContactManager";
const int kDataPathContacts = 16;  // IBaseDevice::GetDataPath kind of a protocol backup of contacts

class CContactLoadTask : public ITask {
public:
    explicit CContactLoadTask(CContactManager* manager) : manager(manager) {}
    // The load's result, so a host learns that a database could not be read.
    int Dowork() override {
        WriteLog(kLogInfo, "CContactLoadTask::Dowork", kSource, __LINE__, "[Ravelbox] : CContactLoadTask dowork");
        if (!manager) return 0;
        manager->stop = false;
        return static_cast<IContactManager*>(manager)->LoadContact();
    }
    void StopWork() override {
        WriteLog(kLogInfo, "CContactLoadTask::StopWork", kSource, __LINE__, "[Ravelbox] : CContactLoadTask Stopwork");
        if (manager) manager->stop = true;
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
    photoFolder = GetPathBesideExe(kContactPhotoFolder);
    if (!photoFolder.empty() && !FileExists(photoFolder.c_str())) MakeSureDirectoryPathExists(photoFolder.c_str());
}

// Records are freed here, once each: Tandemwire's too, and a record standing twice in the list.
CContactManager::~CContactManager() {
    WriteLog(kLogInfo, "CContactManager::~CContactManager", kSource, __LINE__, "[Ravelbox] : ~CContactManager ");
    if (ownsWorker) CTaskWorker::Stop(worker);
    device = nullptr;
    std::unordered_set<CContact*> freed;
    for (std::vector<CContact*>* list : {&contacts, &restoredCandidates})
        for (CContact* contact : *list)
            if (contact && freed.insert(contact).second) delete contact;
    contacts.clear();
    restoredCandidates.clear();
    WriteLog(kLogInfo, "CContactManager::~CContactManager", kSource, __LINE__, "[Ravelbox] : ~CContactManager End");
}

ITask* CContactManager::CreateLoadTask() { return new (std::nothrow) CContactLoadTask(this); }

int CContactManager::GetCount() { return static_cast<int>(contacts.size()); }

CContact* CContactManager::GetContactByIndex(int index) {
    if (index < 0) return nullptr;
    if (index >= GetCount()) {
        WriteLog(kLogInfo, "CContactManager::GetContactByIndex", kSource, __LINE__,
                 "[Ravelbox] : CContactManager GetContactByIndex failed for index too large");
        return nullptr;
    }
    return contacts[static_cast<size_t>(index)];
}

int CContactManager::Release() {
    WriteLog(kLogInfo, "CContactManager::Release", kSource, __LINE__, "[Ravelbox] : CContactManager Release");
    delete this;
    return 0;
}

int CContactManager::AddBackupFolder(std::wstring folder) {
    backupRoots.push_back(std::move(folder));
    return 0;
}

void CContactManager::NoteReadFailure(const char* tag, const std::string& why) {
    ++readFailures;
    WriteLog(kLogError, tag, kSource, __LINE__, "[Ravelbox] : CContactManager read failed: %s", why.c_str());
}

// The worker made here serves every later request of this manager.
CAsynTask* CContactManager::WipeDeletedRecord(CCallBack* callback) {
    WriteLog(kLogInfo, "CContactManager::WipeDeletedRecord", kSource, __LINE__, "[CContactManager] WipeDeletedRecord ");
    if (!worker) {
        worker = new (std::nothrow) CTaskWorker();
        ownsWorker = worker != nullptr;
    }
    return new (std::nothrow) CWipeDeletedContactDataTask(callback, this, worker);
}

// Contacts have no deletion of selected records: the selection's storage goes, its records stay.
CAsynTask* CContactManager::DeleteSeletedRecord(std::vector<CContact*> records, CCallBack*) {
    std::vector<CContact*>().swap(records);
    return nullptr;
}
