// The voice-memo manager: the recordings of a backup with the paths of their audio files. One per
// IDevice::GetVoiceMemoManager call; the host runs its load task, reads memos by index and ends it with
// Release. Records stay the manager's until then; load and wipe tasks are the host's.
#pragma once

#include <string>
#include <vector>

class ITask;
class CCallBack;
class CAsynTask;
struct CVoiceMemo;

class IVoiceMemoManager {
public:
    virtual ITask* CreateLoadTask() = 0;  // owned by the host
    virtual int LoadVoiceMemo() = 0;
    virtual int GetCount() = 0;
    virtual CVoiceMemo* GetVoiceMemoByIndex(int index) = 0;  // null outside 0 .. count - 1
    virtual int Release() = 0;
    virtual int AddBackupFolder(std::wstring folder) = 0;
    virtual CAsynTask* WipeDeletedRecord(CCallBack* callback) = 0;  // owned by the host
    // Voice memos have no deletion of selected records: always null.
    virtual CAsynTask* DeleteSeletedRecord(std::vector<CVoiceMemo*> records, CCallBack* callback) = 0;
    virtual int WipeDeletedRecordWork(CCallBack* callback) = 0;

protected:
    ~IVoiceMemoManager() = default;  // ended with Release
};
