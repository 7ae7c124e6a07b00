// The LINE manager: the chats and messages of LINE's database. One per IDevice::GetLineManager call; the
// host runs its load task, reads chats by index and ends it with Release. Records stay the manager's
// until then; tasks are the host's.
#pragma once

#include <string>
#include <vector>

class ITask;
class CCallBack;
class CAsynTask;
class ILineSmsThread;
class CLineSmsThread;

class ILineManager {
public:
    virtual ITask* CreateLoadTask(void* unused) = 0;  // owned by the host
    virtual int LoadSms(int callbackArgument) = 0;
    virtual int GetCount() = 0;
    virtual int GetSmsNum() = 0;
    virtual ILineSmsThread* GetThreadByIndex(int index) = 0;  // null outside 0 .. count - 1
    virtual int Release() = 0;
    virtual int AddBackupFolder(std::wstring folder) = 0;
    virtual CAsynTask* WipeDeletedRecord(CCallBack* callback) = 0;  // tasks are owned by the host
    virtual CAsynTask* DeleteSeletedRecord(std::vector<CLineSmsThread*> threads, CCallBack* callback) = 0;

protected:
    ~ILineManager() = default;  // ended with Release
};
