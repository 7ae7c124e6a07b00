// The Safari bookmarks manager: made by the device's getter, ended by the host with Release.
#pragma once

#include <string>
#include <vector>

#include "device/ManagerFrame.h"
#include "ravelbox/IBookMarkManager.h"

class IDevice;
class ConfigureTool;
class CTaskWorker;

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

private:
    ~CBookMarkManager();  // through Release only
};
