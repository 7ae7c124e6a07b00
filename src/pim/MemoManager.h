// The notes manager: made by the device's getter, ended by the host with Release.
#pragma once

#include <string>
#include <vector>

#include "ravelbox/IMemoManager.h"

class IDevice;
class ConfigureTool;
class CTaskWorker;

class CMemoManager final : public IMemoManager {
public:
    CMemoManager(IDevice* device, ConfigureTool* registry, CTaskWorker* worker, std::string version);
    CMemoManager(const CMemoManager&) = delete;
    CMemoManager& operator=(const CMemoManager&) = delete;
    int Release() override;

    IDevice* device;
    ConfigureTool* registry;  // null: read only
    CTaskWorker* worker;      // the device's, or null
    std::vector<std::wstring> backupRoots;
    int iosMajor = 9;

private:
    ~CMemoManager() = default;  // through Release only
};
