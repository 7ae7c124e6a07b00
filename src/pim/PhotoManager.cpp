// The photo manager.
#include "pim/PhotoManager.h"

CPhotoManager::CPhotoManager(IDevice* device, std::string)
    : device(device) {}

int CPhotoManager::Release() {
    delete this;
    return 0;
}
