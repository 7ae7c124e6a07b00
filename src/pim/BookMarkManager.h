// The Safari bookmarks manager: made by the device's getter, ended by the host with Release.
#pragma once

#include <string>
#include <vector>

#include "device/ManagerFrame.h"
#include "ravelbox/IBookMarkManager.h"

class IDevice;
class ConfigureTool;
class CTaskWorker;

// Device, registry, worker, backup roots, iOS major and the load flags are the frame's.
class CBookMarkManager final : public IBookMarkManager, public CManagerFrame {
public:
    CBookMarkManager(IDevice* device, ConfigureTool* registry, CTaskWorker* worker, std::string version);
    CBookMarkManager(const CBookMarkManager&) = delete;
    CBookMarkManager& operator=(const CBookMarkManager&) = delete;
    int Release() override;

private:
    ~CBookMarkManager() = default;  // through Release only
};
