// The Viber manager.
#include "chat/ViberManager.h"

CViberManager::CViberManager(IDevice* device, ConfigureTool* registry, CTaskWorker* worker, std::string version)
    : CManagerFrame(device, registry, worker, version) {}

int CViberManager::Release() {
    StopOwnWorker();
    delete this;
    return 0;
}
