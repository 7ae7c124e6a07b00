// The Safari history manager: the visits of a backup's History.db. One per
// IDevice::GetSarfarHistoryManager call; the host runs its load task, reads visits by index and ends it
// with Release. Records stay the manager's until then; load, wipe and delete tasks are the host's.
#pragma once

#include <string>
#include <vector>

class ITask;
class CCallBack;
class CAsynTask;
struct CSarfarHistory;

class ISarfarHistoryManager {
public:
    virtual ITask* CreateLoadTask() = 0;  // owned by the host
    virtual int LoadSarfarHistory() = 0;
    virtual int GetCount() = 0;
    virtual CSarfarHistory* GetSarfarHistoryByIndex(int index) = 0;  // null outside 0 .. count - 1
    virtual int Release() = 0;
    virtual int AddBackupFolder(std::wstring folder) = 0;
    virtual CAsynTask* WipeDeletedRecord(CCallBack* callback) = 0;  // tasks are owned by the host
    virtual CAsynTask* DeleteSeletedRecord(std::vector<CSarfarHistory*> records, CCallBack* callback) = 0;
    virtual int WipeDeletedRecordWork(CCallBack* callback) = 0;
    virtual int DeleteSeletedRecordWork(CCallBack* callback) = 0;

protected:
    ~ISarfarHistoryManager() = default;  // ended with Release
};
