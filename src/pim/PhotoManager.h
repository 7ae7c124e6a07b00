// The photo manager: made by the device's getter, ended by the host with Release.
#pragma once

#include <string>
#include <vector>

#include "ravelbox/IPhotoManager.h"

class IDevice;
class ConfigureTool;
class CTaskWorker;

class CPhotoManager final : public IPhotoManager {
public:
    CPhotoManager(IDevice* device, std::string version);
    CPhotoManager(const CPhotoManager&) = delete;
    CPhotoManager& operator=(const CPhotoManager&) = delete;
    int Release() override;

    IDevice* device;  // the host and the file index are read when the photos load

private:
    ~CPhotoManager() = default;  // through Release only
};
