// The Kik manager: its slots, each answering as for a backup without Kik data until the readers and the
// erasing work are built on them.
#include "chat/KikManager.h"

namespace {

const char* const kSource = "KikManager";
const TaskTexts kLoadTask{{"CKikSmsLoadTask::Dowork", kSource},
                          "[Ravelbox] : KikSmsLoadTask dowork",
                          "[Ravelbox] : KikSmsLoadTask Stopwork"};
const LogPlace kRelease{"CKikManager::Release", kSource};
const LogPlace kDestructor{"CKikManager::~CKikManager", kSource};

}  // namespace

CKikManager::CKikManager(IDevice* device, ConfigureTool* registry, CTaskWorker* worker)
    : CManagerFrame(device, registry, worker, std::string()) {}

CKikManager::~CKikManager() {
    FrameLog(kDestructor, __LINE__, "[Ravelbox] : ~CKikManager ");
    FrameLog(kDestructor, __LINE__, "[Ravelbox] : ~CKikManager End");
}

// The task runs the load with 0.
ITask* CKikManager::CreateLoadTask(void*) {
    // Building the task loads nothing yet. With the nothrow new a failed allocation comes back as
    // null instead of an exception, so the caller has to check the result.
    return new (std::nothrow) CFrameArgLoadTask<CKikManager, &CKikManager::LoadSms>(this, kLoadTask, 0);
}

// The load that ran and read nothing.
int CKikManager::LoadSms(int) { return 0; }

int CKikManager::GetCount() { return 0; }

int CKikManager::GetSmsNum() { return 0; }

// Null for every index agrees with GetCount's 0: a loop up to the count never gets here.
IKikSmsThread* CKikManager::GetThreadByIndex(int) { return nullptr; }

int CKikManager::Release() {
    FrameLog(kRelease, __LINE__, "[Ravelbox] : CKikManager Release");
    // Has to come before the delete, because it works on this object. After the delete no member
    // may be touched, so the result is a plain literal.
    StopOwnWorker();
    delete this;
    return 0;
}

CAsynTask* CKikManager::WipeDeletedRecord(CCallBack*) { return nullptr; }

// The list arrives by value and is moved on, so only pointers change hands; the threads themselves
// are not copied.
CAsynTask* CKikManager::DeleteSeletedRecord(std::vector<CKikSmsThread*> threads, CCallBack* callback) {
    return DeleteSeletedRecordStub(std::move(threads), callback);
}

CAsynTask* CKikManager::DeleteSeletedSmsAttachment(std::vector<KikAttachment*> chosen, CCallBack* callback) {
    return DeleteSeletedRecordStub(std::move(chosen), callback);
}

// Failure is told twice: first as the failed code through the callback, then as -1 to the caller.
// The other two Work methods answer the same way.
int CKikManager::WipeDeletedRecordWork(CCallBack* callback) {
    ReportCode(callback, kKikCodes.failed);
    return -1;
}

int CKikManager::DeleteSeletedRecordWork(CCallBack* callback) {
    ReportCode(callback, kKikCodes.failed);
    return -1;
}

int CKikManager::DeleteSeletedAttachmentWork(CCallBack* callback) {
    ReportCode(callback, kKikCodes.failed);
    return -1;
}
