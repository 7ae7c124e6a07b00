// The calendar manager: the events and reminders of a backup's calendar database. One per
// IDevice::GetCalendarManager call; the host runs its load task, reads events by index and ends it with
// Release. Records stay the manager's until then; load, wipe and delete tasks are the host's.
#pragma once

#include <string>
#include <vector>

class ITask;
class CCallBack;
class CAsynTask;
struct CCalendar;

class ICalendarManager {
public:
    virtual ITask* CreateLoadTask() = 0;  // owned by the host
    virtual int LoadCalendar() = 0;
    virtual int GetCount() = 0;
    virtual CCalendar* GetCalendarByIndex(int index) = 0;  // null outside 0 .. count - 1
    virtual int Release() = 0;
    virtual int AddBackupFolder(std::wstring folder) = 0;
    virtual CAsynTask* WipeDeletedRecord(CCallBack* callback) = 0;  // tasks are owned by the host
    virtual CAsynTask* DeleteSeletedRecord(std::vector<CCalendar*> records, CCallBack* callback) = 0;
    virtual int WipeDeletedRecordWork(CCallBack* callback) = 0;

protected:
    ~ICalendarManager() = default;  // ended with Release
};
