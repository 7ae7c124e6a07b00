// The Safari bookmarks manager: made by the device's getter, ended by the host with Release.
#pragma once

#include <string>
#include <vector>

#include "ravelbox/IBookMarkManager.h"

class IDevice;
class ConfigureTool;
class CTaskWorker;

class CBookMarkManager final : public IBookMarkManager {
public:
    CBookMarkManager(IDevice* device, ConfigureTool* registry, CTaskWorker* worker, std::string version);
    CBookMarkManager(const CBookMarkManager&) = delete;
    CBookMarkManager& operator=(const CBookMarkManager&) = delete;
    int Release() override;

    IDevice* device;
    ConfigureTool* registry;  // null: read only
    CTaskWorker* worker;      // the device's, or null
    std::vector<std::wstring> backupRoots;
    int iosMajor = 9;

private:
    ~CBookMarkManager() = default;  // through Release only
};
