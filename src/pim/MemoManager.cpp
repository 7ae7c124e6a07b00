// The notes manager.
#include "pim/MemoManager.h"

#include "device/ManagerHost.h"

CMemoManager::CMemoManager(IDevice* device, ConfigureTool* registry, CTaskWorker* worker, std::string version)
    : device(device), registry(registry), worker(worker) {
    ReadManagerOrigin(device, version, backupRoots, &iosMajor);
}

int CMemoManager::Release() {
    delete this;
    return 0;
}
