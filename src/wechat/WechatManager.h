// The manager of one WeChat account, made by the account finder while it loads. Its wipe and delete
// tasks run on the device's worker, which it makes (and leaves to the device) when there is none.
#pragma once

#include <vector>

#include "device/ManagerFrame.h"
#include "ravelbox/IWechatManager.h"

class IDevice;

// Device, registry, worker and the load flags are the frame's; the account hands the manager its
// folders, so the frame takes no backup root from the host.
class CWechatManager final : public IWechatManager, public CManagerFrame {
public:
    explicit CWechatManager(IDevice* device);
    CWechatManager(const CWechatManager&) = delete;
    CWechatManager& operator=(const CWechatManager&) = delete;

    ITask* CreateLoadTask(void* unused) override;
    int LoadWechat(CCallBack* callback) override;
    int GetCount() override;
    int GetSmsNum() override;
    IWechatThread* GetThreadByIndex(int index) override;
    int Release() override;
    CAsynTask* WipeDeletedRecord(CCallBack* callback) override;
    CAsynTask* DeleteSeletedRecord(std::vector<IWechatThread*> threads, CCallBack* callback) override;
    CAsynTask* DeleteSeletedSmsAttachment(std::vector<WechatMessage*> messages, CCallBack* callback) override;
    int ReleaseThread(unsigned int index) override;

    // The load as the load task runs it: without a callback.
    int LoadFromTask() { return LoadWechat(nullptr); }

private:
    ~CWechatManager();  // through Release only
};
