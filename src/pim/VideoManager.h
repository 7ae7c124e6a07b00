// The video manager: made by the device's getter, ended by the host with Release.
#pragma once

#include <string>
#include <vector>

#include "device/ManagerFrame.h"
#include "ravelbox/IVideoManager.h"

class IDevice;
class CVideoLibrary;

// Device and the load flags are the frame's; the manager keeps no backup roots and reads the backup
// folder at each load.
class CVideoManager final : public IVideoManager, public CManagerFrame {
public:
    explicit CVideoManager(IDevice* device);
    CVideoManager(const CVideoManager&) = delete;
    CVideoManager& operator=(const CVideoManager&) = delete;

    ITask* CreateLoadTask() override;
    int LoadVideo() override;
    int GetCount() override;
    CVideoLibrary* GetVideoLibByIndex(int index) override;
    int Release() override;

    std::vector<CVideoLibrary*> libraries;  // in the order made; the manager's

private:
    ~CVideoManager() = default;  // through Release only
};
