// The Skype manager: made by the device's getter, ended by the host with Release.
#pragma once

#include <string>
#include <vector>

#include "ravelbox/ISkypeSmsManager.h"

class IDevice;
class ConfigureTool;
class CTaskWorker;

class CSkypeSmsManager final : public ISkypeSmsManager {
public:
    CSkypeSmsManager(IDevice* device);
    CSkypeSmsManager(const CSkypeSmsManager&) = delete;
    CSkypeSmsManager& operator=(const CSkypeSmsManager&) = delete;
    int Release() override;

    IDevice* device;
    std::vector<std::wstring> backupRoots;

private:
    ~CSkypeSmsManager() = default;  // through Release only
};
