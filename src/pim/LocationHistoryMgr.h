// The location-history manager: made by the device's getter, ended by the host with Release.
#pragma once

#include <string>
#include <vector>

#include "device/ManagerFrame.h"
#include "ravelbox/ILocationHistoryMgr.h"

class IDevice;
class ConfigureTool;

// Device, registry (kept, unused), backup roots, iOS major and the load flags are the frame's; the first
// root and the iOS major are taken at the first load, not at construction.
class CLocationHistoryMgr final : public ILocationHistoryMgr, public CManagerFrame {
public:
    CLocationHistoryMgr(IDevice* device, ConfigureTool* registry, std::string version);
    CLocationHistoryMgr(const CLocationHistoryMgr&) = delete;
    CLocationHistoryMgr& operator=(const CLocationHistoryMgr&) = delete;

    ITask* CreateLoadTask(int argument) override;
    int Reserved1(std::string) override { return 0; }
    int GetCount() override;
    CLocationPoint* GetLocationByIndex(int index) override;
    int Release() override;
    int LoadLocationHistory(int unused) override;

private:
    ~CLocationHistoryMgr() = default;  // through Release only
};
