// The WhatsApp manager: made by the device's getter, ended by the host with Release.
#pragma once

#include <string>
#include <vector>

#include "device/ManagerFrame.h"
#include "ravelbox/IWhatsAppManager.h"

class IDevice;
class ConfigureTool;
class CTaskWorker;

// Device, registry, worker, backup roots, iOS major and the load flags are the frame's.
class CWhatsAppManager final : public IWhatsAppManager, public CManagerFrame {
public:
    CWhatsAppManager(IDevice* device, CTaskWorker* worker, std::string version, ConfigureTool* registry);
    CWhatsAppManager(const CWhatsAppManager&) = delete;
    CWhatsAppManager& operator=(const CWhatsAppManager&) = delete;
    int Release() override;

private:
    ~CWhatsAppManager() = default;  // through Release only
};
