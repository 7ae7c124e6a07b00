// The Safari bookmarks manager: reads the bookmarks and folders of Bookmarks.db in every backup root,
// each with the title of the folder that holds it, and in read-only use those Deepsift restores from
// free space; its wipe vacuums the database. One per IDevice::GetBookMarkManager call; ended by the
// host with Release.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "device/ManagerFrame.h"
#include "ravelbox/IBookMarkManager.h"
#include "ravelbox/SafariRecords.h"

class IDevice;
class ConfigureTool;
class CTaskWorker;

inline const std::string kBookmarksDbFileId = "d1f062e2da26192a6625d968274bfda8d07821e4";

// Device, registry, worker, backup roots, iOS major and the load flags are the frame's.
class CBookMarkManager final : public IBookMarkManager, public CManagerFrame {
public:
    CBookMarkManager(IDevice* device, ConfigureTool* registry, CTaskWorker* worker, std::string version);
    CBookMarkManager(const CBookMarkManager&) = delete;
    CBookMarkManager& operator=(const CBookMarkManager&) = delete;

    ITask* CreateLoadTask(void* unused) override;
    int LoadBookMark() override;
    int GetCount() override;
    CBookMark* GetBookMarkByIndex(int index) override;
    int Release() override;
    int AddBackupFolder(std::wstring folder) override { return CManagerFrame::AddBackupFolder(std::move(folder)); }
    CAsynTask* WipeDeletedRecord(CCallBack* callback) override;
    CAsynTask* DeleteSeletedRecord(std::vector<CBookMark*> records, CCallBack* callback) override;
    int WipeDeletedRecordWork(CCallBack* callback) override;

    // ---- Readers of one root ----
    // The root's folders into the folder map: 0, or -1 when the root has no Bookmarks.db.
    int GetFolderIdAndTitle(const std::wstring& root);
    void GetBookMarkFromSqliteTable(const std::wstring& root);
    void GetBookMarkFromSqliteTableiOS10(const std::wstring& root);
    void GetDeletedBookMarkFromSqliteFile(const std::wstring& root);
    void GetDeletedBookMarkFromSqliteFileiOS10(const std::wstring& root);

    std::vector<CBookMark*> records;        // load order; owned
    std::map<int, std::string> folders;     // folder id to title, of the root being read

private:
    ~CBookMarkManager();  // through Release only
    void ReadLive(const std::wstring& root, const LogPlace& place, bool mddata, const char* notFile);
    void ReadRestored(const std::wstring& root, const LogPlace& place, bool mddata);
};

using CBookMarkLoadTask = CFrameLoadTask<CBookMarkManager, &CBookMarkManager::LoadBookMark>;
using CWipeDeletedDataTask = CFrameWorkTask<CBookMarkManager, &CBookMarkManager::WipeDeletedRecordWork>;

// A bookmark restored from a "bookmarks" row: title and url from a row of at least 7 cells, empty for a
// shorter one (still a record).
void RestoredBookMark(const DbFileRow* row, CBookMark& record);
