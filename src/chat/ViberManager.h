// The Viber manager: made by the device's getter, ended by the host with Release.
#pragma once

#include <string>
#include <vector>

#include "device/ManagerFrame.h"
#include "ravelbox/IViberManager.h"

class IDevice;
class ConfigureTool;
class CTaskWorker;

// Device, registry, worker, backup roots, iOS major and the load flags are the frame's.
class CViberManager final : public IViberManager, public CManagerFrame {
public:
    CViberManager(IDevice* device, ConfigureTool* registry, CTaskWorker* worker, std::string version);
    CViberManager(const CViberManager&) = delete;
    CViberManager& operator=(const CViberManager&) = delete;

    ITask* CreateLoadTask(void* unused) override;
    int LoadSms(CCallBack* callback) override;
    int GetCount() override;
    int GetSmsNum() override;
    IViberSmsThread* GetThreadByIndex(int index) override;
    int Release() override;
    int AddBackupFolder(std::wstring folder) override { return CManagerFrame::AddBackupFolder(std::move(folder)); }
    CAsynTask* DeleteSeletedRecordCopy(std::vector<CViberSmsThread*> threads, CCallBack* callback) override;
    CAsynTask* DeleteSeletedRecord(std::vector<CViberSmsThread*> threads, CCallBack* callback) override;

    // The load as the load task runs it: without a callback.
    int LoadFromTask() { return LoadSms(nullptr); }

private:
    ~CViberManager();  // through Release only
};
