// The Kik manager: the chats, messages and attachment records of Kik's database. One per
// IDevice::GetKikManager call; the host runs its load task, reads chats by index and ends it with
// Release. Records stay the manager's until then; tasks are the host's.
#pragma once

#include <string>
#include <vector>

class ITask;
class CCallBack;
class CAsynTask;
class IKikSmsThread;
class CKikSmsThread;
struct KikAttachment;

class IKikManager {
public:
    virtual ITask* CreateLoadTask(void* unused) = 0;  // owned by the host
    virtual int LoadSms(int callbackArgument) = 0;
    virtual int GetCount() = 0;
    virtual int GetSmsNum() = 0;
    virtual IKikSmsThread* GetThreadByIndex(int index) = 0;  // null outside 0 .. count - 1
    virtual int Release() = 0;
    virtual int AddBackupFolder(std::wstring folder) = 0;
    virtual CAsynTask* WipeDeletedRecord(CCallBack* callback) = 0;  // tasks are owned by the host
    virtual CAsynTask* DeleteSeletedRecord(std::vector<CKikSmsThread*> threads, CCallBack* callback) = 0;
    // The manager's attachment records; never null, owned by the manager.
    virtual std::vector<KikAttachment*>* GetAttachmentList() = 0;
    virtual CAsynTask* DeleteSeletedSmsAttachment(std::vector<KikAttachment*> attachments, CCallBack* callback) = 0;
    virtual int WipeDeletedRecordWork(CCallBack* callback) = 0;
    virtual int DeleteSeletedRecordWork(CCallBack* callback) = 0;
    virtual int DeleteSeletedAttachmentWork(CCallBack* callback) = 0;

protected:
    ~IKikManager() = default;  // ended with Release
};
