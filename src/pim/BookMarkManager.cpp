// The Safari bookmarks manager.
#include "pim/BookMarkManager.h"

#include "device/ManagerHost.h"

CBookMarkManager::CBookMarkManager(IDevice* device, ConfigureTool* registry, CTaskWorker* worker, std::string version)
    : device(device), registry(registry), worker(worker) {
    ReadManagerOrigin(device, version, backupRoots, &iosMajor);
}

int CBookMarkManager::Release() {
    delete this;
    return 0;
}
