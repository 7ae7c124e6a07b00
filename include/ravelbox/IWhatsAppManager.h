// The WhatsApp manager: the conversations, contacts and media records of WhatsApp's databases. One per
// IDevice::GetWhatsAppManager call; the host runs its load task, reads threads and contacts by index and
// ends it with Release. Records stay the manager's until then (or until ReleaseThread/ReleaseContact of
// their index); tasks are the host's.
#pragma once

#include <string>
#include <vector>

class ITask;
class CCallBack;
class CAsynTask;
class IWhatsAppSmsThread;
class CWhatsAppSmsThread;
struct WhatsAppContact;
struct WhatsAppMediaItem;

class IWhatsAppManager {
public:
    virtual ITask* CreateLoadTask(void* unused) = 0;  // owned by the host
    virtual int LoadSms(CCallBack* callback) = 0;
    virtual int GetCount() = 0;
    virtual int GetSmsNum() = 0;
    virtual IWhatsAppSmsThread* GetThreadByIndex(int index) = 0;  // null outside 0 .. count - 1
    virtual int GetContactCount() = 0;
    virtual WhatsAppContact* GetContactByIndex(int index) = 0;  // null outside 0 .. count - 1
    virtual int Release() = 0;
    virtual int AddBackupFolder(std::wstring folder) = 0;
    virtual CAsynTask* WipeDeletedRecord(CCallBack* callback) = 0;  // tasks are owned by the host
    virtual CAsynTask* DeleteSeletedRecord(std::vector<CWhatsAppSmsThread*> threads, CCallBack* callback) = 0;
    // The manager's media records, one per live message; never null, owned by the manager.
    virtual std::vector<WhatsAppMediaItem*>* GetAttachmentList() = 0;
    virtual CAsynTask* DeleteSeletedSmsAttachment(std::vector<WhatsAppMediaItem*> media, CCallBack* callback) = 0;
    virtual int ReleaseThread(int index) = 0;   // -1 outside 0 .. count - 1; the place stays, empty
    virtual int ReleaseContact(int index) = 0;  // the same for a contact
    virtual int WipeDeletedRecordWork(CCallBack* callback) = 0;
    virtual int DeleteSeletedRecordWork(CCallBack* callback) = 0;

protected:
    ~IWhatsAppManager() = default;  // ended with Release
};
