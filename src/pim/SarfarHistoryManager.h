// The Safari history manager: made by the device's getter, ended by the host with Release.
#pragma once

#include <string>
#include <vector>

#include "device/ManagerFrame.h"
#include "ravelbox/ISarfarHistoryManager.h"

class IDevice;
class ConfigureTool;
class CTaskWorker;

// Device, registry, worker, backup roots, iOS major and the load flags are the frame's.
class CSarfarHistoryManager final : public ISarfarHistoryManager, public CManagerFrame {
public:
    CSarfarHistoryManager(IDevice* device, ConfigureTool* registry, CTaskWorker* worker, std::string version);
    CSarfarHistoryManager(const CSarfarHistoryManager&) = delete;
    CSarfarHistoryManager& operator=(const CSarfarHistoryManager&) = delete;

    ITask* CreateLoadTask() override;
    int LoadSarfarHistory() override;
    int GetCount() override;
    CSarfarHistory* GetSarfarHistoryByIndex(int index) override;
    int Release() override;
    int AddBackupFolder(std::wstring folder) override { return CManagerFrame::AddBackupFolder(std::move(folder)); }
    CAsynTask* WipeDeletedRecord(CCallBack* callback) override;
    CAsynTask* DeleteSeletedRecord(std::vector<CSarfarHistory*> records, CCallBack* callback) override;
    int WipeDeletedRecordWork(CCallBack* callback) override;
    int DeleteSeletedRecordWork(CCallBack* callback) override;

private:
    ~CSarfarHistoryManager();  // through Release only
};
