// The notes manager: the notes of notes.sqlite (iOS 8 and before) and NoteStore.sqlite (iOS 9 on) of
// every backup root, live and restored from free space, with their attachments, summaries and preview
// images; wipe and delete on the worker. One per IDevice::GetMemoManager call, ended with Release.
// Loading lives in MemoLoad.cpp, attachments in MemoAttachments.cpp, wipe and delete in MemoWipe.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "device/ManagerFrame.h"
#include "ravelbox/IMemoManager.h"
#include "ravelbox/NoteRecords.h"

class IDevice;
class ConfigureTool;
class CTaskWorker;

inline const std::string kOldNotesFileId = "ca3bc056d4da0bbf88b5fb3be254f3b7147e639c";   // notes.sqlite
inline const std::string kNoteStoreFileId = "4f98687d8ab0d6d1a371110e6b7300f6e465bef2";  // NoteStore.sqlite
inline const std::string kOldNotesDomain = "HomeDomain";
inline const std::string kOldNotesPath = "Library/Notes/notes.sqlite";
inline const std::string kNoteStoreDomain = "AppDomainGroup-group.com.apple.notes";
inline const std::string kNoteStorePath = "NoteStore.sqlite";

// The Z_ENT of notes in a NoteStore.sqlite whose numbers are the usual ones.
constexpr int kUsualNoteEntity = 9;

// Which of the two notes databases a note or body row came from.
enum class NoteDatabase { Old, Store };

// Where a note was read: its database, the Z_ENT the load settled on for that database's notes
// (NoteStore.sqlite), and its backup root.
struct NoteOrigin {
    NoteDatabase database = NoteDatabase::Old;
    int noteEntity = kUsualNoteEntity;
    size_t root = 0;
};

// One body row the readers share: a ZICNOTEDATA row (key, data, note) or a ZNOTEBODY row (key, text).
// The root and database it was read from come after the row's own fields; lookups stay within them.
struct NoteDataRow {
    NoteDataRow() = default;
    ~NoteDataRow() { std::free(data); }
    NoteDataRow(const NoteDataRow&) = delete;
    NoteDataRow& operator=(const NoteDataRow&) = delete;

    int32_t key = 0;
    std::string text;
    unsigned char* data = nullptr;  // own copy (malloc), or null
    int32_t dataLength = 0;
    int32_t note = 0;

    size_t root = 0;
    NoteDatabase database = NoteDatabase::Old;
};

// The iOS 9 reader's working tables.
struct NotePreviewGroup {
    int32_t attachment = 0;
    int32_t firstPreview = 0;
    std::vector<int32_t> previews;
};
struct NoteAttachmentRow {
    int64_t primaryKey = 0;
    std::string identifier;
    int32_t media = 0;
    int64_t note = 0;
    int32_t kind = 0;
};
struct NoteStoreTables {
    std::vector<NotePreviewGroup> groups;
    std::vector<NoteAttachmentRow> rows;
    std::map<int32_t, std::string> mediaPaths;  // media Z_PK -> ZIDENTIFIER + "/" + ZFILENAME
};
// The iOS 10 reader's attachment-link rows.
struct NoteAttachmentLink {
    int64_t primaryKey = 0;
    std::string identifier;
    int64_t attachment = 0;
    int64_t attachment1 = 0;
};

// The entity numbers a NoteStore.sqlite settled on.
struct NoteEntities {
    int attachment = 4;
    int preview = 5;
    int note = kUsualNoteEntity;
    bool usual = true;  // the fixed numbers (notes are 8 and 9)
};

class FrameReading;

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

    // ---- Readers (MemoLoad.cpp), each over one backup root ----
    void GetMemoFromSqliteTable(std::wstring root);
    void GetDeletedMemoFromSqliteFile(std::wstring root);
    void GetMemoFromSqliteTableHighVersion(std::wstring root);
    void GetDeletedMemoFromSqliteFileHighVersion(std::wstring root);
    void GetMemoFromSqliteTableiOS10(std::wstring root);
    void GetDeletedMemoFromSqliteFileiOS10(std::wstring root);
    // The text of the first body row with the key (of the root and database being read), else empty.
    std::string FindNoteBodyText(int32_t key) const;
    // Gives the note a copy of the data of the first such row with the key and data; its position or -1.
    int AttachNoteData(int32_t key, CMemo& note) const;

    // ---- Attachments (MemoAttachments.cpp) ----
    void GetNoteAttachments(FrameReading& reading, const NoteStoreTables& tables, size_t firstNote);
    void GetNoteAttachmentsiOS10(FrameReading& reading, const std::vector<NoteAttachmentLink>& links, size_t firstNote);
    void OrderNoteAttachments(CMemo& note);
    void GetTableAndUrlSummaries(FrameReading& reading);
    void ApplyTableAndUrlSummaries(CMemo& note);
    void LoadAttachmentPreviews(std::wstring root);

    // ---- Wipe and delete (MemoWipe.cpp) ----
    int VacuumMethod();
    // Each runs in the transaction of its database; false when a statement failed.
    bool DeleteSelectedOldNotes(ChangeTransaction& change, const std::vector<CMemo*>& notes);
    bool DeleteSelectedNoteStoreNotes(ChangeTransaction& change, const std::vector<CMemo*>& notes);
    bool DeleteSelectedAttachments(ChangeTransaction& change, const std::vector<CMemoAttachment*>& attachments);
    bool DeleteNoteRow(ChangeTransaction& change, int64_t key);

    std::vector<CMemo*> memos;                      // owned, in load order
    std::vector<CMemoAttachment*> previewAttachments;  // attachments with previews; owned
    std::vector<NoteDataRow*> noteDataRows;         // owned
    std::vector<CMemo*> selectedNotes;
    std::vector<CMemoAttachment*> selectedAttachments;
    std::map<int64_t, std::string> summaryIdentifiers;
    std::map<std::string, std::string> attachmentSummaries;

    // Where each note was read, and the entity numbers each root's NoteStore.sqlite settled on.
    std::unordered_map<const CMemo*, NoteOrigin> noteOrigins;
    std::map<size_t, NoteEntities> settledEntities;

private:
    ~CMemoManager();  // through Release only

    // Appends the note as read from this root and database.
    void KeepNote(CMemo* note, NoteDatabase database, int noteEntity = kUsualNoteEntity);
    // Appends a body row of this root and database.
    void KeepRow(NoteDataRow* row, NoteDatabase database);
    void ClearNoteDataRows();
    // The NoteStore note query and its notes (iOS 9 with the attachment steps, or iOS 10), the notes of
    // this reader being memos from firstNote on: the notes made, or -1 when the statement could not be
    // prepared. A store that made none is read again with its own entity numbers.
    int ReadNoteStoreNotes(FrameReading& reading, const char* sql, const NoteEntities& entities, bool ios10,
                            NoteStoreTables* tables, size_t firstNote);
    void ReadNoteStoreBodyRows(FrameReading& reading);
    // The entity numbers of Z_PRIMARYKEY; false when it names no ICNote.
    bool ReadEntities(FrameReading& reading, NoteEntities& entities);
    void ReadNoteStoreTables(FrameReading& reading, NoteStoreTables& tables);
    void ReadAttachmentLinks(FrameReading& reading, std::vector<NoteAttachmentLink>& links);
    // Step 6a/6b of the iOS 9 note query for a row that is no note of its own.
    bool AddAttachmentRow(int64_t primaryKey, int64_t notePk, double modified, const NoteStoreTables& tables,
                          size_t firstNote);
    void MatchPreview(int64_t primaryKey, const std::string& identifier, size_t firstNote);
    // An attachment file's path found for a text its relative path contains: the first working copy of
    // the registry's records in write-back mode, else the device's index.
    std::wstring FindAttachmentFile(const std::string& text);
    // A file of a notes path copied into the work folder: its path, or empty.
    std::wstring CopyCandidate(const std::string& fileId);
    // The removal of a notes-domain file of that relative path, noted for after the change (write-back).
    void NoteRemoval(const std::string& relativePath);
    // The entity number the first root's NoteStore.sqlite settled on for its notes.
    int FirstRootNoteEntity() const;

    // The first body row of each root, database and key (and the first with data), so a lookup takes
    // the row the list order gives without walking the list.
    static uint64_t RowKey(size_t root, NoteDatabase database, int32_t key) {
        return static_cast<uint64_t>(root) << 33 | static_cast<uint64_t>(database == NoteDatabase::Store) << 32 |
               static_cast<uint32_t>(key);
    }
    std::unordered_map<uint64_t, size_t> firstRow_, firstRowWithData_;

    int64_t now_ = 0;  // the load's current time
};

// The load task and the three erasing tasks.
using CMemoLoadTask = CFrameLoadTask<CMemoManager, &CMemoManager::LoadMemo>;
class CWipeDeletedMemoDataTask : public CFrameWorkTask<CMemoManager, &CMemoManager::WipeDeletedRecordWork> {
public:
    using CFrameWorkTask::CFrameWorkTask;
};
class CDeletedSelectMemoDataTask
    : public CFrameDeleteTask<CMemoManager, CMemo, &CMemoManager::selectedNotes, &CMemoManager::DeleteSeletedRecordWork> {
public:
    using CFrameDeleteTask::CFrameDeleteTask;
};
class CDeletedSelectMemoAttachmentDataTask
    : public CFrameDeleteTask<CMemoManager, CMemoAttachment, &CMemoManager::selectedAttachments,
                              &CMemoManager::DeleteSeletedAttachmentWork> {
public:
    using CFrameDeleteTask::CFrameDeleteTask;
};
