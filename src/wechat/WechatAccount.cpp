// The WeChat account finder.
#include "wechat/WechatAccount.h"

#include "Common/GeneralFunction.h"

CWechatAccount::CWechatAccount(IDevice* device, std::string folder, ConfigureTool* registry) {
    if (device) this->device = device;
    if (!folder.empty()) localFolder = AnsiToWide(folder);
    if (registry) this->registry = registry;
}

int CWechatAccount::Release() {
    delete this;
    return 0;
}
