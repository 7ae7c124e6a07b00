// The call-history manager: reads call_history.db and CallHistory.storedata of every backup root and
// queues its wipe and delete work on a worker thread. One per IDevice::GetCallLogManager call.
#pragma once

#include <string>
#include <vector>

#include "ravelbox/ICallLogManager.h"

class IDevice;
class ConfigureTool;
class CTaskWorker;

class CCalllogManager final : public ICallLogManager {
public:
    CCalllogManager(IDevice* device, ConfigureTool* registry, CTaskWorker* worker, std::string version);
    CCalllogManager(const CCalllogManager&) = delete;
    CCalllogManager& operator=(const CCalllogManager&) = delete;

    ITask* CreateLoadTask() override;
    int LoadCCalllog() override;
    int GetCount() override;
    CCallHistory* GetCallHistoryByIndex(int index) override;
    int Release() override;
    int AddBackupFolder(std::wstring folder) override;
    CAsynTask* WipeDeletedRecord(CCallBack* callback) override;
    CAsynTask* DeleteSeletedRecord(std::vector<CCallHistory*> records, CCallBack* callback) override;
    int WipeDeletedRecordWork(CCallBack* callback) override;
    int DeleteSeletedRecordWork(CCallBack* callback) override;

    IDevice* device = nullptr;
    std::vector<CCallHistory*> records;
    std::vector<std::wstring> backupRoots;
    unsigned char loaded = 0;
    CTaskWorker* worker = nullptr;
    ConfigureTool* registry = nullptr;
    std::vector<CCallHistory*> selection;
    int iosMajor = 9;
    unsigned char stop = 0;

private:
    ~CCalllogManager() = default;  // through Release only
};
