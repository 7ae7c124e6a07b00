// The WeChat account finder: its slots, each answering as for a backup without WeChat accounts until
// the account search is built on them.
#include "wechat/WechatAccount.h"

#include <new>

#include "Common/GeneralFunction.h"
#include "device/ManagerFrame.h"
#include "ravelbox/ITask.h"

namespace {

const char* const kSource = "WechatAccount";
const LogPlace kTaskPlace{"CWechatAccountLoadTask::Dowork", kSource};
const LogPlace kRelease{"CWechatAccount::Release", kSource};

// The account's load task: the account is no frame manager, so its stop flag is its own.
class CWechatAccountLoadTask : public ITask {
public:
    explicit CWechatAccountLoadTask(CWechatAccount* account) : account_(account) {}
    int Dowork() override {
        if (!account_) return 0;
        FrameLog(kTaskPlace, __LINE__, "[Ravelbox] : WechatAccountLoadTask dowork");
        account_->stopRequested = false;
        account_->LoadWechatAccount(nullptr);
        return 0;
    }
    void StopWork() override {
        if (!account_) return;
        FrameLog(kTaskPlace, __LINE__, "[Ravelbox] : WechatAccountLoadTask Stopwork");
        account_->stopRequested = true;
    }

private:
    CWechatAccount* account_;
};

}  // namespace

CWechatAccount::CWechatAccount(IDevice* device, std::string folder, ConfigureTool* registry) {
    if (device) this->device = device;
    if (!folder.empty()) localFolder = AnsiToWide(folder);
    if (registry) this->registry = registry;
}

ITask* CWechatAccount::LoadWechatAccountData(void*) { return new (std::nothrow) CWechatAccountLoadTask(this); }

// The search that ran and found no account.
int CWechatAccount::LoadWechatAccount(CCallBack*) { return 0; }

int CWechatAccount::GetCount() { return 0; }

IWechatManager* CWechatAccount::GetManagerByIndex(int) { return nullptr; }

int CWechatAccount::Release() {
    FrameLog(kRelease, __LINE__, "[Ravelbox] : WechatAccount Release");
    delete this;
    return 0;
}

int CWechatAccount::SetSecondBackupFolder(std::wstring folder) {
    secondFolder = std::move(folder);
    return 0;
}
