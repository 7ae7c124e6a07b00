// The QQ manager: made by the device's getter, ended by the host with Release.
#pragma once

#include <string>
#include <vector>

#include "device/ManagerFrame.h"
#include "ravelbox/IQQManager.h"

class IDevice;
class ConfigureTool;

// Device, registry and the stop flag are the frame's; QQ keeps no backup roots of the frame's (it reads
// the backup folder at each load), no worker and no loaded-once flag.
class CQQManager final : public IQQManager, public CManagerFrame {
public:
    CQQManager(IDevice* device, ConfigureTool* registry);
    CQQManager(const CQQManager&) = delete;
    CQQManager& operator=(const CQQManager&) = delete;

    ITask* LoadQQData(int argument) override;
    std::vector<IAccount*>* GetAccountList() override { return &accounts; }
    int GetAccount(const std::string& uin, IAccount** out) override;
    void Release() override;
    int LoadQQRecord() override;

    std::vector<IAccount*> accounts;  // in the order made; each freed by its own Release
    std::wstring folder;              // the backup folder, read at each load
    int loadValue = 0;                // LoadQQData's argument; nothing reads it
    bool twoCharLayout = true;        // replaced by the file index's flag before paths are built

private:
    ~CQQManager() = default;  // through Release only
};
