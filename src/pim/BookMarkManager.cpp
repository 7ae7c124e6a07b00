// The Safari bookmarks manager: its slots, each answering as for a backup without bookmarks until the
// readers and the wipe are built on them.
#include "pim/BookMarkManager.h"

namespace {

const char* const kSource = "BookMarkManager";
const TaskTexts kLoadTask{{"CBookMarkLoadTask::Dowork", kSource},
                          "[Ravelbox] : CBookMarkLoadTask dowork",
                          "[Ravelbox] : CBookMarkLoadTask Stopwork"};
const CManagerFrame::LoadTexts kLoad{{"CBookMarkManager::LoadBookMark", kSource},
                                     "[Ravelbox] : CBookMarkManager load memo",
                                     "[Ravelbox] : CBookMarkoManager load memo end"};
const LogPlace kRelease{"CBookMarkManager::Release", kSource};
const LogPlace kDestructor{"CBookMarkManager::~CBookMarkManager", kSource};

}  // namespace

CBookMarkManager::CBookMarkManager(IDevice* device, ConfigureTool* registry, CTaskWorker* worker, std::string version)
    : CManagerFrame(device, registry, worker, version) {}

CBookMarkManager::~CBookMarkManager() {
    FrameLog(kDestructor, __LINE__, "[Ravelbox] : ~CMemoManager ");
    FrameLog(kDestructor, __LINE__, "[Ravelbox] : ~CMemoManager End");
}

ITask* CBookMarkManager::CreateLoadTask(void*) {
    return new (std::nothrow) CFrameLoadTask<CBookMarkManager, &CBookMarkManager::LoadBookMark>(this, kLoadTask);
}

int CBookMarkManager::LoadBookMark() { return RunLoad(kLoad, [](const std::wstring&, bool) {}); }

int CBookMarkManager::GetCount() { return 0; }

CBookMark* CBookMarkManager::GetBookMarkByIndex(int) { return nullptr; }

int CBookMarkManager::Release() {
    FrameLog(kRelease, __LINE__, "[Ravelbox] : CBookMarkManager Release");
    StopOwnWorker();
    delete this;
    return 1;
}

CAsynTask* CBookMarkManager::WipeDeletedRecord(CCallBack*) { return nullptr; }

CAsynTask* CBookMarkManager::DeleteSeletedRecord(std::vector<CBookMark*> records, CCallBack* callback) {
    return DeleteSeletedRecordStub(std::move(records), callback);
}

int CBookMarkManager::WipeDeletedRecordWork(CCallBack* callback) {
    ReportCode(callback, kBookMarkCodes.failed);
    return -1;
}
