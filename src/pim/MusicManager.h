// The music manager: made by the device's getter, ended by the host with Release.
#pragma once

#include <string>
#include <vector>

#include "ravelbox/IMusicManager.h"

class IDevice;
class ConfigureTool;
class CTaskWorker;

class CMusicManager final : public IMusicManager {
public:
    CMusicManager(IDevice* device);
    CMusicManager(const CMusicManager&) = delete;
    CMusicManager& operator=(const CMusicManager&) = delete;
    int Release() override;

    IDevice* device;
    std::vector<void*> libraries;  // music libraries, formed when the manager loads
    bool loaded = false;
    bool stop = false;

private:
    ~CMusicManager() = default;  // through Release only
};
