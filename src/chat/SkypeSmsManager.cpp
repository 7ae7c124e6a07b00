// The Skype manager.
#include "chat/SkypeSmsManager.h"

#include "device/ManagerHost.h"

CSkypeSmsManager::CSkypeSmsManager(IDevice* device)
    : device(device) {
    ReadManagerOrigin(device, std::string(), backupRoots, nullptr);
}

int CSkypeSmsManager::Release() {
    delete this;
    return 0;
}
