// The location-history manager: made by the device's getter, ended by the host with Release.
#pragma once

#include <string>
#include <vector>

#include "ravelbox/ILocationHistoryMgr.h"

class IDevice;
class ConfigureTool;
class CTaskWorker;

class CLocationHistoryMgr final : public ILocationHistoryMgr {
public:
    CLocationHistoryMgr(IDevice* device, ConfigureTool* registry, std::string version);
    CLocationHistoryMgr(const CLocationHistoryMgr&) = delete;
    CLocationHistoryMgr& operator=(const CLocationHistoryMgr&) = delete;
    int Release() override;

    IDevice* device;          // the host is read when the history loads
    ConfigureTool* registry;  // null: read only

private:
    ~CLocationHistoryMgr() = default;  // through Release only
};
