// The Safari history manager.
#include "pim/SarfarHistoryManager.h"

#include "device/ManagerHost.h"

CSarfarHistoryManager::CSarfarHistoryManager(IDevice* device, ConfigureTool* registry, CTaskWorker* worker, std::string version)
    : device(device), registry(registry), worker(worker) {
    ReadManagerOrigin(device, version, backupRoots, &iosMajor);
}

int CSarfarHistoryManager::Release() {
    delete this;
    return 0;
}
