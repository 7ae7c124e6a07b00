// The QQ manager: made by the device's getter, ended by the host with Release.
#pragma once

#include <string>
#include <vector>

#include "ravelbox/IQQManager.h"

class IDevice;
class ConfigureTool;
class CTaskWorker;

class CQQManager final : public IQQManager {
public:
    CQQManager(IDevice* device, ConfigureTool* registry);
    CQQManager(const CQQManager&) = delete;
    CQQManager& operator=(const CQQManager&) = delete;
    int Release() override;

    std::vector<void*> accounts;
    std::wstring folder;
    IDevice* device;
    ConfigureTool* registry;  // null: read only
    int loadValue = 0;        // stored by the load
    int reserved = 0;
    bool twoCharLayout = true;  // replaced by the file index's flag before paths are built

private:
    ~CQQManager() = default;  // through Release only
};
