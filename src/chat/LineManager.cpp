// The LINE manager.
#include "chat/LineManager.h"

#include "device/ManagerHost.h"

CLineManager::CLineManager(IDevice* device, ConfigureTool* registry)
    : device(device), registry(registry) {
    ReadManagerOrigin(device, std::string(), backupRoots, nullptr);
}

int CLineManager::Release() {
    delete this;
    return 0;
}
