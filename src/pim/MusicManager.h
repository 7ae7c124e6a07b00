// The music manager: made by the device's getter, ended by the host with Release.
#pragma once

#include <string>
#include <vector>

#include "device/ManagerFrame.h"
#include "ravelbox/IMusicManager.h"

class IDevice;
class CMusicLibrary;

// Device and the load flags are the frame's; the manager keeps no backup roots and reads the backup
// folder at each load.
class CMusicManager final : public IMusicManager, public CManagerFrame {
public:
    explicit CMusicManager(IDevice* device);
    CMusicManager(const CMusicManager&) = delete;
    CMusicManager& operator=(const CMusicManager&) = delete;

    ITask* CreateLoadTask() override;
    int LoadMusic() override;
    int GetCount() override;
    CMusicLibrary* GetMusicLibByIndex(int index) override;
    int Release() override;

    std::vector<CMusicLibrary*> libraries;  // in the order made; the manager's

private:
    ~CMusicManager() = default;  // through Release only
};
