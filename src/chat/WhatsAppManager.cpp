// The WhatsApp manager.
#include "chat/WhatsAppManager.h"

CWhatsAppManager::CWhatsAppManager(IDevice* device, CTaskWorker* worker, std::string version, ConfigureTool* registry)
    : CManagerFrame(device, registry, worker, version) {}

int CWhatsAppManager::Release() {
    StopOwnWorker();
    delete this;
    return 0;
}
