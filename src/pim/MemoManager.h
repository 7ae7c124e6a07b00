// The notes manager: made by the device's getter, ended by the host with Release.
#pragma once

#include <string>
#include <vector>

#include "device/ManagerFrame.h"
#include "ravelbox/IMemoManager.h"

class IDevice;
class ConfigureTool;
class CTaskWorker;

// Device, registry, worker, backup roots, iOS major and the load flags are the frame's.
class CMemoManager final : public IMemoManager, public CManagerFrame {
public:
    CMemoManager(IDevice* device, ConfigureTool* registry, CTaskWorker* worker, std::string version);
    CMemoManager(const CMemoManager&) = delete;
    CMemoManager& operator=(const CMemoManager&) = delete;

    ITask* CreateLoadTask() override;
    int LoadMemo() override;
    int GetMemosNum() override;
    CMemo* GetMemoByIndex(int index) override;
    int Release() override;
    int AddBackupFolder(std::wstring folder) override { return CManagerFrame::AddBackupFolder(std::move(folder)); }
    CAsynTask* WipeDeletedRecord(CCallBack* callback) override;
    CAsynTask* DeleteSeletedRecord(std::vector<CMemo*> notes, CCallBack* callback) override;
    std::vector<CMemoAttachment*>* GetPreviewAttachments() override { return &previewAttachments; }
    CAsynTask* DeleteSeletedSmsAttachment(std::vector<CMemoAttachment*> attachments, CCallBack* callback) override;
    int WipeDeletedRecordWork(CCallBack* callback) override;
    int DeleteSeletedRecordWork(CCallBack* callback) override;
    int DeleteSeletedAttachmentWork(CCallBack* callback) override;

    std::vector<CMemoAttachment*> previewAttachments;  // attachments with previews; the manager's

private:
    ~CMemoManager();  // through Release only
};
