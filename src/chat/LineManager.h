// The LINE manager: made by the device's getter, ended by the host with Release.
#pragma once

#include <string>
#include <vector>

#include "ravelbox/ILineManager.h"

class IDevice;
class ConfigureTool;
class CTaskWorker;

class CLineManager final : public ILineManager {
public:
    CLineManager(IDevice* device, ConfigureTool* registry);
    CLineManager(const CLineManager&) = delete;
    CLineManager& operator=(const CLineManager&) = delete;
    int Release() override;

    IDevice* device;
    ConfigureTool* registry;  // null: read only
    std::vector<std::wstring> backupRoots;

private:
    ~CLineManager() = default;  // through Release only
};
