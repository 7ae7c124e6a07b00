// The LINE manager: made by the device's getter, ended by the host with Release.
#pragma once

#include <string>
#include <vector>

#include "device/ManagerFrame.h"
#include "ravelbox/ILineManager.h"

class IDevice;
class ConfigureTool;

// Device, registry, backup roots and the load flags are the frame's; the worker is the manager's own,
// made on its first erasing request (the device's is never handed over). LINE keeps no iOS major.
class CLineManager final : public ILineManager, public CManagerFrame {
public:
    CLineManager(IDevice* device, ConfigureTool* registry);
    CLineManager(const CLineManager&) = delete;
    CLineManager& operator=(const CLineManager&) = delete;

    ITask* CreateLoadTask(void* unused) override;
    int LoadSms(int callbackArgument) override;
    int GetCount() override;
    int GetSmsNum() override;
    ILineSmsThread* GetThreadByIndex(int index) override;
    int Release() override;
    int AddBackupFolder(std::wstring folder) override { return CManagerFrame::AddBackupFolder(std::move(folder)); }
    CAsynTask* WipeDeletedRecord(CCallBack* callback) override;
    CAsynTask* DeleteSeletedRecord(std::vector<CLineSmsThread*> threads, CCallBack* callback) override;

private:
    ~CLineManager();  // through Release only
};
