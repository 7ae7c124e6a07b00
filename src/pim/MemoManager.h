// The notes manager: made by the device's getter, ended by the host with Release.
#pragma once

#include <string>
#include <vector>

#include "device/ManagerFrame.h"
#include "ravelbox/IMemoManager.h"

class IDevice;
class ConfigureTool;
class CTaskWorker;

// Device, registry, worker, backup roots, iOS major and the load flags are the frame's.
class CMemoManager final : public IMemoManager, public CManagerFrame {
public:
    CMemoManager(IDevice* device, ConfigureTool* registry, CTaskWorker* worker, std::string version);
    CMemoManager(const CMemoManager&) = delete;
    CMemoManager& operator=(const CMemoManager&) = delete;
    int Release() override;

private:
    ~CMemoManager() = default;  // through Release only
};
