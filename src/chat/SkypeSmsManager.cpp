// The Skype manager: its slots, each answering as for a backup without Skype data until the readers and
// the vacuum are built on them.
#include "chat/SkypeSmsManager.h"

namespace {

const char* const kSource = "SkypeSmsManager";
const TaskTexts kLoadTask{{"CSkypeSmsLoadTask::Dowork", kSource},
                          "[Ravelbox] : CSkypeSmsLoadTask dowork",
                          "[Ravelbox] : CSkypeSmsLoadTask Stopwork"};
const LogPlace kRelease{"CSkypeSmsManager::Release", kSource};
const LogPlace kDestructor{"CSkypeSmsManager::~CSkypeSmsManager", kSource};

}  // namespace

CSkypeSmsManager::CSkypeSmsManager(IDevice* device) : CManagerFrame(device, nullptr, nullptr, std::string()) {}

CSkypeSmsManager::~CSkypeSmsManager() { FrameLog(kDestructor, __LINE__, "[Ravelbox] : ~CSkypeSmsManager End"); }

ITask* CSkypeSmsManager::CreateLoadTask(void*) {
    return new (std::nothrow) CFrameLoadTask<CSkypeSmsManager, &CSkypeSmsManager::LoadFromTask>(this, kLoadTask);
}

// The load that ran and read nothing.
int CSkypeSmsManager::LoadSkypeSms(CCallBack*) { return 0; }

int CSkypeSmsManager::GetCount() { return 0; }

int CSkypeSmsManager::GetSmsNum() { return 0; }

ISkypeSmsThread* CSkypeSmsManager::GetThreadByIndex(int) { return nullptr; }

int CSkypeSmsManager::Release() {
    FrameLog(kRelease, __LINE__, "[Ravelbox] : CSmsManager Release");
    StopOwnWorker();
    delete this;
    return 0;
}

// Nothing vacuumed yet: the failure answer (Skype reports no code).
int CSkypeSmsManager::WipeDeletedRecord() { return -1; }

// Nothing of this manager hands a buffer out yet.
int CSkypeSmsManager::FreeBuffer(void*, int32_t, int32_t, int32_t) { return 0; }
