// The SMS and iMessage manager: reads sms.db of every backup root into conversations and messages,
// and queues its wipe and delete work on a worker thread. One per IDevice::GetSmsManager call.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "ravelbox/ISmsManager.h"

class IDevice;
class ConfigureTool;
class CTaskWorker;
struct SmsChatHandle;
struct SmsHandle;
struct SmsGroupInfo;

class CSmsManager final : public ISmsManager {
public:
    CSmsManager(IDevice* device, ConfigureTool* registry, CTaskWorker* worker, std::string version);
    CSmsManager(const CSmsManager&) = delete;
    CSmsManager& operator=(const CSmsManager&) = delete;

    ITask* CreateLoadTask(void* unused) override;
    int LoadSms(CCallBack* callback) override;
    int GetCount() override;
    int GetSmsNum() override;
    ISmsThread* GetThreadByIndex(int index) override;
    int Release() override;
    int AddBackupFolder(std::wstring folder) override;
    CAsynTask* WipeDeletedRecord(CCallBack* callback) override;
    CAsynTask* DeleteSeletedRecord(std::vector<CSmsThread*> threads, CCallBack* callback) override;
    std::vector<SmsAttachment*>* GetAttachmentList() override;
    CAsynTask* DeleteSeletedSmsAttachment(std::vector<SmsAttachment*> attachments, CCallBack* callback) override;
    int WipeDeletedRecordWork(CCallBack* callback) override;
    int DeleteSeletedRecordWork(CCallBack* callback) override;
    int DeleteSeletedAttachmentWork(CCallBack* callback) override;

    std::vector<CSmsThread*> threads;
    std::vector<SmsChatHandle*> chatMessagePairs;
    std::vector<SmsHandle*> handles;
    std::vector<SmsChatHandle*> chatHandlePairs;
    IDevice* device = nullptr;
    std::vector<std::wstring> backupRoots;
    unsigned char loaded = 0;
    ConfigureTool* registry = nullptr;  // set: wipe mode
    std::vector<SmsAttachment*> attachmentList;
    CTaskWorker* worker = nullptr;
    std::vector<CSmsThread*> selectedThreads;
    std::vector<SmsAttachment*> selectedAttachments;
    int iosMajor = 9;
    std::string photoFolder;
    std::map<std::string, SmsGroupInfo*> groupInfo;
    unsigned char stop = 0;

private:
    ~CSmsManager() = default;  // through Release only
};
