// The Skype manager: the conversations and messages of Skype's database. One per
// IDevice::GetSkypeSmsManager call; the host runs its load task, reads threads by index and ends it with
// Release. Records stay the manager's until then; the load task is the host's.
#pragma once

#include <cstdint>
#include <string>

class ITask;
class CCallBack;
class ISkypeSmsThread;

class ISkypeSmsManager {
public:
    virtual ITask* CreateLoadTask(void* unused) = 0;  // owned by the host
    virtual int LoadSkypeSms(CCallBack* callback) = 0;
    virtual int GetCount() = 0;
    virtual int GetSmsNum() = 0;
    virtual ISkypeSmsThread* GetThreadByIndex(int index) = 0;  // null outside 0 .. count - 1
    virtual int Release() = 0;
    virtual int AddBackupFolder(std::wstring folder) = 0;
    // Vacuums the database at once on the calling thread: 0, or -1. No task and no code.
    virtual int WipeDeletedRecord() = 0;
    // Frees a buffer the library handed out (nothing when null); the other arguments are ignored. 0.
    virtual int FreeBuffer(void* buffer, int32_t unused1, int32_t unused2, int32_t unused3) = 0;

protected:
    ~ISkypeSmsManager() = default;  // ended with Release
};
