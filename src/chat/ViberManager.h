// The Viber manager: made by the device's getter, ended by the host with Release.
#pragma once

#include <string>
#include <vector>

#include "device/ManagerFrame.h"
#include "ravelbox/IViberManager.h"

class IDevice;
class ConfigureTool;
class CTaskWorker;

// Device, registry, worker, backup roots, iOS major and the load flags are the frame's.
class CViberManager final : public IViberManager, public CManagerFrame {
public:
    CViberManager(IDevice* device, ConfigureTool* registry, CTaskWorker* worker, std::string version);
    CViberManager(const CViberManager&) = delete;
    CViberManager& operator=(const CViberManager&) = delete;
    int Release() override;

private:
    ~CViberManager() = default;  // through Release only
};
