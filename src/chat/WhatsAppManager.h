// The WhatsApp manager: made by the device's getter, ended by the host with Release. Its work is spread
// over WhatsAppManager.cpp (slots, tasks, order of presentation), WhatsAppLoad.cpp (conversations, groups,
// messages, media), WhatsAppDeleted.cpp (restored messages), WhatsAppContacts.cpp (contacts, cards) and
// WhatsAppWipe.cpp (wipe and deletes).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "device/ManagerFrame.h"
#include "ravelbox/IWhatsAppManager.h"
#include "ravelbox/WhatsAppRecords.h"

class IDevice;
class ConfigureTool;
class CTaskWorker;
class FrameReading;

// ChatStorage.sqlite and Contacts.sqlite of the app group, and the domain media removals are filed under.
extern const char* const kWhatsAppDomain;
extern const char* const kChatStorageFileId;
extern const char* const kWhatsAppContactsFileId;
extern const char* const kWhatsAppMediaDomain;

// A column of the row a statement stands on as text: empty for NULL.
inline std::string WhatsAppColumnText(sqlite3_stmt* stmt, int column) {
    const unsigned char* text = sqlite3_column_text(stmt, column);
    return text ? std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(stmt, column)))
                : std::string();
}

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

    // ---- Contacts and cards ----
    // Contacts.sqlite of a root: the flat readers (".mddata" for an empty file) and the iOS 10 one.
    void GetWhatsAppContect(const std::wstring& root);
    void GetWhatsAppContectiOS10(const std::wstring& root);
    // The first contact whose WhatsApp id (not empty) occurs within the JID; null when none.
    WhatsAppContact* FindContactByJid(const std::string& jid) const;
    // The first contact whose address-book id equals the id; null for 0 or when none.
    WhatsAppContact* FindContactByAbId(int64_t abId) const;
    // A new card (the caller's) from a card text: name from FN (else N without ";"), phone from "type=VOICE:".
    static WhatsAppVCard* ParseVCard(const std::string& card);

    // ---- Conversations and messages ----
    // ChatStorage.sqlite of a root (write-back mode: the flat copy; else the layout the device implies
    // first); empty, after logging, when neither layout holds it.
    FoundDatabase GetDataBasePath(const std::wstring& root);
    void GetWhatsAppSmsThreads(const std::wstring& root);
    void GetWhatsAppSmsThreadsiOS10(const std::wstring& root);
    // The restored messages of a root's ChatStorage.sqlite.
    void GetDeleteSms(const std::wstring& root, CCallBack* callback);
    void GetDeleteSmsiOS10(const std::wstring& root, CCallBack* callback);
    // Rows of ZWAMESSAGE as Deepsift returns them, joined to the conversations of the root being read
    // (those from rootThreads on) or to new ones.
    void RestoreMessages(const std::vector<DbFileRow*>& rows);
    // Messages newest first in every thread, then threads by their newest message; threads without
    // messages last. Both stable.
    void SortThreads();

    // Whether the thread was made for restored messages (its key names no row).
    bool MadeForRestoredMessages(const CWhatsAppSmsThread* thread) const { return restoredThreads.count(thread) > 0; }

    // ---- Erasing ----
    int VacuumMethod();
    int DeleteSeletedAttachmentWork(CCallBack* callback);

    // The Part's members, after the frame's.
    std::vector<CWhatsAppSmsThread*> threads;
    std::vector<WhatsAppContact*> contacts;
    std::vector<WhatsAppMediaItem*> media;  // one per live message; the manager's
    std::string reservedText;
    std::vector<CWhatsAppSmsThread*> selectedThreads;
    std::vector<WhatsAppMediaItem*> selectedMedia;

private:
    ~CWhatsAppManager();  // through Release only

    void ReadThreads(const std::wstring& root, bool flat);
    void GetThreadSession(FrameReading& reading);
    void GetMsgGroupMember(FrameReading& reading);
    int GetMsgContext(FrameReading& reading);
    void GetLocationInfo(FrameReading& reading, sqlite3_stmt*& statement, WhatsAppMediaItem& item);
    void GetMediaFilePath(WhatsAppMediaItem& item);
    void ReadContacts(const std::wstring& root, bool flat);
    void ReadDeleted(const FoundDatabase& found, const std::wstring& root, CCallBack* callback);
    bool DeleteAttachmentRows(const std::vector<WhatsAppMediaItem*>& chosen);
    void RecordDeleteSMSAttachment(const std::vector<WhatsAppMediaItem*>& chosen);
    std::string FindFileIdByRelativePath(const std::string& path) const;

    size_t rootThreads = 0;  // the first thread of the root being read
    bool locationTried = false;  // the map statement of the root being read was prepared (or refused)
    std::unordered_set<const CWhatsAppSmsThread*> restoredThreads;
};
