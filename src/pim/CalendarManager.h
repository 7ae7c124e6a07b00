// The calendar manager: made by the device's getter, ended by the host with Release.
#pragma once

#include <string>
#include <vector>

#include "device/ManagerFrame.h"
#include "ravelbox/ICalendarManager.h"

class IDevice;
class ConfigureTool;
class CTaskWorker;

// Device, registry, worker, backup roots, iOS major and the load flags are the frame's.
class CCalendarManager final : public ICalendarManager, public CManagerFrame {
public:
    CCalendarManager(IDevice* device, ConfigureTool* registry, CTaskWorker* worker, std::string version);
    CCalendarManager(const CCalendarManager&) = delete;
    CCalendarManager& operator=(const CCalendarManager&) = delete;
    int Release() override;

private:
    ~CCalendarManager() = default;  // through Release only
};
