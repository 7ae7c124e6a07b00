// The Safari bookmarks manager: its slots, the folder map and the readers of Bookmarks.db, and the wipe
// that vacuums the first root's copy.
#include "pim/BookMarkManager.h"

#include <memory>

#include "pim/PimCells.h"
#include "ravelbox/ConfigureTool.h"

namespace {

const char* const kSource = "BookMarkManager";
const char* const kDbName = "Bookmarks.db";
const TaskTexts kLoadTask{{"CBookMarkLoadTask::Dowork", kSource},
                          "[Ravelbox] : CBookMarkLoadTask dowork",
                          "[Ravelbox] : CBookMarkLoadTask Stopwork"};
const CManagerFrame::LoadTexts kLoad{{"CBookMarkManager::LoadBookMark", kSource},
                                     "[Ravelbox] : CBookMarkManager load memo",
                                     "[Ravelbox] : CBookMarkoManager load memo end"};
const LogPlace kIndexPlace{"CBookMarkManager::GetBookMarkByIndex", kSource};
const char* const kIndexRefused = "[Ravelbox] : CBookMarkManager GetMemoByIndex failed for index too large";
const LogPlace kRelease{"CBookMarkManager::Release", kSource};
const LogPlace kDestructor{"CBookMarkManager::~CBookMarkManager", kSource};

const LogPlace kFolderPlace{"CBookMarkManager::GetFolderIdAndTitle", kSource};
const LogPlace kFlatLive{"CBookMarkManager::GetBookMarkFromSqliteTable", kSource};
const LogPlace kNestedLive{"CBookMarkManager::GetBookMarkFromSqliteTableiOS10", kSource};
const LogPlace kFlatDeleted{"CBookMarkManager::GetDeletedBookMarkFromSqliteFile", kSource};
const LogPlace kNestedDeleted{"CBookMarkManager::GetDeletedBookMarkFromSqliteFileiOS10", kSource};
const char* const kBookmarkNotFile = "[Ravelbox] : CBookMarkManager load bookmark failed for not file";
const char* const kMemoNotFile = "[Ravelbox] : CBookMarkManager load memo failed for not file";
const char* const kDeletedNotFile = "[Ravelbox] : CMemoManager load memo failed for not file";
const char* const kFolderEnd = "[Ravelbox] : GetFolderIdAndTitle End";
const char* const kLiveEntry = "[Ravelbox] : GetBookMarkFromSqliteTable";
const char* const kLiveEnd = "[Ravelbox] : GetbookMarkFromSqliteTable End";
const char* const kDeletedEntry = "[Ravelbox] : GetDeletedBookMarkFromSqliteFile";

const char* const kFolderQuery = "select id,title,type from bookmarks where type = 1";
const char* const kLiveQuery = "SELECT title,url,parent,type from bookmarks";
// Numbers the columns of kLiveQuery in the order of its select list: title 0, url 1, parent 2,
// type 3. A change to one needs the same change to the other.
enum LiveColumn { kTitle, kUrl, kParent, kType };

const char* const kRestoredTable = "bookmarks";
// A restored row must have at least 7 cells before the title in cell 4 and the url in cell 5,
// counted from 0, are read.
constexpr size_t kRestoredTextCells = 7;
constexpr size_t kRestoredTitle = 4, kRestoredUrl = 5;

const LogPlace kWipeRequest{"CBookMarkManager::WipeDeletedRecord", kSource};
const char* const kRequest = "[CBookMarkManager] WipeDeletedRecord get task";
const LogPlace kWipePlace{"CBookMarkManager::WipeDeletedRecordWork", kSource};
const LogPlace kVacuumPlace{"CBookMarkManager::VacuumMethod", kSource};
const char* const kWipeBegin = "[CBookMarkManager] WipeDeletedRecordWork begin";
const char* const kWipeEnd = "[CBookMarkManager] WipeDeletedRecordWork end";
const char* const kVacuumed = "[CWechatManager] : WipeDeletedRecordWork bookmarkmanager";

}  // namespace

void RestoredBookMark(const DbFileRow* row, CBookMark& record) {
    // Set before the check, so a record from a missing or short row is still marked as deleted,
    // with its title and url left as they were.
    record.deleted = 1;
    if (!row || row->cells.size() < kRestoredTextCells) return;
    CellText(row, kRestoredTitle, record.title);
    CellText(row, kRestoredUrl, record.url);
}

CBookMarkManager::CBookMarkManager(IDevice* device, ConfigureTool* registry, CTaskWorker* worker, std::string version)
    : CManagerFrame(device, registry, worker, version) {}

CBookMarkManager::~CBookMarkManager() {
    FrameLog(kDestructor, __LINE__, "[Ravelbox] : ~CMemoManager ");
    // The list owns its records, live and restored, so pointers handed out by GetBookMarkByIndex
    // end here.
    for (CBookMark* record : records) delete record;
    records.clear();
    folders.clear();
    FrameLog(kDestructor, __LINE__, "[Ravelbox] : ~CMemoManager End");
}

// Gives null instead of throwing when there is no memory for the task. The task refers back to
// this manager.
ITask* CBookMarkManager::CreateLoadTask(void*) { return new (std::nothrow) CBookMarkLoadTask(this, kLoadTask); }

int CBookMarkManager::LoadBookMark() {
    return RunLoad(kLoad, [&](const std::wstring& root, bool flat) {
        // A folder id names a folder only in its own database: each root's bookmarks see its folders.
        folders.clear();
        // Must run before the live reader, which looks up each bookmark's parent in this map. Its
        // result is not checked: without folders the bookmarks still load, just without folder
        // titles.
        GetFolderIdAndTitle(root);
        if (flat) {
            GetBookMarkFromSqliteTable(root);
            // Deleted rows are read just when the manager has no registry, and after the live rows
            // of the same root.
            if (!registry) GetDeletedBookMarkFromSqliteFile(root);
        } else {
            GetBookMarkFromSqliteTableiOS10(root);
            if (!registry) GetDeletedBookMarkFromSqliteFileiOS10(root);
        }
    });
}

// Answers -1 when the database is not found and 0 otherwise, also when the query gives no rows or
// loading is stopped midway.
int CBookMarkManager::GetFolderIdAndTitle(const std::wstring& root) {
    // The database the live reader of this version reads, so that flat backups keep their folders too.
    FoundDatabase found;
    if (!FindDatabase(root, kBookmarksDbFileId, FlatReaders(), found, kFolderPlace, kBookmarkNotFile)) return -1;
    const std::unique_ptr<TableRows> rows = QueryFound(*this, kFolderPlace, kDbName, found, root, kFolderQuery);
    for (int r = 0; rows && r < rows->rows() && !stop; ++r) {
        const char* title = rows->cell(r, 1);
        // The id goes through the same conversion to int as the parent in ReadLive, so that both
        // give the same key. A folder without a title is left out, and its bookmarks then get no
        // folder title.
        if (Present(title)) folders.emplace(static_cast<int>(LiveWhole(rows->cell(r, 0))), title);
    }
    FrameLog(kFolderPlace, __LINE__, kFolderEnd);
    return 0;
}

// The one live reader behind the flat and the nested entry points, which differ in log place,
// mddata and the text for a missing database. It expects the folder map of the same root. With
// folder 1 titled "News", a row with parent 1 and type 0 gets the folder title "News" and no
// folder flag.
void CBookMarkManager::ReadLive(const std::wstring& root, const LogPlace& place, bool mddata, const char* notFile) {
    if (stop) return;
    FrameLog(place, __LINE__, kLiveEntry);
    FoundDatabase found;
    if (!FindDatabase(root, kBookmarksDbFileId, mddata, found, place, notFile)) return;
    const std::unique_ptr<TableRows> rows = QueryFound(*this, place, kDbName, found, root, kLiveQuery);
    // A failed query leaves rows null and adds nothing. Setting stop ends the loop before the next
    // row, and the records read so far stay in the list.
    for (int r = 0; rows && r < rows->rows() && !stop; ++r) {
        auto* record = new CBookMark();
        TakeText(rows->cell(r, kTitle), record->title);
        TakeText(rows->cell(r, kUrl), record->url);
        // A row without a parent is not looked up, so it cannot be matched to a folder by a number
        // made from an empty cell.
        if (Present(rows->cell(r, kParent))) {
            auto folder = folders.find(static_cast<int>(LiveWhole(rows->cell(r, kParent))));
            if (folder != folders.end()) record->folderTitle = folder->second;
        }
        // The live query does not filter by type, so folders become records too, marked by this
        // flag. Any type other than 0 sets it, while the folder map takes type 1 alone.
        if (LiveWhole(rows->cell(r, kType)) != 0) record->folderFlag = 1;
        records.push_back(record);
        KeepRoot(record);
    }
    FrameLog(place, __LINE__, kLiveEnd);
}

// Finds the database as ReadLive does, but leaves the filling of each record to RestoredBookMark.
// That function reads no parent, so restored bookmarks get no folder title from it.
void CBookMarkManager::ReadRestored(const std::wstring& root, const LogPlace& place, bool mddata) {
    if (stop) return;
    FrameLog(place, __LINE__, kDeletedEntry);
    FoundDatabase found;
    if (!FindDatabase(root, kBookmarksDbFileId, mddata, found, place, kDeletedNotFile)) return;
    RestoreRows(*this, found, root, kRestoredTable, 0, true, records, RestoredBookMark);
}

void CBookMarkManager::GetBookMarkFromSqliteTable(const std::wstring& root) {
    // The true must agree with the flat branch of LoadBookMark, as the nested reader below passes
    // false for the other layout.
    ReadLive(root, kFlatLive, true, kBookmarkNotFile);
}

void CBookMarkManager::GetBookMarkFromSqliteTableiOS10(const std::wstring& root) {
    ReadLive(root, kNestedLive, false, kMemoNotFile);
}

void CBookMarkManager::GetDeletedBookMarkFromSqliteFile(const std::wstring& root) {
    ReadRestored(root, kFlatDeleted, true);
}

void CBookMarkManager::GetDeletedBookMarkFromSqliteFileiOS10(const std::wstring& root) {
    ReadRestored(root, kNestedDeleted, false);
}

int CBookMarkManager::GetCount() { return CountOf(records); }

// The record stays owned by the manager, so the caller must not delete it or use it after Release.
CBookMark* CBookMarkManager::GetBookMarkByIndex(int index) {
    return EntryAt(records, index, &kIndexPlace, kIndexRefused);
}

// The manager deletes itself, so it must have been made with new and the caller's pointer is dead
// afterwards. Nothing after the delete may touch a member.
int CBookMarkManager::Release() {
    FrameLog(kRelease, __LINE__, "[Ravelbox] : CBookMarkManager Release");
    StopOwnWorker();  // a queued wipe must not outlive the manager
    delete this;
    return 1;
}

// Getting the task does not mean the wipe has happened: the work itself is in
// WipeDeletedRecordWork.
CAsynTask* CBookMarkManager::WipeDeletedRecord(CCallBack* callback) {
    return MakeWipeTask<CWipeDeletedDataTask>(this, callback, kWipeRequest, kRequest);
}

CAsynTask* CBookMarkManager::DeleteSeletedRecord(std::vector<CBookMark*> chosen, CCallBack* callback) {
    return DeleteSeletedRecordStub(std::move(chosen), callback);
}

// SQLite leaves the content of deleted rows in free space of the file until it is reused, and a
// vacuum rebuilds the file without that space. The lambda does this step, and the two codes tell
// the callback's side success from failure. The records already in memory are not changed here, so
// restored bookmarks stay in the list after a wipe.
int CBookMarkManager::WipeDeletedRecordWork(CCallBack* callback) {
    return RunWipeWork(callback, {kWipePlace, kWipeBegin, kWipeEnd, kBookMarkCodes.done, kBookMarkCodes.failed,
                                  [&] { return VacuumDatabase(kBookmarksDbFileId, kVacuumPlace, kVacuumed); },
                                  &ConfigureTool::RegisterBookmarksDb});
}
