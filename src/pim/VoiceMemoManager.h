// The voice-memo manager: made by the device's getter, ended by the host with Release.
#pragma once

#include <string>
#include <vector>

#include "device/ManagerFrame.h"
#include "ravelbox/IVoiceMemoManager.h"

class IDevice;
class ConfigureTool;
class CTaskWorker;

// Device, registry, worker, backup roots, iOS major and the load flags are the frame's.
class CVoiceMemoManager final : public IVoiceMemoManager, public CManagerFrame {
public:
    CVoiceMemoManager(IDevice* device, ConfigureTool* registry, CTaskWorker* worker, std::string version);
    CVoiceMemoManager(const CVoiceMemoManager&) = delete;
    CVoiceMemoManager& operator=(const CVoiceMemoManager&) = delete;
    int Release() override;

private:
    ~CVoiceMemoManager() = default;  // through Release only
};
