// The notes manager.
#include "pim/MemoManager.h"

CMemoManager::CMemoManager(IDevice* device, ConfigureTool* registry, CTaskWorker* worker, std::string version)
    : CManagerFrame(device, registry, worker, version) {}

int CMemoManager::Release() {
    StopOwnWorker();
    delete this;
    return 0;
}
