// The WhatsApp manager: its slots, each answering as for a backup without WhatsApp data until the
// readers and the erasing work are built on them.
#include "chat/WhatsAppManager.h"

namespace {

const char* const kSource = "WhatsAppManager";
const TaskTexts kLoadTask{{"CWhatsAppSmsLoadTask::Dowork", kSource},
                          "[Ravelbox] : WhatsAppSmsLoadTask dowork",
                          "[Ravelbox] : WhatsAppSmsLoadTask Stopwork"};
const LogPlace kRelease{"CWhatsAppManager::Release", kSource};
const LogPlace kDestructor{"CWhatsAppManager::~CWhatsAppManager", kSource};

}  // namespace

CWhatsAppManager::CWhatsAppManager(IDevice* device, CTaskWorker* worker, std::string version, ConfigureTool* registry)
    : CManagerFrame(device, registry, worker, version) {}

CWhatsAppManager::~CWhatsAppManager() {
    FrameLog(kDestructor, __LINE__, "[Ravelbox] : ~CWhatsAppManager ");
    FrameLog(kDestructor, __LINE__, "[Ravelbox] : ~CWhatsAppManager End");
}

ITask* CWhatsAppManager::CreateLoadTask(void*) {
    return new (std::nothrow) CFrameLoadTask<CWhatsAppManager, &CWhatsAppManager::LoadFromTask>(this, kLoadTask);
}

// The load that ran and read nothing.
int CWhatsAppManager::LoadSms(CCallBack*) { return 0; }

int CWhatsAppManager::GetCount() { return 0; }

int CWhatsAppManager::GetSmsNum() { return 0; }

IWhatsAppSmsThread* CWhatsAppManager::GetThreadByIndex(int) { return nullptr; }

int CWhatsAppManager::GetContactCount() { return 0; }

WhatsAppContact* CWhatsAppManager::GetContactByIndex(int) { return nullptr; }

int CWhatsAppManager::Release() {
    FrameLog(kRelease, __LINE__, "[Ravelbox] : CWhatsAppManager Release");
    StopOwnWorker();
    delete this;
    return 0;
}

CAsynTask* CWhatsAppManager::WipeDeletedRecord(CCallBack*) { return nullptr; }

CAsynTask* CWhatsAppManager::DeleteSeletedRecord(std::vector<CWhatsAppSmsThread*> threads, CCallBack* callback) {
    return DeleteSeletedRecordStub(std::move(threads), callback);
}

CAsynTask* CWhatsAppManager::DeleteSeletedSmsAttachment(std::vector<WhatsAppMediaItem*> chosen, CCallBack* callback) {
    return DeleteSeletedRecordStub(std::move(chosen), callback);
}

// No thread or contact yet: every index is outside the list.
int CWhatsAppManager::ReleaseThread(int) { return -1; }

int CWhatsAppManager::ReleaseContact(int) { return -1; }

int CWhatsAppManager::WipeDeletedRecordWork(CCallBack* callback) {
    ReportCode(callback, kWhatsAppCodes.failed);
    return -1;
}

int CWhatsAppManager::DeleteSeletedRecordWork(CCallBack* callback) {
    ReportCode(callback, kWhatsAppCodes.failed);
    return -1;
}
