// The SMS and iMessage manager: reads sms.db of every backup root into conversations and messages,
// with attachments, contact photos and group names, and queues the wipe and delete work on a worker.
// Loading lives in SmsLoad.cpp, attachments, photos and groups in SmsExtras.cpp, deleted-record
// recovery in SmsDeleted.cpp, wipe and delete work in SmsWipe.cpp.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Common/TaskWorker.h"
#include "Common/SqliteChange.h"
#include "Common/SqliteRead.h"
#include "device/FrameDatabase.h"
#include "device/FrameErase.h"
#include "ravelbox/ISmsManager.h"
#include "ravelbox/ITask.h"
#include "ravelbox/SmsRecords.h"

class IDevice;
class ConfigureTool;
struct DbFileRow;

inline const std::string kSmsDbFileId = "3d0d7e5fb2ce288813306e4d4636395e047a3d28";
inline const std::string kSmsDomain = "HomeDomain";
inline const std::string kSmsRelativePath = "Library/SMS/sms.db";
inline const std::string kAddressBookFileId = "31bb7ba8914766d4ba40d6dfb6113c8b614be442";
inline const std::string kAddressBookImagesFileId = "cd6702cea29fe89cf280a76794405adb17f9a0ee";
inline const char* const kSmsPhotoFolder = ".\\temp\\appIconTemp\\smscontactImage\\";
constexpr int kCodeSmsWiped = 50;
constexpr int kCodeSmsWipeFailed = 51;

struct SmsChatHandle {
    int32_t chatId = 0;
    int32_t otherId = 0;  // handle id (chat_handle_join) or message id (chat_message_join)
};

struct SmsHandle {
    int32_t rowId = 0;
    std::string id = "10000";
};

struct SmsGroupInfo {
    int32_t itemType = 0;
    std::string groupTitle;
    std::string roomName;
    std::vector<std::string> members;
    int32_t messageRowId = 0;
    int32_t chatId = 0;
};

// The rows a deleted-record parser recovered from one sms.db, per table; a null list counts as empty.
struct SmsDeletedRows {
    const std::vector<DbFileRow*>* messages = nullptr;
    const std::vector<DbFileRow*>* chats = nullptr;
    const std::vector<DbFileRow*>* handles = nullptr;
    const std::vector<DbFileRow*>* chatHandles = nullptr;
};

// What belongs to the backup root being loaded: ids of one sms.db are matched only against rows of
// the same file, so the lookups of a root start at these marks.
struct SmsRootScope {
    size_t firstThread = 0;            // conversations made from this root start here in `threads`
    size_t firstChatMessagePair = 0;
    size_t firstHandle = 0;
    size_t firstChatHandlePair = 0;
    std::map<CSmsThread*, std::set<int64_t>> chatIds;  // this root's chat ROWIDs per conversation
};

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
    CAsynTask* DeleteSeletedRecord(std::vector<CSmsThread*> selection, CCallBack* callback) override;
    std::vector<SmsAttachment*>* GetAttachmentList() override;
    CAsynTask* DeleteSeletedSmsAttachment(std::vector<SmsAttachment*> selection, CCallBack* callback) override;
    int WipeDeletedRecordWork(CCallBack* callback) override;
    int DeleteSeletedRecordWork(CCallBack* callback) override;
    int DeleteSeletedAttachmentWork(CCallBack* callback) override;

    // ---- Loading (SmsLoad.cpp) ----
    std::wstring GetSMSDataBasePath(std::wstring root);
    bool selectDBPath(std::string fileId, int major, std::wstring root, std::wstring& path);
    int GetSmsThreads(std::wstring root);
    int GetSmsContent(std::wstring root);
    int GetSmsChatJoin(std::wstring root);
    int GetSmsHandle(std::wstring root);
    int GetChatHandleJoin(std::wstring root);
    int GetSmsThreadsiOS10(std::wstring root);
    int GetSmsContentiOS10(std::wstring root);
    int GetSmsChatJoiniOS10(std::wstring root);
    int GetSmsHandleiOS10(std::wstring root);
    int GetChatHandleJoiniOS10(std::wstring root);
    void SortLoaded();
    // Notes what the first root gave, the only sms.db whose row ids a delete may use.
    void KeepFirstRootRecords();

    // ---- Deleted-record recovery (SmsDeleted.cpp) ----
    int GetDeleteSms(std::wstring root, CCallBack* callback);
    int GetDeleteSmsiOS10(std::wstring root, CCallBack* callback);
    // Adds recovered handles, pairs, chats and messages of the current root to the lists;
    // `dropDuplicates` leaves out a message equal to one its conversation already holds.
    void RestoreDeletedSms(const SmsDeletedRows& rows, bool dropDuplicates);

    // ---- Attachments, photos, group names (SmsExtras.cpp) ----
    // The caller keeps `db` open until it calls FinishAttachmentQuery.
    std::vector<SmsAttachment*> QueryMessageAttachmentJoinTable(sqlite3* db, int32_t messageRowId);
    void FinishAttachmentQuery();
    std::vector<SmsAttachment*> QuerySMSAttachmentContent();
    int FindAttachmentFile(SmsAttachment* attachment);
    int FindAttachmentFilesInRegistry(SmsAttachment* attachment);  // wipe mode (SmsWipe.cpp)

    // ---- Wipe and deletes (SmsWipe.cpp) ----
    int VacuumMethod();
    // The delete operations below run inside the one transaction of their request; a statement that
    // fails counts in changeFailures, and any count rolls the whole request back.
    // Drops the attachment triggers that exist and returns their texts, to be made again exactly.
    std::vector<std::string> DropAttachmentTriggers(sqlite3* db);
    void CreateAttachmentTriggers(sqlite3* db, const std::vector<std::string>& dropped);
    bool DeleteThreadMessages(CSmsThread* thread, sqlite3* db);
    int DeleteChatMessage(sqlite3* db, std::string ids);
    int DeleteAttachmentRows(sqlite3* db, std::string ids);
    int DeleteAttachmentJoinRows(sqlite3* db, std::string ids);
    std::vector<int> GetChatHandleIds(sqlite3* db, int chatId);
    // Removes the handles' join rows with this chat only; the handles' other chats keep theirs.
    int DeleteHandleRelevanceTable(sqlite3* db, int64_t chatId, std::vector<int> handleIds);
    void UpdateSqliteSequence(sqlite3* db);
    void RecordDeleteAttachmentFile(std::vector<SmsAttachment*> attachments);
    // 0 when the delete was committed or sms.db could not be opened, -1 when it was rolled back.
    int DeleteSelectedAttachments(std::vector<SmsAttachment*> attachments);
    void DeleteAttachmentRecord(sqlite3* db, std::vector<SmsAttachment*> attachments);
    int DeleteAttachmentMessages(sqlite3* db, std::string ids);
    void GetSmsContactFullSizeImage(std::wstring root, int major);
    void GetSmsGroupInfo(std::wstring root);

    std::vector<CSmsThread*> threads;
    std::vector<SmsChatHandle*> chatMessagePairs;
    std::vector<SmsHandle*> handles;
    std::vector<SmsChatHandle*> chatHandlePairs;
    IDevice* device = nullptr;
    std::vector<std::wstring> backupRoots;
    std::atomic<bool> loaded{false};
    ConfigureTool* registry = nullptr;
    std::vector<SmsAttachment*> attachmentList;
    CTaskWorker* worker = nullptr;
    std::vector<CSmsThread*> selectedThreads;
    std::vector<SmsAttachment*> selectedAttachments;
    int iosMajor = 9;
    std::string photoFolder;
    std::map<std::string, SmsGroupInfo> groupInfo;
    std::atomic<bool> stop{false};

    SmsRootScope rootScope;       // the root being loaded
    std::string rootSmsLog;       // sms.db's log as the root's index lists it, when it does
    std::atomic<int> readFailures{0};  // databases or statements of this load that could not be read
    // Logs why a read failed and counts it, so the load reports it instead of an empty table.
    void NoteReadFailure(const char* tag, const std::string& why);
    std::string IndexedSmsLog(const std::wstring& root);
    // The file Deepsift parses for sms.db at path: empty when it must not be read (it links out of its
    // backup folder), else the path, or a private copy beside the log the index lists.
    std::wstring RecoveryPath(const std::wstring& path, PrivateDbCopy& copy);
    bool ownsWorker = false;      // made here on a wipe or delete request, so stopped at Release
    std::map<CSmsThread*, std::set<int64_t>> firstRootChats;  // live chat ROWIDs of the first root
    std::set<const CSms*> firstRootMessages;                  // messages read from the first root
    int changeFailures = 0;                      // failed statements of the running delete request
    std::vector<SmsAttachment*> pendingRemovals;  // their files are noted once the delete is committed
    PendingRemovals attachmentRemovals;           // registered once the wipe after the delete succeeded

private:
    ~CSmsManager();  // through Release
    void EnsureWorker();
    void ReadPairs(const std::wstring& path, const char* sql, std::vector<SmsChatHandle*>& into, bool pollStop,
                   bool readMddata);
    void ReadHandles(const std::wstring& path, bool pollStop, bool readMddata);
    int ReadThreads(const std::wstring& root, const char* sql, bool pollStop);
    int ReadContent(const std::wstring& root, const std::wstring& dbPath, bool trimLeadingObjects);

    sqlite3* attachmentQueryDb_ = nullptr;
    sqlite3_stmt* attachmentQuery_ = nullptr;
};

class CSmsLoadTask : public ITask {
public:
    explicit CSmsLoadTask(CSmsManager* manager) : manager(manager) {}
    int Dowork() override;
    void StopWork() override;

    CSmsManager* manager;
};

class CWipeDeletedSmsDataTask : public CAsynTask {
public:
    using CAsynTask::CAsynTask;
    int Execute() override;
};

class CWipeSelectSmsDataTask : public CAsynTask {
public:
    using CAsynTask::CAsynTask;
    int Execute() override;
};

class CWipeSelectSmsAttachmentDataTask : public CAsynTask {
public:
    using CAsynTask::CAsynTask;
    int Execute() override;
};

// ---- Helpers shared by the SMS sources ----
// sms.db and the address books are opened through the read opener (nothing is written beside them, a
// missing file is never created, a log beside them is read) and closed when the holder goes.
class SmsSqlite {
public:
    // indexedLog: the database's log where the backup indexes it as a file of its own.
    explicit SmsSqlite(const std::wstring& path, const std::string& indexedLog = std::string());
    SmsSqlite(const SmsSqlite&) = delete;
    SmsSqlite& operator=(const SmsSqlite&) = delete;
    sqlite3* get() const { return db_.get(); }
    // Whether a file was there but could not be read (a missing one is no failure).
    bool failed() const { return result_ != kReadOk && result_ != kReadMissing; }
    const std::string& error() const { return db_.error(); }

private:
    ReadDb db_;
    int result_ = kReadMissing;
};

// sms.db (or the database of another file id) at the flat path under a root, opened read-write for a
// wipe or delete: never created, so a missing or empty file leaves get() null. Closed when the holder goes.
class SmsChangeDb {
public:
    explicit SmsChangeDb(const std::wstring& root, const std::string& fileId = kSmsDbFileId);
    SmsChangeDb(const SmsChangeDb&) = delete;
    SmsChangeDb& operator=(const SmsChangeDb&) = delete;
    sqlite3* get() const { return db_.get(); }
    ChangeDb& change() { return db_; }
    int Exec(const std::string& sql) { return db_.Exec(sql); }  // sqlite3_exec's result
    const std::string& error() const { return db_.error(); }

private:
    ChangeDb db_;
};

// A whole result of sqlite3_get_table; null cells stay null pointers.
using SmsTable = TableRows;

bool SmsFileExists(std::wstring path);
// True when the text is empty or only U+FFFC (a trailing partial sequence counts).
bool IsOnlyObjectReplacement(const char* bytes, size_t length);
// Normalises a stored message date (seconds or nanoseconds since 2001) against `now` (Unix seconds).
int64_t NormalizeSmsDate(int64_t stored, int64_t now);
bool CompareSmsByDateDesc(const CSms* a, const CSms* b);
// Newest first; conversations without messages sort last.
bool CompareSmsThreadByFirstDate(const CSmsThread* a, const CSmsThread* b);
