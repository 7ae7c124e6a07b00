// The contacts manager: one per IDevice::GetContactManager call. The host runs its load task, reads
// contacts by index and ends it with Release; records stay the manager's until then.
#pragma once

#include <string>
#include <vector>

class ITask;
class CCallBack;
class CAsynTask;
struct CContact;

class IContactManager {
public:
    virtual ITask* CreateLoadTask() = 0;  // owned by the host
    virtual int LoadContact() = 0;
    virtual int GetCount() = 0;
    virtual CContact* GetContactByIndex(int index) = 0;  // null outside 0 .. count - 1
    virtual int Release() = 0;
    virtual int AddBackupFolder(std::wstring folder) = 0;
    virtual CAsynTask* WipeDeletedRecord(CCallBack* callback) = 0;  // owned by the host
    // Contacts have no deletion of selected records: always null.
    virtual CAsynTask* DeleteSeletedRecord(std::vector<CContact*> records, CCallBack* callback) = 0;
    virtual int WipeDeletedRecordWork(CCallBack* callback) = 0;

protected:
    ~IContactManager() = default;  // ended with Release
};
