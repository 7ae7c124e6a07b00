// The SMS manager's construction, its interface slots, its load task and its wipe and delete tasks.
#include "messages/SmsManager.h"

#include <new>

#include "Common/GeneralFunction.h"
#include "Common/Log.h"
#include "Win32Compat.h"
#include "device/ManagerHost.h"

namespace {

const char* const kSource = "SmsManager";

}  // namespace

CSmsManager::CSmsManager(IDevice* device, ConfigureTool* registry, CTaskWorker* worker, std::string version) {
    if (device) this->device = device;
    ReadManagerOrigin(device, version, backupRoots, &iosMajor);
    if (registry) this->registry = registry;
    if (worker) this->worker = worker;
    photoFolder = GetPathBesideExe(kSmsPhotoFolder);
    if (!photoFolder.empty() && !FileExists(photoFolder.c_str())) MakeSureDirectoryPathExists(photoFolder.c_str());
}

CSmsManager::~CSmsManager() {
    if (ownsWorker) CTaskWorker::Stop(worker);
    for (CSmsThread* thread : threads) delete thread;
    for (SmsChatHandle* pair : chatMessagePairs) delete pair;
    for (SmsChatHandle* pair : chatHandlePairs) delete pair;
    for (SmsHandle* handle : handles) delete handle;
    for (SmsAttachment* attachment : attachmentList) delete attachment;
    WriteLog(kLogInfo, "CSmsManager::~CSmsManager", kSource, __LINE__, "[Ravelbox] : ~CSmsManager End");
}

ITask* CSmsManager::CreateLoadTask(void* /*unused*/) { return new (std::nothrow) CSmsLoadTask(this); }

int CSmsManager::GetCount() { return static_cast<int>(threads.size()); }

int CSmsManager::GetSmsNum() {
    int total = 0;
    for (CSmsThread* thread : threads) total += thread->GetCount();
    return total;
}

ISmsThread* CSmsManager::GetThreadByIndex(int index) {
    if (index < 0 || static_cast<size_t>(index) >= threads.size()) return nullptr;
    return threads[static_cast<size_t>(index)];
}

int CSmsManager::Release() {
    WriteLog(kLogInfo, "CSmsManager::Release", kSource, __LINE__, "[Ravelbox] : CSmsManager Release");
    delete this;
    return 0;
}

int CSmsManager::AddBackupFolder(std::wstring folder) {
    backupRoots.push_back(std::move(folder));
    return 0;
}

void CSmsManager::EnsureWorker() {
    if (worker) return;
    worker = new (std::nothrow) CTaskWorker();
    ownsWorker = worker != nullptr;
}

CAsynTask* CSmsManager::WipeDeletedRecord(CCallBack* callback) {
    EnsureWorker();
    return new (std::nothrow) CWipeDeletedSmsDataTask(callback, this, worker);
}

CAsynTask* CSmsManager::DeleteSeletedRecord(std::vector<CSmsThread*> selection, CCallBack* callback) {
    EnsureWorker();
    selectedThreads.assign(selection.begin(), selection.end());
    return new (std::nothrow) CWipeSelectSmsDataTask(callback, this, worker);
}

std::vector<SmsAttachment*>* CSmsManager::GetAttachmentList() { return &attachmentList; }

CAsynTask* CSmsManager::DeleteSeletedSmsAttachment(std::vector<SmsAttachment*> selection, CCallBack* callback) {
    EnsureWorker();
    selectedAttachments.assign(selection.begin(), selection.end());
    return new (std::nothrow) CWipeSelectSmsAttachmentDataTask(callback, this, worker);
}

int CSmsLoadTask::Dowork() {
    WriteLog(kLogInfo, "CSmsLoadTask::Dowork", kSource, __LINE__, "[Ravelbox] : CSmsLoadTask dowork");
    if (!manager) return 0;
    manager->stop = false;
    return manager->LoadSms(nullptr);
}

void CSmsLoadTask::StopWork() {
    WriteLog(kLogInfo, "CSmsLoadTask::StopWork", kSource, __LINE__, "[Ravelbox] : CSmsLoadTask Stopwork");
    if (manager) manager->stop = true;
}

int CWipeDeletedSmsDataTask::Execute() {
    if (manager) static_cast<CSmsManager*>(manager)->WipeDeletedRecordWork(callback);
    return 0;
}

int CWipeSelectSmsDataTask::Execute() {
    if (manager) static_cast<CSmsManager*>(manager)->DeleteSeletedRecordWork(callback);
    return 0;
}

int CWipeSelectSmsAttachmentDataTask::Execute() {
    if (manager) static_cast<CSmsManager*>(manager)->DeleteSeletedAttachmentWork(callback);
    return 0;
}
