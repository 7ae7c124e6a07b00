// The Safari history manager: made by the device's getter, ended by the host with Release.
#pragma once

#include <string>
#include <vector>

#include "device/ManagerFrame.h"
#include "ravelbox/ISarfarHistoryManager.h"

class IDevice;
class ConfigureTool;
class CTaskWorker;

// Device, registry, worker, backup roots, iOS major and the load flags are the frame's.
class CSarfarHistoryManager final : public ISarfarHistoryManager, public CManagerFrame {
public:
    CSarfarHistoryManager(IDevice* device, ConfigureTool* registry, CTaskWorker* worker, std::string version);
    CSarfarHistoryManager(const CSarfarHistoryManager&) = delete;
    CSarfarHistoryManager& operator=(const CSarfarHistoryManager&) = delete;
    int Release() override;

private:
    ~CSarfarHistoryManager() = default;  // through Release only
};
