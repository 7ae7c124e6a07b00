// The Viber manager: made by the device's getter, ended by the host with Release.
#pragma once

#include <string>
#include <vector>

#include "ravelbox/IViberManager.h"

class IDevice;
class ConfigureTool;
class CTaskWorker;

class CViberManager final : public IViberManager {
public:
    CViberManager(IDevice* device, ConfigureTool* registry, CTaskWorker* worker, std::string version);
    CViberManager(const CViberManager&) = delete;
    CViberManager& operator=(const CViberManager&) = delete;
    int Release() override;

    IDevice* device;
    ConfigureTool* registry;  // null: read only
    CTaskWorker* worker;      // the device's, or null
    std::vector<std::wstring> backupRoots;
    int iosMajor = 9;

private:
    ~CViberManager() = default;  // through Release only
};
