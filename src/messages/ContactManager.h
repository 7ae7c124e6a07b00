// The contacts manager: reads the backup's address book (and a protocol backup of contacts) and
// queues its wipe on a worker thread. One per IDevice::GetContactManager call.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "ravelbox/IContactManager.h"

class IDevice;
class ConfigureTool;
class CTaskWorker;

class CContactManager final : public IContactManager {
public:
    CContactManager(IDevice* device, ConfigureTool* registry, CTaskWorker* worker, std::string version);
    CContactManager(const CContactManager&) = delete;
    CContactManager& operator=(const CContactManager&) = delete;

    ITask* CreateLoadTask() override;
    int LoadContact() override;
    int GetCount() override;
    CContact* GetContactByIndex(int index) override;
    int Release() override;
    int AddBackupFolder(std::wstring folder) override;
    CAsynTask* WipeDeletedRecord(CCallBack* callback) override;
    CAsynTask* DeleteSeletedRecord(std::vector<CContact*> records, CCallBack* callback) override;
    int WipeDeletedRecordWork(CCallBack* callback) override;

    std::vector<CContact*> contacts;
    std::vector<CContact*> restoredCandidates;
    std::map<int, std::string> photoPaths;
    IDevice* device = nullptr;
    std::vector<std::wstring> backupRoots;
    unsigned char loaded = 0;
    CTaskWorker* worker = nullptr;
    ConfigureTool* registry = nullptr;
    int iosMajor = 9;
    std::string photoFolder;
    unsigned char stop = 0;
    std::map<int, std::string> liveSearchTexts;
    std::wstring protocolBackupPath;

private:
    ~CContactManager() = default;  // through Release only
};
