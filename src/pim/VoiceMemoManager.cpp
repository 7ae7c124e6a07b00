// The voice-memo manager.
#include "pim/VoiceMemoManager.h"

CVoiceMemoManager::CVoiceMemoManager(IDevice* device, ConfigureTool* registry, CTaskWorker* worker, std::string version)
    : CManagerFrame(device, registry, worker, version) {}

int CVoiceMemoManager::Release() {
    StopOwnWorker();
    delete this;
    return 0;
}
