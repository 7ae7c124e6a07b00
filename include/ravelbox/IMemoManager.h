// The notes manager: the notes of both notes databases with their attachments. One per
// IDevice::GetMemoManager call; the host runs its load task, reads notes by index and ends it with
// Release. Notes and attachment records stay the manager's until then; tasks are the host's.
#pragma once

#include <string>
#include <vector>

class ITask;
class CCallBack;
class CAsynTask;
struct CMemo;
struct CMemoAttachment;

class IMemoManager {
public:
    virtual ITask* CreateLoadTask() = 0;  // owned by the host
    virtual int LoadMemo() = 0;
    virtual int GetMemosNum() = 0;
    virtual CMemo* GetMemoByIndex(int index) = 0;  // null outside 0 .. count - 1
    virtual int Release() = 0;
    virtual int AddBackupFolder(std::wstring folder) = 0;
    virtual CAsynTask* WipeDeletedRecord(CCallBack* callback) = 0;  // tasks are owned by the host
    virtual CAsynTask* DeleteSeletedRecord(std::vector<CMemo*> notes, CCallBack* callback) = 0;
    // The manager's list of attachments with previews; never null, owned by the manager.
    virtual std::vector<CMemoAttachment*>* GetPreviewAttachments() = 0;
    virtual CAsynTask* DeleteSeletedSmsAttachment(std::vector<CMemoAttachment*> attachments,
                                                  CCallBack* callback) = 0;
    virtual int WipeDeletedRecordWork(CCallBack* callback) = 0;
    virtual int DeleteSeletedRecordWork(CCallBack* callback) = 0;
    virtual int DeleteSeletedAttachmentWork(CCallBack* callback) = 0;

protected:
    ~IMemoManager() = default;  // ended with Release
};
