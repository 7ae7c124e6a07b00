// The Kik manager.
#include "chat/KikManager.h"

#include "device/ManagerHost.h"

CKikManager::CKikManager(IDevice* device, ConfigureTool* registry, CTaskWorker* worker)
    : device(device), registry(registry), worker(worker) {
    ReadManagerOrigin(device, std::string(), backupRoots, nullptr);
}

int CKikManager::Release() {
    delete this;
    return 0;
}
