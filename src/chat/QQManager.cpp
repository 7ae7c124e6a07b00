// The QQ manager.
#include "chat/QQManager.h"

CQQManager::CQQManager(IDevice* device, ConfigureTool* registry)
    : device(device), registry(registry) {}

int CQQManager::Release() {
    delete this;
    return 0;
}
