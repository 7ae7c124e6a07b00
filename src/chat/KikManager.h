// The Kik manager: made by the device's getter, ended by the host with Release.
#pragma once

#include <string>
#include <vector>

#include "device/ManagerFrame.h"
#include "ravelbox/IKikManager.h"

class IDevice;
class ConfigureTool;
class CTaskWorker;

// Device, registry, worker, backup roots and the load flags are the frame's; Kik keeps no iOS major
// (the frame's stays unused).
class CKikManager final : public IKikManager, public CManagerFrame {
public:
    CKikManager(IDevice* device, ConfigureTool* registry, CTaskWorker* worker);
    CKikManager(const CKikManager&) = delete;
    CKikManager& operator=(const CKikManager&) = delete;

    ITask* CreateLoadTask(void* unused) override;
    int LoadSms(int callbackArgument) override;
    int GetCount() override;
    int GetSmsNum() override;
    IKikSmsThread* GetThreadByIndex(int index) override;
    int Release() override;
    int AddBackupFolder(std::wstring folder) override { return CManagerFrame::AddBackupFolder(std::move(folder)); }
    CAsynTask* WipeDeletedRecord(CCallBack* callback) override;
    CAsynTask* DeleteSeletedRecord(std::vector<CKikSmsThread*> threads, CCallBack* callback) override;
    std::vector<KikAttachment*>* GetAttachmentList() override { return &attachments; }
    CAsynTask* DeleteSeletedSmsAttachment(std::vector<KikAttachment*> chosen, CCallBack* callback) override;
    int WipeDeletedRecordWork(CCallBack* callback) override;
    int DeleteSeletedRecordWork(CCallBack* callback) override;
    int DeleteSeletedAttachmentWork(CCallBack* callback) override;

    std::vector<KikAttachment*> attachments;  // every attachment row; the manager's

private:
    ~CKikManager();  // through Release only
};
