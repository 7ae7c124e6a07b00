// The WhatsApp manager: made by the device's getter, ended by the host with Release.
#pragma once

#include <string>
#include <vector>

#include "device/ManagerFrame.h"
#include "ravelbox/IWhatsAppManager.h"

class IDevice;
class ConfigureTool;
class CTaskWorker;

// Device, registry, worker, backup roots, iOS major and the load flags are the frame's.
class CWhatsAppManager final : public IWhatsAppManager, public CManagerFrame {
public:
    CWhatsAppManager(IDevice* device, CTaskWorker* worker, std::string version, ConfigureTool* registry);
    CWhatsAppManager(const CWhatsAppManager&) = delete;
    CWhatsAppManager& operator=(const CWhatsAppManager&) = delete;

    ITask* CreateLoadTask(void* unused) override;
    int LoadSms(CCallBack* callback) override;
    int GetCount() override;
    int GetSmsNum() override;
    IWhatsAppSmsThread* GetThreadByIndex(int index) override;
    int GetContactCount() override;
    WhatsAppContact* GetContactByIndex(int index) override;
    int Release() override;
    int AddBackupFolder(std::wstring folder) override { return CManagerFrame::AddBackupFolder(std::move(folder)); }
    CAsynTask* WipeDeletedRecord(CCallBack* callback) override;
    CAsynTask* DeleteSeletedRecord(std::vector<CWhatsAppSmsThread*> threads, CCallBack* callback) override;
    std::vector<WhatsAppMediaItem*>* GetAttachmentList() override { return &media; }
    CAsynTask* DeleteSeletedSmsAttachment(std::vector<WhatsAppMediaItem*> chosen, CCallBack* callback) override;
    int ReleaseThread(int index) override;
    int ReleaseContact(int index) override;
    int WipeDeletedRecordWork(CCallBack* callback) override;
    int DeleteSeletedRecordWork(CCallBack* callback) override;

    // The load as the load task runs it: without a callback.
    int LoadFromTask() { return LoadSms(nullptr); }

    std::vector<WhatsAppMediaItem*> media;  // one per live message; the manager's

private:
    ~CWhatsAppManager();  // through Release only
};
