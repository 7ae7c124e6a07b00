// The Safari history manager: made by the device's getter, ended by the host with Release.
#pragma once

#include <string>
#include <vector>

#include "ravelbox/ISarfarHistoryManager.h"

class IDevice;
class ConfigureTool;
class CTaskWorker;

class CSarfarHistoryManager final : public ISarfarHistoryManager {
public:
    CSarfarHistoryManager(IDevice* device, ConfigureTool* registry, CTaskWorker* worker, std::string version);
    CSarfarHistoryManager(const CSarfarHistoryManager&) = delete;
    CSarfarHistoryManager& operator=(const CSarfarHistoryManager&) = delete;
    int Release() override;

    IDevice* device;
    ConfigureTool* registry;  // null: read only
    CTaskWorker* worker;      // the device's, or null
    std::vector<std::wstring> backupRoots;
    int iosMajor = 9;

private:
    ~CSarfarHistoryManager() = default;  // through Release only
};
