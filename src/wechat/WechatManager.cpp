// The manager of one WeChat account.
#include "wechat/WechatManager.h"

#include "device/ManagerHost.h"

CWechatManager::CWechatManager(IDevice* device) : device(device), worker(DeviceWorkerMadeOnce(device)) {}

int CWechatManager::Release() {
    delete this;
    return 0;
}
