// The Viber manager: the conversations, calls and messages of Viber's database. One per
// IDevice::GetViberManager call; the host runs its load task, reads threads by index and ends it with
// Release. Records stay the manager's until then; tasks are the host's.
#pragma once

#include <string>
#include <vector>

class ITask;
class CCallBack;
class CAsynTask;
class IViberSmsThread;
class CViberSmsThread;

class IViberManager {
public:
    virtual ITask* CreateLoadTask(void* unused) = 0;  // owned by the host
    virtual int LoadSms(CCallBack* callback) = 0;
    virtual int GetCount() = 0;
    virtual int GetSmsNum() = 0;
    virtual IViberSmsThread* GetThreadByIndex(int index) = 0;  // null outside 0 .. count - 1
    virtual int Release() = 0;
    virtual int AddBackupFolder(std::wstring folder) = 0;
    // Both make the task that deletes the selected conversations (owned by the host); the first
    // copies the selection and hands it to the second.
    virtual CAsynTask* DeleteSeletedRecordCopy(std::vector<CViberSmsThread*> threads, CCallBack* callback) = 0;
    virtual CAsynTask* DeleteSeletedRecord(std::vector<CViberSmsThread*> threads, CCallBack* callback) = 0;

protected:
    ~IViberManager() = default;  // ended with Release
};
