// The Viber manager.
#include "chat/ViberManager.h"

#include "device/ManagerHost.h"

CViberManager::CViberManager(IDevice* device, ConfigureTool* registry, CTaskWorker* worker, std::string version)
    : device(device), registry(registry), worker(worker) {
    ReadManagerOrigin(device, version, backupRoots, &iosMajor);
}

int CViberManager::Release() {
    delete this;
    return 0;
}
