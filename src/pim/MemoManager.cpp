// The notes manager's construction, its interface slots, its tasks and the bookkeeping of where each
// note and body row was read.
#include "pim/MemoManager.h"

#include <memory>

#include "Common/GeneralFunction.h"

namespace {

// Builds and ends the notes manager, creates its tasks and records where each note and body row
// was read. KeepNote and KeepRow take ownership of what they are given and stamp it with
// currentRoot, so that must already name the root being read. Body rows are also indexed by root,
// database and key, which keeps equal keys from different backups apart. Release stops the worker,
// then destroys the manager with its notes, rows and preview attachments.
const char* const kSource = "MemoManager";
const TaskTexts kLoadTask{{"CMemoLoadTask::Dowork", kSource},
                          "[Ravelbox] : CMemoLoadTask dowork",
                          "[Ravelbox] : CMemoLoadTask Stopwork"};
const LogPlace kRelease{"CMemoManager::Release", kSource};
const LogPlace kDestructor{"CMemoManager::~CMemoManager", kSource};
const LogPlace kCount{"CMemoManager::GetMemosNum", kSource};
const LogPlace kByIndex{"CMemoManager::GetMemoByIndex", kSource};
const LogPlace kWipe{"CMemoManager::WipeDeletedRecord", kSource};
const LogPlace kDelete{"CMemoManager::DeleteSeletedRecord", kSource};
const LogPlace kDeleteAttachments{"CMemoManager::DeleteSeletedSmsAttachment", kSource};

const char* const kDestructorBegin = "[Ravelbox] : ~CMemoManager ";
const char* const kDestructorEnd = "[Ravelbox] : ~CMemoManager End";
const char* const kReleaseText = "[Ravelbox] : CMemoManager Release";
const char* const kCountText = "[Ravelbox] : GetMemosNum %d";
const char* const kIndexTooLarge = "[Ravelbox] : CMemoManager GetMemoByIndex failed for index too large";
const char* const kWipeText = "[CMemoManager] WipeDeletedRecord";
const char* const kDeleteText = "[CMemoManager] DeleteSeletedRecord";
const char* const kDeleteAttachmentsText = "[CMemoManager] DeleteSeletedSmsAttachment";

}  // namespace

CMemoManager::CMemoManager(IDevice* device, ConfigureTool* registry, CTaskWorker* worker, std::string version)
    : CManagerFrame(device, registry, worker, version) {}

CMemoManager::~CMemoManager() {
    FrameLog(kDestructor, __LINE__, kDestructorBegin);
    for (CMemo* note : memos) delete note;
    memos.clear();
    ClearNoteDataRows();
    FrameLog(kDestructor, __LINE__, kDestructorEnd);
    for (CMemoAttachment* attachment : previewAttachments) delete attachment;
    previewAttachments.clear();
}

// Returns null when memory for the task runs out, so the caller must check the result.
ITask* CMemoManager::CreateLoadTask() { return new (std::nothrow) CMemoLoadTask(this, kLoadTask); }

int CMemoManager::GetMemosNum() {
    const int count = CountOf(memos);
    FrameLog(kCount, __LINE__, FormatString(kCountText, count).c_str());
    return count;
}

CMemo* CMemoManager::GetMemoByIndex(int index) { return EntryAt(memos, index, &kByIndex, kIndexTooLarge); }

int CMemoManager::Release() {
    FrameLog(kRelease, __LINE__, kReleaseText);
    // Has to come before the delete, because tasks are created with a pointer to this manager.
    StopOwnWorker();
    delete this;
    return 1;
}

CAsynTask* CMemoManager::WipeDeletedRecord(CCallBack* callback) {
    return MakeWipeTask<CWipeDeletedMemoDataTask>(this, callback, kWipe, kWipeText);
}

CAsynTask* CMemoManager::DeleteSeletedRecord(std::vector<CMemo*> notes, CCallBack* callback) {
    return MakeDeleteTask<CDeletedSelectMemoDataTask>(this, selectedNotes, std::move(notes), callback, kDelete,
                                                      kDeleteText);
}

CAsynTask* CMemoManager::DeleteSeletedSmsAttachment(std::vector<CMemoAttachment*> attachments, CCallBack* callback) {
    return MakeDeleteTask<CDeletedSelectMemoAttachmentDataTask>(this, selectedAttachments, std::move(attachments),
                                                                callback, kDeleteAttachments, kDeleteAttachmentsText);
}

// ---- Where records were read ---------------------------------------------------------------------------

void CMemoManager::KeepNote(CMemo* note, NoteDatabase database, int noteEntity) {
    memos.push_back(note);
    KeepRoot(note);
    noteOrigins[note] = NoteOrigin{database, noteEntity, currentRoot};
    for (CMemoAttachment* attachment : note->attachments) KeepRoot(attachment);
}

void CMemoManager::KeepRow(NoteDataRow* row, NoteDatabase database) {
    // Holds the row until the list has it, so a push_back that throws does not leak it.
    std::unique_ptr<NoteDataRow> owned(row);
    row->root = currentRoot;
    row->database = database;
    // For root 1, the Store database and key 5 this gives 1<<33 | 1<<32 | 5 = 12884901893.
    const uint64_t key = RowKey(row->root, database, row->key);
    noteDataRows.push_back(row);
    owned.release();
    // emplace leaves an existing entry alone, so the earliest row with a key wins. Positions stay
    // valid when the vector grows.
    firstRow_.emplace(key, noteDataRows.size() - 1);
    // Kept apart because the first row may lack data: with one key at position 0 without data and
    // at 3 with it, firstRow_ holds 0 and this map 3.
    if (row->data) firstRowWithData_.emplace(key, noteDataRows.size() - 1);
}

void CMemoManager::ClearNoteDataRows() {
    for (NoteDataRow* row : noteDataRows) delete row;
    noteDataRows.clear();
    // Both maps hold positions in noteDataRows, so they must be emptied along with it.
    firstRow_.clear();
    firstRowWithData_.clear();
}

int CMemoManager::FirstRootNoteEntity() const {
    // Uses find because operator[] would insert an entry and is not allowed in a const method.
    // Without an entry for root 0 the result is 9.
    auto found = settledEntities.find(0);
    return found == settledEntities.end() ? kUsualNoteEntity : found->second.note;
}
