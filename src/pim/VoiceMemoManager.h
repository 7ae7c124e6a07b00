// The voice-memo manager: made by the device's getter, ended by the host with Release.
#pragma once

#include <string>
#include <vector>

#include "device/ManagerFrame.h"
#include "ravelbox/IVoiceMemoManager.h"

class IDevice;
class ConfigureTool;
class CTaskWorker;

// Device, registry, worker, backup roots, iOS major and the load flags are the frame's.
class CVoiceMemoManager final : public IVoiceMemoManager, public CManagerFrame {
public:
    CVoiceMemoManager(IDevice* device, ConfigureTool* registry, CTaskWorker* worker, std::string version);
    CVoiceMemoManager(const CVoiceMemoManager&) = delete;
    CVoiceMemoManager& operator=(const CVoiceMemoManager&) = delete;

    ITask* CreateLoadTask() override;
    int LoadVoiceMemo() override;
    int GetCount() override;
    CVoiceMemo* GetVoiceMemoByIndex(int index) override;
    int Release() override;
    int AddBackupFolder(std::wstring folder) override { return CManagerFrame::AddBackupFolder(std::move(folder)); }
    CAsynTask* WipeDeletedRecord(CCallBack* callback) override;
    CAsynTask* DeleteSeletedRecord(std::vector<CVoiceMemo*> records, CCallBack* callback) override;
    int WipeDeletedRecordWork(CCallBack* callback) override;

private:
    ~CVoiceMemoManager();  // through Release only
};
