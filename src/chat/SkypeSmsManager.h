// The Skype manager: made by the device's getter, ended by the host with Release.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device/ManagerFrame.h"
#include "ravelbox/ISkypeSmsManager.h"

class IDevice;

// Device, backup roots and the load flags are the frame's; Skype has no registry, no worker and no iOS
// major (the frame's stay unused).
class CSkypeSmsManager final : public ISkypeSmsManager, public CManagerFrame {
public:
    explicit CSkypeSmsManager(IDevice* device);
    CSkypeSmsManager(const CSkypeSmsManager&) = delete;
    CSkypeSmsManager& operator=(const CSkypeSmsManager&) = delete;

    ITask* CreateLoadTask(void* unused) override;
    int LoadSkypeSms(CCallBack* callback) override;
    int GetCount() override;
    int GetSmsNum() override;
    ISkypeSmsThread* GetThreadByIndex(int index) override;
    int Release() override;
    int AddBackupFolder(std::wstring folder) override { return CManagerFrame::AddBackupFolder(std::move(folder)); }
    int WipeDeletedRecord() override;
    int FreeBuffer(void* buffer, int32_t unused1, int32_t unused2, int32_t unused3) override;

    // The load as the load task runs it: without a callback.
    int LoadFromTask() { return LoadSkypeSms(nullptr); }

private:
    ~CSkypeSmsManager();  // through Release only
};
