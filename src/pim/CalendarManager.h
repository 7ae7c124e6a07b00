// The calendar manager: made by the device's getter, ended by the host with Release.
#pragma once

#include <string>
#include <vector>

#include "device/ManagerFrame.h"
#include "ravelbox/ICalendarManager.h"

class IDevice;
class ConfigureTool;
class CTaskWorker;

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

private:
    ~CCalendarManager();  // through Release only
};
