// The Safari bookmarks manager.
#include "pim/BookMarkManager.h"

CBookMarkManager::CBookMarkManager(IDevice* device, ConfigureTool* registry, CTaskWorker* worker, std::string version)
    : CManagerFrame(device, registry, worker, version) {}

int CBookMarkManager::Release() {
    StopOwnWorker();
    delete this;
    return 0;
}
