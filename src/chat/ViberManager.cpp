// The Viber manager: its slots, each answering as for a backup without Viber data until the readers and
// the delete are built on them.
#include "chat/ViberManager.h"

namespace {

const char* const kSource = "ViberManager";
const TaskTexts kLoadTask{{"CViberSmsLoadTask::Dowork", kSource},
                          "[Ravelbox] : CViberSmsLoadTask dowork",
                          "[Ravelbox] : CViberSmsLoadTask Stopwork"};
const LogPlace kRelease{"CViberManager::Release", kSource};
const LogPlace kDestructor{"CViberManager::~CViberManager", kSource};

}  // namespace

// The version goes on to the frame, where the Kik manager passes an empty string.
CViberManager::CViberManager(IDevice* device, ConfigureTool* registry, CTaskWorker* worker, std::string version)
    : CManagerFrame(device, registry, worker, version) {}

CViberManager::~CViberManager() {
    FrameLog(kDestructor, __LINE__, "[Ravelbox] : ~CViberManager ");
    FrameLog(kDestructor, __LINE__, "[Ravelbox] : ~CViberManager End");
}

ITask* CViberManager::CreateLoadTask(void*) {
    // The task calls a member without arguments, so it is bound to LoadFromTask, which passes
    // LoadSms a null callback. Whatever LoadSms does with its callback must therefore allow for
    // null.
    return new (std::nothrow) CFrameLoadTask<CViberManager, &CViberManager::LoadFromTask>(this, kLoadTask);
}

// The load that ran and read nothing.
int CViberManager::LoadSms(CCallBack*) { return 0; }

int CViberManager::GetCount() { return 0; }

int CViberManager::GetSmsNum() { return 0; }

IViberSmsThread* CViberManager::GetThreadByIndex(int) { return nullptr; }

int CViberManager::Release() {
    FrameLog(kRelease, __LINE__, "[Ravelbox] : CViberManager Release");
    // The worker is stopped while the manager still exists; once the delete has run, nothing here
    // may use a member.
    StopOwnWorker();
    delete this;
    return 0;
}

// Hands DeleteSeletedRecord a list of its own. The copy is shallow: both lists point at the same
// thread objects, so a change to a thread shows through either.
CAsynTask* CViberManager::DeleteSeletedRecordCopy(std::vector<CViberSmsThread*> threads, CCallBack* callback) {
    return DeleteSeletedRecord(std::vector<CViberSmsThread*>(threads), callback);
}

CAsynTask* CViberManager::DeleteSeletedRecord(std::vector<CViberSmsThread*> threads, CCallBack* callback) {
    return DeleteSeletedRecordStub(std::move(threads), callback);
}
