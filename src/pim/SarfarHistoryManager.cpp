// The Safari history manager.
#include "pim/SarfarHistoryManager.h"

CSarfarHistoryManager::CSarfarHistoryManager(IDevice* device, ConfigureTool* registry, CTaskWorker* worker, std::string version)
    : CManagerFrame(device, registry, worker, version) {}

int CSarfarHistoryManager::Release() {
    StopOwnWorker();
    delete this;
    return 0;
}
