// The WhatsApp manager: made by the device's getter, ended by the host with Release.
#pragma once

#include <string>
#include <vector>

#include "ravelbox/IWhatsAppManager.h"

class IDevice;
class ConfigureTool;
class CTaskWorker;

class CWhatsAppManager final : public IWhatsAppManager {
public:
    CWhatsAppManager(IDevice* device, CTaskWorker* worker, std::string version, ConfigureTool* registry);
    CWhatsAppManager(const CWhatsAppManager&) = delete;
    CWhatsAppManager& operator=(const CWhatsAppManager&) = delete;
    int Release() override;

    IDevice* device;
    ConfigureTool* registry;  // null: read only
    CTaskWorker* worker;      // the device's, or null
    std::vector<std::wstring> backupRoots;
    int iosMajor = 9;

private:
    ~CWhatsAppManager() = default;  // through Release only
};
