// The Safari bookmarks manager: the bookmarks and folders of a backup's Bookmarks.db. One per
// IDevice::GetBookMarkManager call; the host runs its load task, reads bookmarks by index and ends it
// with Release. Records stay the manager's until then; load and wipe tasks are the host's.
#pragma once

#include <string>
#include <vector>

class ITask;
class CCallBack;
class CAsynTask;
struct CBookMark;

class IBookMarkManager {
public:
    virtual ITask* CreateLoadTask(void* unused) = 0;  // owned by the host
    virtual int LoadBookMark() = 0;
    virtual int GetCount() = 0;
    virtual CBookMark* GetBookMarkByIndex(int index) = 0;  // null outside 0 .. count - 1
    virtual int Release() = 0;
    virtual int AddBackupFolder(std::wstring folder) = 0;
    virtual CAsynTask* WipeDeletedRecord(CCallBack* callback) = 0;  // owned by the host
    // Bookmarks have no deletion of selected records: always null.
    virtual CAsynTask* DeleteSeletedRecord(std::vector<CBookMark*> records, CCallBack* callback) = 0;
    virtual int WipeDeletedRecordWork(CCallBack* callback) = 0;

protected:
    ~IBookMarkManager() = default;  // ended with Release
};
