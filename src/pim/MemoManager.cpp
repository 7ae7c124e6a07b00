// The notes manager: its slots, each answering as for a backup without notes until the readers and the
// erasing work are built on them.
#include "pim/MemoManager.h"

namespace {

const char* const kSource = "MemoManager";
const TaskTexts kLoadTask{{"CMemoLoadTask::Dowork", kSource},
                          "[Ravelbox] : CMemoLoadTask dowork",
                          "[Ravelbox] : CMemoLoadTask Stopwork"};
const LogPlace kRelease{"CMemoManager::Release", kSource};
const LogPlace kDestructor{"CMemoManager::~CMemoManager", kSource};

}  // namespace

CMemoManager::CMemoManager(IDevice* device, ConfigureTool* registry, CTaskWorker* worker, std::string version)
    : CManagerFrame(device, registry, worker, version) {}

CMemoManager::~CMemoManager() {
    FrameLog(kDestructor, __LINE__, "[Ravelbox] : ~CMemoManager ");
    FrameLog(kDestructor, __LINE__, "[Ravelbox] : ~CMemoManager End");
}

ITask* CMemoManager::CreateLoadTask() {
    return new (std::nothrow) CFrameLoadTask<CMemoManager, &CMemoManager::LoadMemo>(this, kLoadTask);
}

// The load that ran and read nothing.
int CMemoManager::LoadMemo() { return 0; }

int CMemoManager::GetMemosNum() { return 0; }

CMemo* CMemoManager::GetMemoByIndex(int) { return nullptr; }

int CMemoManager::Release() {
    FrameLog(kRelease, __LINE__, "[Ravelbox] : CMemoManager Release");
    StopOwnWorker();
    delete this;
    return 1;
}

CAsynTask* CMemoManager::WipeDeletedRecord(CCallBack*) { return nullptr; }

CAsynTask* CMemoManager::DeleteSeletedRecord(std::vector<CMemo*> notes, CCallBack* callback) {
    return DeleteSeletedRecordStub(std::move(notes), callback);
}

CAsynTask* CMemoManager::DeleteSeletedSmsAttachment(std::vector<CMemoAttachment*> attachments, CCallBack* callback) {
    return DeleteSeletedRecordStub(std::move(attachments), callback);
}

int CMemoManager::WipeDeletedRecordWork(CCallBack* callback) {
    ReportCode(callback, kNotesCodes.failed);
    return -1;
}

int CMemoManager::DeleteSeletedRecordWork(CCallBack* callback) {
    ReportCode(callback, kNotesCodes.failed);
    return -1;
}

int CMemoManager::DeleteSeletedAttachmentWork(CCallBack* callback) {
    ReportCode(callback, kNotesCodes.failed);
    return -1;
}
