// The WhatsApp manager.
#include "chat/WhatsAppManager.h"

#include "device/ManagerHost.h"

CWhatsAppManager::CWhatsAppManager(IDevice* device, CTaskWorker* worker, std::string version, ConfigureTool* registry)
    : device(device), registry(registry), worker(worker) {
    ReadManagerOrigin(device, version, backupRoots, &iosMajor);
}

int CWhatsAppManager::Release() {
    delete this;
    return 0;
}
