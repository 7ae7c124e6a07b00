// The calendar manager: made by the device's getter, ended by the host with Release.
#pragma once

#include <string>
#include <vector>

#include "ravelbox/ICalendarManager.h"

class IDevice;
class ConfigureTool;
class CTaskWorker;

class CCalendarManager final : public ICalendarManager {
public:
    CCalendarManager(IDevice* device, ConfigureTool* registry, CTaskWorker* worker, std::string version);
    CCalendarManager(const CCalendarManager&) = delete;
    CCalendarManager& operator=(const CCalendarManager&) = delete;
    int Release() override;

    IDevice* device;
    ConfigureTool* registry;  // null: read only
    CTaskWorker* worker;      // the device's, or null
    std::vector<std::wstring> backupRoots;
    int iosMajor = 9;

private:
    ~CCalendarManager() = default;  // through Release only
};
