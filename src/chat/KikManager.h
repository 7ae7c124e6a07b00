// The Kik manager: made by the device's getter, ended by the host with Release.
#pragma once

#include <string>
#include <vector>

#include "ravelbox/IKikManager.h"

class IDevice;
class ConfigureTool;
class CTaskWorker;

class CKikManager final : public IKikManager {
public:
    CKikManager(IDevice* device, ConfigureTool* registry, CTaskWorker* worker);
    CKikManager(const CKikManager&) = delete;
    CKikManager& operator=(const CKikManager&) = delete;
    int Release() override;

    IDevice* device;
    ConfigureTool* registry;  // null: read only
    CTaskWorker* worker;      // the device's, or null
    std::vector<std::wstring> backupRoots;

private:
    ~CKikManager() = default;  // through Release only
};
