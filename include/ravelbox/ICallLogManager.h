// The call-history manager: one per IDevice::GetCallLogManager call. The host runs its load task,
// reads calls by index and ends it with Release; records stay the manager's until then.
#pragma once

#include <string>
#include <vector>

class ITask;
class CCallBack;
class CAsynTask;
struct CCallHistory;

class ICallLogManager {
public:
    virtual ITask* CreateLoadTask() = 0;  // owned by the host
    virtual int LoadCCalllog() = 0;
    virtual int GetCount() = 0;
    virtual CCallHistory* GetCallHistoryByIndex(int index) = 0;  // null outside 0 .. count - 1
    virtual int Release() = 0;
    virtual int AddBackupFolder(std::wstring folder) = 0;
    virtual CAsynTask* WipeDeletedRecord(CCallBack* callback) = 0;  // tasks are owned by the host
    virtual CAsynTask* DeleteSeletedRecord(std::vector<CCallHistory*> records, CCallBack* callback) = 0;
    virtual int WipeDeletedRecordWork(CCallBack* callback) = 0;
    virtual int DeleteSeletedRecordWork(CCallBack* callback) = 0;

protected:
    ~ICallLogManager() = default;  // ended with Release
};
