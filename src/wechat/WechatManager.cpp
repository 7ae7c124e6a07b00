// The manager of one WeChat account: its slots, each answering as for an account without
// conversations until the load and the erasing work are built on them.
#include "wechat/WechatManager.h"

#include "device/ManagerHost.h"

namespace {

const char* const kSource = "WechatManager";
const TaskTexts kLoadTask{{"CWechatLoadTask::Dowork", kSource},
                          "[Ravelbox] : CWechatLoadTask dowork",
                          "[Ravelbox] : CWechatLoadTask StopWork"};
const LogPlace kRelease{"CWechatManager::Release", kSource};
const LogPlace kDestructor{"CWechatManager::~CWechatManager", kSource};

}  // namespace

CWechatManager::CWechatManager(IDevice* device)
    : CManagerFrame(device, nullptr, DeviceWorkerMadeOnce(device), std::string(), FrameOrigin::Later) {}

CWechatManager::~CWechatManager() { FrameLog(kDestructor, __LINE__, "[Ravelbox] : ~CWechatManager End"); }

ITask* CWechatManager::CreateLoadTask(void*) {
    return new (std::nothrow) CFrameLoadTask<CWechatManager, &CWechatManager::LoadFromTask>(this, kLoadTask);
}

// The load that ran and read nothing.
int CWechatManager::LoadWechat(CCallBack*) { return 0; }

int CWechatManager::GetCount() { return 0; }

int CWechatManager::GetSmsNum() { return 0; }

IWechatThread* CWechatManager::GetThreadByIndex(int) { return nullptr; }

int CWechatManager::Release() {
    FrameLog(kRelease, __LINE__, "[Ravelbox] : CSmsManager Release");
    StopOwnWorker();
    delete this;
    return 0;
}

CAsynTask* CWechatManager::WipeDeletedRecord(CCallBack*) { return nullptr; }

CAsynTask* CWechatManager::DeleteSeletedRecord(std::vector<IWechatThread*> threads, CCallBack* callback) {
    return DeleteSeletedRecordStub(std::move(threads), callback);
}

CAsynTask* CWechatManager::DeleteSeletedSmsAttachment(std::vector<WechatMessage*> messages, CCallBack* callback) {
    return DeleteSeletedRecordStub(std::move(messages), callback);
}

// No conversation yet: every index is past the end.
int CWechatManager::ReleaseThread(unsigned int) { return -1; }
