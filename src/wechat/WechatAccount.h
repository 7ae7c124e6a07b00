// The WeChat account finder handed to the host: it finds the backup's WeChat accounts when it loads
// and makes one CWechatManager per account.
#pragma once

#include <string>

#include "ravelbox/IWechatAccount.h"

class IDevice;
class ConfigureTool;

class CWechatAccount final : public IWechatAccount {
public:
    // An empty folder means the accounts are searched in the device's backup.
    CWechatAccount(IDevice* device, std::string localFolder, ConfigureTool* registry);
    CWechatAccount(const CWechatAccount&) = delete;
    CWechatAccount& operator=(const CWechatAccount&) = delete;
    int Release() override;

    IDevice* device = nullptr;
    std::wstring localFolder;
    ConfigureTool* registry = nullptr;  // null: read only
    int language = 2;

private:
    ~CWechatAccount() = default;  // through Release only
};
