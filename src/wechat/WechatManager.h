// The manager of one WeChat account, made by the account finder while it loads. Its wipe and delete
// tasks run on the device's worker, which it makes (and leaves to the device) when there is none.
#pragma once

class IDevice;
class CTaskWorker;

class CWechatManager {
public:
    explicit CWechatManager(IDevice* device);
    CWechatManager(const CWechatManager&) = delete;
    CWechatManager& operator=(const CWechatManager&) = delete;
    int Release();

    IDevice* device;
    CTaskWorker* worker = nullptr;  // the device's; never stopped here

private:
    ~CWechatManager() = default;  // through Release only
};
