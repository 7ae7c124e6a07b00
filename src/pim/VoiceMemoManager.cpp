// The voice-memo manager: its slots, each answering as for a backup without recordings until the
// readers and the wipe are built on them.
#include "pim/VoiceMemoManager.h"

namespace {

const char* const kSource = "VoiceMemoManager";
const TaskTexts kLoadTask{{"CVoiceMemoLoadTask::Dowork", kSource},
                          "[Ravelbox] : CVoiceMemoLoadTask dowork",
                          "[Ravelbox] : CVoiceMemoLoadTask Stopwork"};
const LogPlace kRelease{"CVoiceMemoManager::Release", kSource};
const LogPlace kDestructor{"CVoiceMemoManager::~CVoiceMemoManager", kSource};

}  // namespace

CVoiceMemoManager::CVoiceMemoManager(IDevice* device, ConfigureTool* registry, CTaskWorker* worker, std::string version)
    : CManagerFrame(device, registry, worker, version) {}

CVoiceMemoManager::~CVoiceMemoManager() {
    FrameLog(kDestructor, __LINE__, "[Ravelbox] : ~CVoiceMemoManager ");
    FrameLog(kDestructor, __LINE__, "[Ravelbox] : ~CVoiceMemoManager End");
}

ITask* CVoiceMemoManager::CreateLoadTask() {
    return new (std::nothrow) CFrameLoadTask<CVoiceMemoManager, &CVoiceMemoManager::LoadVoiceMemo>(this, kLoadTask);
}

// The load that ran and read nothing.
int CVoiceMemoManager::LoadVoiceMemo() { return 1; }

int CVoiceMemoManager::GetCount() { return 0; }

CVoiceMemo* CVoiceMemoManager::GetVoiceMemoByIndex(int) { return nullptr; }

int CVoiceMemoManager::Release() {
    FrameLog(kRelease, __LINE__, "[Ravelbox] : CMemoManager Release");
    StopOwnWorker();
    delete this;
    return 1;
}

CAsynTask* CVoiceMemoManager::WipeDeletedRecord(CCallBack*) { return nullptr; }

CAsynTask* CVoiceMemoManager::DeleteSeletedRecord(std::vector<CVoiceMemo*> records, CCallBack* callback) {
    return DeleteSeletedRecordStub(std::move(records), callback);
}

int CVoiceMemoManager::WipeDeletedRecordWork(CCallBack* callback) {
    ReportCode(callback, kVoiceMemoCodes.failed);
    return -1;
}
