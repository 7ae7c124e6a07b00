// The Safari history manager: its slots, the readers of History.db, and the erasing work on the first
// root's copy: the wipe vacuums it, the delete removes the selected history items with every visit of
// them in one transaction and then wipes.
#include "pim/SarfarHistoryManager.h"

#include <memory>

#include "pim/PimCells.h"
#include "ravelbox/ConfigureTool.h"

namespace {

// Lists Safari history visits from each backup root, both live rows and rows recovered from the
// database file, and erases chosen ones. A load appends a root's live visits to records first and
// its recovered ones after them, polling the stop flag on the way. The manager owns these records
// until its destructor, while selection only points to records. Deleting runs one transaction on
// the first root's database and, once that is committed, continues into the same wipe work that a
// plain wipe uses.
const char* const kSource = "SarfarHistoryManager";
const char* const kDbName = "History.db";
const TaskTexts kLoadTask{{"CSarfarHistoryLoadTask::Dowork", kSource},
                          "[Ravelbox] : CSarfarHistoryLoadTask dowork",
                          "[Ravelbox] : CSarfarHistoryLoadTask Stopwork"};
const CManagerFrame::LoadTexts kLoad{{"CSarfarHistoryManager::LoadSarfarHistory", kSource},
                                     "[Ravelbox] : CSarfarHistoryManager load memo",
                                     "[Ravelbox] : CSarfarHistoryoManager load memo end"};
const LogPlace kIndexPlace{"CSarfarHistoryManager::GetSarfarHistoryByIndex", kSource};
const char* const kIndexRefused = "[Ravelbox] : CSarfarHistoryManager GetMemoByIndex failed for index too large";
const LogPlace kRelease{"CSarfarHistoryManager::Release", kSource};
const LogPlace kDestructor{"CSarfarHistoryManager::~CSarfarHistoryManager", kSource};

const LogPlace kFlatLive{"CSarfarHistoryManager::GetSarfarHistoryFromSqliteTable", kSource};
const LogPlace kNestedLive{"CSarfarHistoryManager::GetSarfarHistoryFromSqliteTableiOS10", kSource};
const LogPlace kFlatDeleted{"CSarfarHistoryManager::GetDeletedSarfarHistoryFromSqliteFile", kSource};
const LogPlace kNestedDeleted{"CSarfarHistoryManager::GetDeletedSarfarHistoryFromSqliteFileiOS10", kSource};
const char* const kLiveEntry = "[Ravelbox] : GetSarfarHistoryFromSqliteTable";
const char* const kLiveEnd = "[Ravelbox] : GetSarfarHistoryFromSqliteTable End";
const char* const kDeletedEntry = "[Ravelbox] : GetDeletedSarfarHistoryFromSqliteFile";
const char* const kDeletedNotFile = "[Ravelbox] : CMemoManager load memo failed for not file";

// The visits joined with their pages, newest first.
const char* const kHistoryQuery =
    "select url,visit_count,visit_time,title,redirect_source,redirect_destination,history_items.id from "
    "history_items,history_visits where history_items.id = history_visits.history_item order by visit_time desc;";
// These are positions in the select list of kHistoryQuery, so a column added or moved there has to
// be changed here too.
enum LiveColumn { kUrl, kVisitCount, kVisitTime, kTitle, kRedirectSource, kRedirectDestination, kItemId };

const char* const kRestoredTable = "history_visits";
// A recovered row with fewer cells than this still becomes a record, but only with its deleted
// mark.
constexpr size_t kRestoredValueCells = 5;
// Cell positions within a history_visits row, not within the joined query that the live reader
// uses.
constexpr size_t kRestoredTime = 2, kRestoredTitle = 3;

const LogPlace kDeleteRequest{"CSarfarHistoryManager::DeleteSeletedRecord", kSource};
const char* const kDeleteRequestText = "[CSarfarHistoryManager] DeleteSeletedRecord";
const LogPlace kWipePlace{"CSarfarHistoryManager::WipeDeletedRecordWork", kSource};
const LogPlace kVacuumPlace{"CSarfarHistoryManager::VacuumMethod", kSource};
const char* const kWipeBegin = "[CSarfarHistoryManager] WipeDeletedRecordWork begin";
const char* const kWipeEnd = "[CSarfarHistoryManager] WipeDeletedRecordWork end";
const char* const kVacuumed = " WipeDeletedRecordWork sarfarhistory";
const LogPlace kDeletePlace{"CSarfarHistoryManager::DeleteSeletedRecordWork", kSource};
const char* const kDeleteBegin = "[CSarfarHistoryManager] DeleteSeletedRecordWork begin";
const char* const kDeleteEnd = "[CSarfarHistoryManager] DeleteSeletedRecordWork end";
// The ids go in bound, as many to a statement as SQLite takes.
const char* const kDeleteVisits = "delete from history_visits where history_item in";
const char* const kDeleteItems = "delete from history_items where id in";

}  // namespace

void RestoredVisit(const DbFileRow* row, CSarfarHistory& record) {
    // Set before the size check, so that a row too short to read is still told apart from a live
    // visit.
    record.deleted = 1;
    if (!row || row->cells.size() < kRestoredValueCells) return;
    CellText(row, kRestoredTitle, record.title);
    // The stored time is a REAL and is cut to whole seconds, as the live reader does: 700000000.75
    // becomes 700000000. An unusable cell leaves the record's time as it was.
    CellWhole(row, kRestoredTime, record.visitTime);
}

CSarfarHistoryManager::CSarfarHistoryManager(IDevice* device, ConfigureTool* registry, CTaskWorker* worker,
                                             std::string version)
    : CManagerFrame(device, registry, worker, version) {}

CSarfarHistoryManager::~CSarfarHistoryManager() {
    FrameLog(kDestructor, __LINE__, "[Ravelbox] : ~CSarfarHistoryManager ");
    // The records are freed here and nowhere else in this class, so pointers handed out by
    // GetSarfarHistoryByIndex end with the manager.
    for (CSarfarHistory* record : records) delete record;
    records.clear();
    // Cleared without deleting, since its entries are not owned through this list.
    selection.clear();
    FrameLog(kDestructor, __LINE__, "[Ravelbox] : ~CMemoManager End");
}

ITask* CSarfarHistoryManager::CreateLoadTask() { return new (std::nothrow) CSarfarHistoryLoadTask(this, kLoadTask); }

int CSarfarHistoryManager::LoadSarfarHistory() {
    return RunLoad(kLoad, [&](const std::wstring& root, bool flat) {
        // The layout of the root picks the pair of readers. In both cases the live rows come
        // before the recovered ones, which fixes the order seen by index.
        if (flat) {
            GetSarfarHistoryFromSqliteTable(root);
            GetDeletedSarfarHistoryFromSqliteFile(root);
        } else {
            GetSarfarHistoryFromSqliteTableiOS10(root);
            GetDeletedSarfarHistoryFromSqliteFileiOS10(root);
        }
    });
}

void CSarfarHistoryManager::ReadLive(const std::wstring& root, const LogPlace& place) {
    if (stop) return;
    FrameLog(place, __LINE__, kLiveEntry);
    FoundDatabase found;
    // A root without the database adds no records and does not stop the load of other roots.
    if (!FindDatabase(root, kSafariHistoryDbFileId, false, found, place, nullptr)) return;
    const std::unique_ptr<TableRows> rows = QueryFound(*this, place, kDbName, found, root, kHistoryQuery);
    // rows is null when the database could not be opened or the query failed, and the loop is then
    // skipped. A stop in mid-loop keeps the visits already appended.
    for (int r = 0; rows && r < rows->rows() && !stop; ++r) {
        auto cell = [&](int column) { return rows->cell(r, column); };
        // One record for each visit, not for each page: a page visited three times gives three
        // records that share url, visit count and historyItemId.
        auto* record = new CSarfarHistory();
        TakeText(cell(kTitle), record->title);
        TakeText(cell(kUrl), record->url);
        record->visitTime = LiveWhole(cell(kVisitTime));
        record->visitCount = static_cast<int32_t>(LiveWhole(cell(kVisitCount)));
        // Uses the strict key reader, because this number later selects rows to delete. Text such
        // as -5 or abc gives 0, which names no item, where a plain number reader could yield a
        // misleading key.
        record->historyItemId = LiveRowKey(cell(kItemId));
        record->redirectDestination = static_cast<int32_t>(LiveWhole(cell(kRedirectDestination)));
        record->redirectSource = static_cast<int32_t>(LiveWhole(cell(kRedirectSource)));
        records.push_back(record);
        // The root is kept for each record, so that the delete can later pick out those of the
        // first root.
        KeepRoot(record);
    }
    FrameLog(place, __LINE__, kLiveEnd);
}

// Recovers visits from the raw table instead of the join, so these records carry a title and time
// but no address and no item id.
void CSarfarHistoryManager::ReadRestored(const std::wstring& root, const LogPlace& place, bool mddata) {
    if (stop) return;
    FrameLog(place, __LINE__, kDeletedEntry);
    FoundDatabase found;
    if (!FindDatabase(root, kSafariHistoryDbFileId, mddata, found, place, kDeletedNotFile)) return;
    // A minimum of 0 together with true for short rows lets each recovered row become a record;
    // RestoredVisit then decides how much of it can be read.
    RestoreRows(*this, found, root, kRestoredTable, 0, true, records, RestoredVisit);
}

void CSarfarHistoryManager::GetSarfarHistoryFromSqliteTable(const std::wstring& root) { ReadLive(root, kFlatLive); }

void CSarfarHistoryManager::GetSarfarHistoryFromSqliteTableiOS10(const std::wstring& root) {
    ReadLive(root, kNestedLive);
}

// The two variants differ in the log place and in the flag for the database search, which is set
// only for the flat layout.
void CSarfarHistoryManager::GetDeletedSarfarHistoryFromSqliteFile(const std::wstring& root) {
    ReadRestored(root, kFlatDeleted, true);
}

void CSarfarHistoryManager::GetDeletedSarfarHistoryFromSqliteFileiOS10(const std::wstring& root) {
    ReadRestored(root, kNestedDeleted, false);
}

int CSarfarHistoryManager::GetCount() { return CountOf(records); }

CSarfarHistory* CSarfarHistoryManager::GetSarfarHistoryByIndex(int index) {
    return EntryAt(records, index, &kIndexPlace, kIndexRefused);
}

int CSarfarHistoryManager::Release() {
    FrameLog(kRelease, __LINE__, "[Ravelbox] : CSarfarHistoryManager Release");
    StopOwnWorker();  // a queued task must not outlive the records it works on
    // No member may be touched after this, and the caller's pointer to the manager is no longer
    // valid.
    delete this;
    return 1;
}

CAsynTask* CSarfarHistoryManager::WipeDeletedRecord(CCallBack* callback) {
    return MakeWipeTask<CWipeDeletedSarfariDataTask>(this, callback, kWipePlace, nullptr);
}

// Hands over the chosen records together with selection, the member from which
// DeleteSeletedRecordWork takes them when the task runs.
CAsynTask* CSarfarHistoryManager::DeleteSeletedRecord(std::vector<CSarfarHistory*> chosen, CCallBack* callback) {
    return MakeDeleteTask<CDeletedSelectSarfariDataTask>(this, selection, std::move(chosen), callback, kDeleteRequest,
                                                         kDeleteRequestText);
}

// Runs for a plain wipe and as the end of a delete; the lambda supplies the vacuum, and the codes
// passed along are those of the history manager.
int CSarfarHistoryManager::WipeDeletedRecordWork(CCallBack* callback) {
    return RunWipeWork(callback,
                       {kWipePlace, kWipeBegin, kWipeEnd, kSarfarHistoryCodes.done, kSarfarHistoryCodes.failed,
                        [&] { return VacuumDatabase(kSafariHistoryDbFileId, kVacuumPlace, kVacuumed); },
                        &ConfigureTool::RegisterSafariHistoryDb});
}

int CSarfarHistoryManager::DeleteSeletedRecordWork(CCallBack* callback) {
    FrameLog(kDeletePlace, __LINE__, kDeleteBegin);
    // Shared by the early exits, so that each of them reports the failure to the callback and logs
    // the end in the same way.
    auto fail = [&] {
        const int result = FinishErase(callback, false, kSarfarHistoryCodes, nullptr, kDeletePlace);
        FrameLog(kDeletePlace, __LINE__, kDeleteEnd);
        return result;
    };
    if (backupRoots.empty()) return fail();
    // A history item id names a page only in the database it was read from, the first root's; a
    // selection of nothing but null entries is as empty as none.
    size_t leftOut = 0;
    const std::vector<CSarfarHistory*> chosen = recordRoots.FirstRootOnly(selection, kDeletePlace, &leftOut);
    if (chosen.empty()) return fail();
    std::vector<int64_t> ids;
    // Several chosen visits of one page repeat its id. The repetition does no harm, as an id
    // listed twice matches the same rows.
    for (const CSarfarHistory* record : chosen) ids.push_back(record->historyItemId);
    // A restored visit names item 0, which matches nothing: no failure.
    const bool committed = RunDeleteTransaction(FlatDatabasePath(kSafariHistoryDbFileId), kDeletePlace,
                                                [&](ChangeTransaction& transaction) {
                                                    // The visits go first and the items only when that
                                                    // worked. Deletion is by page: choosing one of three
                                                    // visits to item 42 removes all three visits and the
                                                    // item itself.
                                                    if (transaction.RunForIds(kDeleteVisits, ids))
                                                        transaction.RunForIds(kDeleteItems, ids);
                                                });
    // Without a commit there is nothing to compact, so the wipe is skipped and the request ends as
    // failed.
    if (!committed) return fail();
    return WipeDeletedRecordWork(callback);
}
