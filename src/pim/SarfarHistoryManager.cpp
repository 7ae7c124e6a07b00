// The Safari history manager: its slots, each answering as for a backup without history until the
// readers and the erasing work are built on them.
#include "pim/SarfarHistoryManager.h"

namespace {

const char* const kSource = "SarfarHistoryManager";
const TaskTexts kLoadTask{{"CSarfarHistoryLoadTask::Dowork", kSource},
                          "[Ravelbox] : CSarfarHistoryLoadTask dowork",
                          "[Ravelbox] : CSarfarHistoryLoadTask Stopwork"};
const CManagerFrame::LoadTexts kLoad{{"CSarfarHistoryManager::LoadSarfarHistory", kSource},
                                     "[Ravelbox] : CSarfarHistoryManager load memo",
                                     "[Ravelbox] : CSarfarHistoryoManager load memo end"};
const LogPlace kRelease{"CSarfarHistoryManager::Release", kSource};
const LogPlace kDestructor{"CSarfarHistoryManager::~CSarfarHistoryManager", kSource};

}  // namespace

CSarfarHistoryManager::CSarfarHistoryManager(IDevice* device, ConfigureTool* registry, CTaskWorker* worker,
                                             std::string version)
    : CManagerFrame(device, registry, worker, version) {}

CSarfarHistoryManager::~CSarfarHistoryManager() {
    FrameLog(kDestructor, __LINE__, "[Ravelbox] : ~CSarfarHistoryManager ");
    FrameLog(kDestructor, __LINE__, "[Ravelbox] : ~CMemoManager End");
}

ITask* CSarfarHistoryManager::CreateLoadTask() {
    return new (std::nothrow)
        CFrameLoadTask<CSarfarHistoryManager, &CSarfarHistoryManager::LoadSarfarHistory>(this, kLoadTask);
}

int CSarfarHistoryManager::LoadSarfarHistory() { return RunLoad(kLoad, [](const std::wstring&, bool) {}); }

int CSarfarHistoryManager::GetCount() { return 0; }

CSarfarHistory* CSarfarHistoryManager::GetSarfarHistoryByIndex(int) { return nullptr; }

int CSarfarHistoryManager::Release() {
    FrameLog(kRelease, __LINE__, "[Ravelbox] : CSarfarHistoryManager Release");
    StopOwnWorker();
    delete this;
    return 1;
}

CAsynTask* CSarfarHistoryManager::WipeDeletedRecord(CCallBack*) { return nullptr; }

CAsynTask* CSarfarHistoryManager::DeleteSeletedRecord(std::vector<CSarfarHistory*> records, CCallBack* callback) {
    return DeleteSeletedRecordStub(std::move(records), callback);
}

int CSarfarHistoryManager::WipeDeletedRecordWork(CCallBack* callback) {
    ReportCode(callback, kSarfarHistoryCodes.failed);
    return -1;
}

int CSarfarHistoryManager::DeleteSeletedRecordWork(CCallBack* callback) {
    ReportCode(callback, kSarfarHistoryCodes.failed);
    return -1;
}
