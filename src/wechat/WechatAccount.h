// The WeChat account finder handed to the host: it finds the backup's WeChat accounts when it loads
// and makes one CWechatManager per account.
#pragma once

#include <atomic>
#include <string>

#include "ravelbox/IWechatAccount.h"

class IDevice;
class ConfigureTool;

// No frame manager: the account holds no records of its own, only the managers it makes.
class CWechatAccount final : public IWechatAccount {
public:
    // An empty folder means the accounts are searched in the device's backup.
    CWechatAccount(IDevice* device, std::string localFolder, ConfigureTool* registry);
    CWechatAccount(const CWechatAccount&) = delete;
    CWechatAccount& operator=(const CWechatAccount&) = delete;

    ITask* LoadWechatAccountData(void* unused) override;
    int LoadWechatAccount(CCallBack* callback) override;
    int GetCount() override;
    IWechatManager* GetManagerByIndex(int index) override;
    int Release() override;
    int SetSecondBackupFolder(std::wstring folder) override;
    int GetLanguage() override { return language; }

    IDevice* device = nullptr;
    std::wstring localFolder;
    std::wstring secondFolder;
    ConfigureTool* registry = nullptr;  // null: read only
    std::atomic<bool> stopRequested{false};  // set by the load task's StopWork from another thread
    int language = 2;

private:
    ~CWechatAccount() = default;  // through Release only
};
