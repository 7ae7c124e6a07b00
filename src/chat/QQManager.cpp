// The QQ manager: its slots, each answering as for a backup without QQ data until the discovery and
// the accounts are built on them.
#include "chat/QQManager.h"

namespace {

const char* const kSource = "QQManager";
const TaskTexts kScanTask{{"ScanTask::Dowork", kSource}, "[Ravelbox] : ScanTask Dowork",
                          "[Ravelbox] : CQQScanTask Stopwork"};
const LogPlace kRelease{"CQQManager::Release", kSource};
const int kNoOutPointer = 30;

}  // namespace

CQQManager::CQQManager(IDevice* device, ConfigureTool* registry)
    : CManagerFrame(device, registry, nullptr, std::string(), FrameOrigin::Later) {}

ITask* CQQManager::LoadQQData(int argument) {
    loadValue = argument;
    stop = false;
    return new (std::nothrow) CFrameLoadTask<CQQManager, &CQQManager::LoadQQRecord>(this, kScanTask);
}

int CQQManager::GetAccount(const std::string&, IAccount** out) { return out ? 0 : kNoOutPointer; }

// The load that ran and found nothing.
int CQQManager::LoadQQRecord() { return 0; }

void CQQManager::Release() {
    FrameLog(kRelease, __LINE__, "[Ravelbox] : CQQManager Release");
    StopOwnWorker();
    delete this;
}
