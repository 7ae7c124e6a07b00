// The voice-memo manager: made by the device's getter, ended by the host with Release.
#pragma once

#include <string>
#include <vector>

#include "ravelbox/IVoiceMemoManager.h"

class IDevice;
class ConfigureTool;
class CTaskWorker;

class CVoiceMemoManager final : public IVoiceMemoManager {
public:
    CVoiceMemoManager(IDevice* device, ConfigureTool* registry, CTaskWorker* worker, std::string version);
    CVoiceMemoManager(const CVoiceMemoManager&) = delete;
    CVoiceMemoManager& operator=(const CVoiceMemoManager&) = delete;
    int Release() override;

    IDevice* device;
    ConfigureTool* registry;  // null: read only
    CTaskWorker* worker;      // the device's, or null
    std::vector<std::wstring> backupRoots;
    int iosMajor = 9;

private:
    ~CVoiceMemoManager() = default;  // through Release only
};
