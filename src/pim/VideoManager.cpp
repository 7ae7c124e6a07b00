// The video manager.
#include "pim/VideoManager.h"

CVideoManager::CVideoManager(IDevice* device)
    : device(device) {}

int CVideoManager::Release() {
    delete this;
    return 0;
}
