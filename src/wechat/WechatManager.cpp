// The manager of one WeChat account.
#include "wechat/WechatManager.h"

#include "device/Ravelbox.h"

CWechatManager::CWechatManager(IDevice* device) : device(device) {
    if (CRavelbox* ravelbox = dynamic_cast<CRavelbox*>(device)) worker = ravelbox->GetOrMakeWorker();
}

int CWechatManager::Release() {
    delete this;
    return 0;
}
