// The calendar manager: reads the events and reminders of Calendar.sqlitedb in every backup root, live
// rows and those Deepsift restores from free space, and queues its wipe and delete work on a worker.
// One per IDevice::GetCalendarManager call; ended by the host with Release. Loading lives in
// CalendarLoad.cpp.
#pragma once

#include <string>
#include <vector>

#include "device/ManagerFrame.h"
#include "ravelbox/CalendarRecords.h"
#include "ravelbox/ICalendarManager.h"

class IDevice;
class ConfigureTool;
class CTaskWorker;

inline const std::string kCalendarDbFileId = "2041457d5fe04d39d0ab481178355df6781e6858";

// Device, registry, worker, backup roots, iOS major and the load flags are the frame's.
class CCalendarManager final : public ICalendarManager, public CManagerFrame {
public:
    CCalendarManager(IDevice* device, ConfigureTool* registry, CTaskWorker* worker, std::string version);
    CCalendarManager(const CCalendarManager&) = delete;
    CCalendarManager& operator=(const CCalendarManager&) = delete;

    ITask* CreateLoadTask() override;
    int LoadCalendar() override;
    int GetCount() override;
    CCalendar* GetCalendarByIndex(int index) override;
    int Release() override;
    int AddBackupFolder(std::wstring folder) override { return CManagerFrame::AddBackupFolder(std::move(folder)); }
    CAsynTask* WipeDeletedRecord(CCallBack* callback) override;
    CAsynTask* DeleteSeletedRecord(std::vector<CCalendar*> records, CCallBack* callback) override;
    int WipeDeletedRecordWork(CCallBack* callback) override;

    // Runs on the worker: deletes the selected events from the first root's database in one
    // transaction and reports 40 or 41. Not a slot.
    int DeleteSeletedRecordWork(CCallBack* callback);

    // ---- Readers of one root (CalendarLoad.cpp) ----
    void GetCalendarFromSqliteTable(const std::wstring& root);
    void GetCalendarFromSqliteTableiOS10(const std::wstring& root);
    void GetDeletedCalendarFromSqliteFile(const std::wstring& root);
    void GetDeletedCalendarFromSqliteFileiOS10(const std::wstring& root);

    std::vector<CCalendar*> records;    // load order; owned
    std::vector<CCalendar*> selection;  // what the delete work deletes

private:
    ~CCalendarManager();  // through Release only
    void ReadLive(const std::wstring& root, const LogPlace& place, bool mddata, const char* sql);
    void ReadRestored(const std::wstring& root, const LogPlace& place);
    void Append(CCalendar* record);
};

using CalendarLoadTask = CFrameLoadTask<CCalendarManager, &CCalendarManager::LoadCalendar>;
using CWipeDeletedCalendarDataTask = CFrameWorkTask<CCalendarManager, &CCalendarManager::WipeDeletedRecordWork>;
using CWipeSelectCalendarDataTask = CFrameDeleteTask<CCalendarManager, CCalendar, &CCalendarManager::selection,
                                                     &CCalendarManager::DeleteSeletedRecordWork>;

// An event restored from a "calendaritem" row: false, and nothing filled, for a row of fewer than 10
// cells. Times come from their REAL cells, all day as the decimal text of its integer; a row of at least
// 38 cells whose entity_type is 3 is a reminder.
bool RestoredCalendarItem(const DbFileRow* row, CCalendar& record);
