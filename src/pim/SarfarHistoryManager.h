// The Safari history manager: reads the visits of History.db in every backup root, newest first, with
// those Deepsift restores from free space, and queues its wipe and its delete of whole history items on
// a worker. One per IDevice::GetSarfarHistoryManager call; ended by the host with Release.
#pragma once

#include <string>
#include <vector>

#include "device/ManagerFrame.h"
#include "ravelbox/ISarfarHistoryManager.h"
#include "ravelbox/SafariRecords.h"

class IDevice;
class ConfigureTool;
class CTaskWorker;

inline const std::string kSafariHistoryDbFileId = "e74113c185fd8297e140cfcf9c99436c5cc06b57";

// Device, registry, worker, backup roots, iOS major and the load flags are the frame's.
class CSarfarHistoryManager final : public ISarfarHistoryManager, public CManagerFrame {
public:
    CSarfarHistoryManager(IDevice* device, ConfigureTool* registry, CTaskWorker* worker, std::string version);
    CSarfarHistoryManager(const CSarfarHistoryManager&) = delete;
    CSarfarHistoryManager& operator=(const CSarfarHistoryManager&) = delete;

    ITask* CreateLoadTask() override;
    int LoadSarfarHistory() override;
    int GetCount() override;
    CSarfarHistory* GetSarfarHistoryByIndex(int index) override;
    int Release() override;
    int AddBackupFolder(std::wstring folder) override { return CManagerFrame::AddBackupFolder(std::move(folder)); }
    CAsynTask* WipeDeletedRecord(CCallBack* callback) override;
    // A selected visit deletes its whole history item: every visit of that page.
    CAsynTask* DeleteSeletedRecord(std::vector<CSarfarHistory*> records, CCallBack* callback) override;
    int WipeDeletedRecordWork(CCallBack* callback) override;
    int DeleteSeletedRecordWork(CCallBack* callback) override;

    // ---- Readers of one root ----
    void GetSarfarHistoryFromSqliteTable(const std::wstring& root);
    void GetSarfarHistoryFromSqliteTableiOS10(const std::wstring& root);
    void GetDeletedSarfarHistoryFromSqliteFile(const std::wstring& root);
    void GetDeletedSarfarHistoryFromSqliteFileiOS10(const std::wstring& root);

    std::vector<CSarfarHistory*> records;    // load order; owned
    std::vector<CSarfarHistory*> selection;  // what the delete work deletes

private:
    ~CSarfarHistoryManager();  // through Release only
    void ReadLive(const std::wstring& root, const LogPlace& place);
    void ReadRestored(const std::wstring& root, const LogPlace& place, bool mddata);
};

using CSarfarHistoryLoadTask = CFrameLoadTask<CSarfarHistoryManager, &CSarfarHistoryManager::LoadSarfarHistory>;
using CWipeDeletedSarfariDataTask =
    CFrameWorkTask<CSarfarHistoryManager, &CSarfarHistoryManager::WipeDeletedRecordWork>;
using CDeletedSelectSarfariDataTask = CFrameDeleteTask<CSarfarHistoryManager, CSarfarHistory,
                                                       &CSarfarHistoryManager::selection,
                                                       &CSarfarHistoryManager::DeleteSeletedRecordWork>;

// A visit restored from a "history_visits" row: title and visit time (from its REAL cell) from a row of
// at least 5 cells, nothing from a shorter one (still a record).
void RestoredVisit(const DbFileRow* row, CSarfarHistory& record);
