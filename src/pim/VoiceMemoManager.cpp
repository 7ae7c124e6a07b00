// The voice-memo manager.
#include "pim/VoiceMemoManager.h"

#include "device/ManagerHost.h"

CVoiceMemoManager::CVoiceMemoManager(IDevice* device, ConfigureTool* registry, CTaskWorker* worker, std::string version)
    : device(device), registry(registry), worker(worker) {
    ReadManagerOrigin(device, version, backupRoots, &iosMajor);
}

int CVoiceMemoManager::Release() {
    delete this;
    return 0;
}
