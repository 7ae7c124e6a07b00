// The LINE manager: its slots, each answering as for a backup without LINE data until the readers and
// the erasing work are built on them.
#include "chat/LineManager.h"

namespace {

const char* const kSource = "LineManager";
const TaskTexts kLoadTask{{"CLineSmsLoadTask::Dowork", kSource},
                          "[Ravelbox] : LineSmsLoadTask dowork",
                          "[Ravelbox] : LineSmsLoadTask Stopwork"};
const LogPlace kRelease{"CLineManager::Release", kSource};
const LogPlace kDestructor{"CLineManager::~CLineManager", kSource};

}  // namespace

CLineManager::CLineManager(IDevice* device, ConfigureTool* registry)
    : CManagerFrame(device, registry, nullptr, std::string()) {}

CLineManager::~CLineManager() {
    FrameLog(kDestructor, __LINE__, "[Ravelbox] : ~CLineManager ");
    FrameLog(kDestructor, __LINE__, "[Ravelbox] : ~CLineManager End");
}

// The task runs the load with 0.
ITask* CLineManager::CreateLoadTask(void*) {
    return new (std::nothrow) CFrameArgLoadTask<CLineManager, &CLineManager::LoadSms>(this, kLoadTask, 0);
}

// The load that ran and read nothing.
int CLineManager::LoadSms(int) { return 0; }

int CLineManager::GetCount() { return 0; }

int CLineManager::GetSmsNum() { return 0; }

ILineSmsThread* CLineManager::GetThreadByIndex(int) { return nullptr; }

int CLineManager::Release() {
    FrameLog(kRelease, __LINE__, "[Ravelbox] : CLineManager Release");
    StopOwnWorker();
    delete this;
    return 0;
}

CAsynTask* CLineManager::WipeDeletedRecord(CCallBack*) { return nullptr; }

CAsynTask* CLineManager::DeleteSeletedRecord(std::vector<CLineSmsThread*> threads, CCallBack* callback) {
    return DeleteSeletedRecordStub(std::move(threads), callback);
}
