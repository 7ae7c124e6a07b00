// The SMS and iMessage manager: one per IDevice::GetSmsManager call. The host runs its load task,
// reads conversations by index and ends it with Release; records stay the manager's until then.
#pragma once

#include <string>
#include <vector>

class ITask;
class CCallBack;
class CAsynTask;
class ISmsThread;
class CSmsThread;
struct SmsAttachment;

class ISmsManager {
public:
    virtual ITask* CreateLoadTask(void* unused) = 0;  // owned by the host
    virtual int LoadSms(CCallBack* callback) = 0;
    virtual int GetCount() = 0;
    virtual int GetSmsNum() = 0;
    virtual ISmsThread* GetThreadByIndex(int index) = 0;  // null outside 0 .. count - 1
    virtual int Release() = 0;
    virtual int AddBackupFolder(std::wstring folder) = 0;
    virtual CAsynTask* WipeDeletedRecord(CCallBack* callback) = 0;  // tasks are owned by the host
    virtual CAsynTask* DeleteSeletedRecord(std::vector<CSmsThread*> threads, CCallBack* callback) = 0;
    virtual std::vector<SmsAttachment*>* GetAttachmentList() = 0;
    virtual CAsynTask* DeleteSeletedSmsAttachment(std::vector<SmsAttachment*> attachments,
                                                  CCallBack* callback) = 0;
    virtual int WipeDeletedRecordWork(CCallBack* callback) = 0;
    virtual int DeleteSeletedRecordWork(CCallBack* callback) = 0;
    virtual int DeleteSeletedAttachmentWork(CCallBack* callback) = 0;

protected:
    ~ISmsManager() = default;  // ended with Release
};
