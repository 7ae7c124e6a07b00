// The video manager: made by the device's getter, ended by the host with Release.
#pragma once

#include <string>
#include <vector>

#include "ravelbox/IVideoManager.h"

class IDevice;
class ConfigureTool;
class CTaskWorker;

class CVideoManager final : public IVideoManager {
public:
    CVideoManager(IDevice* device);
    CVideoManager(const CVideoManager&) = delete;
    CVideoManager& operator=(const CVideoManager&) = delete;
    int Release() override;

    IDevice* device;
    std::vector<void*> libraries;  // video libraries, formed when the manager loads
    bool loaded = false;
    bool stop = false;

private:
    ~CVideoManager() = default;  // through Release only
};
