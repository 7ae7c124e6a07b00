// The photo manager: made by the device's getter, ended by the host with Release.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device/ManagerFrame.h"
#include "ravelbox/IPhotoManager.h"

class IDevice;
class CPhotoLibrary;

// Device and the load flags are the frame's; the manager keeps no backup roots and reads the backup
// folder at each load.
class CPhotoManager final : public IPhotoManager, public CManagerFrame {
public:
    CPhotoManager(IDevice* device, std::string version);
    CPhotoManager(const CPhotoManager&) = delete;
    CPhotoManager& operator=(const CPhotoManager&) = delete;

    ITask* CreateLoadTask() override;
    int GetCount() override;
    int GetPhotoLibrary(IPhotoLibrary** out, int index) override;
    int Release() override;
    int Reserved4() override { return 0; }
    int FreeBuffer(void* buffer, int32_t unused1, int32_t unused2, int32_t unused3) override;

    // Run by the load task only; no slot of the interface.
    int LoadPhoto();

    std::vector<CPhotoLibrary*> libraries;  // in the order made; the manager's

private:
    ~CPhotoManager() = default;  // through Release only
};
