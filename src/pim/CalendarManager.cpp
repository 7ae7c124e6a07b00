// The calendar manager's construction, slots and erasing work: the wipe vacuums the first root's
// Calendar.sqlitedb (the registry's working copy), the delete removes the selected events from it in one
// transaction.
#include "pim/CalendarManager.h"

#include "Common/GeneralFunction.h"
#include "Win32Compat.h"
#include "ravelbox/ConfigureTool.h"

namespace {

const char* const kSource = "CalendarManager";
const TaskTexts kLoadTask{{"CalendarLoadTask::Dowork", kSource},
                          "[Ravelbox] : CalendarLoadTask dowork",
                          "[Ravelbox] : CalendarLoadTask Stopwork"};
const CManagerFrame::LoadTexts kLoad{{"CCalendarManager::LoadCalendar", kSource},
                                     "[Ravelbox] : CCalendarManager LoadCalendar",
                                     "[Ravelbox] : CCalendarManager LoadCalendar end"};
const LogPlace kIndexPlace{"CCalendarManager::GetCalendarByIndex", kSource};
const char* const kIndexRefused = "[Ravelbox] : CCalendarManager GetCalendarByIndex failed for index large tsize";
const LogPlace kRelease{"CCalendarManager::Release", kSource};
const LogPlace kDestructor{"CCalendarManager::~CCalendarManager", kSource};

const LogPlace kWipeRequest{"CCalendarManager::WipeDeletedRecord", kSource};
const LogPlace kDeleteRequest{"CCalendarManager::DeleteSeletedRecord", kSource};
// The wipe and the delete request both pass this text, so in the log only the place tells them
// apart.
const char* const kRequest = "[CCalendarManager] WipeDeletedRecord task";
const LogPlace kWipePlace{"CCalendarManager::WipeDeletedRecordWork", kSource};
const LogPlace kVacuumPlace{"CCalendarManager::VacuumMethod", kSource};
const char* const kWipeBegin = "[CCalendarManager] WipeDeletedRecordWork begin";
const char* const kWipeEnd = "[CCalendarManager] WipeDeletedRecordWork end";
const char* const kVacuumed = "[CCalendarManager] : WipeDeletedRecordWork calendar";

const LogPlace kDeletePlace{"CCalendarManager::DeleteSeletedRecordWork", kSource};
const char* const kDeleteCount = "DeleteSeletedRecordWork(count = %d)...";
const char* const kDbMissing = "calendar db [%s] not exist!";
const char* const kOpenFailed = "ERR:open Calendar db fail!";
// The statement as the log shows it; the rowid itself goes in bound.
const char* const kDeleteText = "delete from calendaritem where rowid = %d";
const char* const kDeleteSql = "delete from calendaritem where rowid = ?";
const char* const kStatementFailed = "sqlite3_exec [%s] fail!";
const char* const kDeleted = "Nt_WipeCalendarSuccess!";

}  // namespace

CCalendarManager::CCalendarManager(IDevice* device, ConfigureTool* registry, CTaskWorker* worker, std::string version)
    : CManagerFrame(device, registry, worker, version) {}

// Frees the events through the records vector alone. The selection holds plain pointers to events
// it does not own, so it is only cleared; deleting through it as well would free an event twice.
CCalendarManager::~CCalendarManager() {
    FrameLog(kDestructor, __LINE__, "[Ravelbox] : ~CCalendarManager ");
    for (CCalendar* record : records) delete record;
    records.clear();
    selection.clear();
    FrameLog(kDestructor, __LINE__, "[Ravelbox] : ~CCalendarManager End");
}

// With nothrow, a failed allocation gives null instead of an exception, so the caller has to check
// the result.
ITask* CCalendarManager::CreateLoadTask() { return new (std::nothrow) CalendarLoadTask(this, kLoadTask); }

// RunLoad calls the lambda with a root and whether its layout is flat. Live rows are read before
// restored ones, so within a root the live events have the lower indexes; swapping the calls would
// change what an index means to the host.
int CCalendarManager::LoadCalendar() {
    return RunLoad(kLoad, [&](const std::wstring& root, bool flat) {
        if (flat) {
            GetCalendarFromSqliteTable(root);
            GetDeletedCalendarFromSqliteFile(root);
        } else {
            GetCalendarFromSqliteTableiOS10(root);
            GetDeletedCalendarFromSqliteFileiOS10(root);
        }
    });
}

int CCalendarManager::GetCount() { return CountOf(records); }

// The event still belongs to the manager, so the pointer is good only until Release.
CCalendar* CCalendarManager::GetCalendarByIndex(int index) {
    return EntryAt(records, index, &kIndexPlace, kIndexRefused);
}

// Ends the manager and with it every event pointer handed out. The result is a literal because no
// member may be read once the object has deleted itself.
int CCalendarManager::Release() {
    FrameLog(kRelease, __LINE__, "[Ravelbox] : CCalendarManager release");
    StopOwnWorker();  // a queued task must not outlive the records it works on
    delete this;
    return 1;
}

// Only builds the task; the vacuum happens when the task runs WipeDeletedRecordWork.
CAsynTask* CCalendarManager::WipeDeletedRecord(CCallBack* callback) {
    return MakeWipeTask<CWipeDeletedCalendarDataTask>(this, callback, kWipeRequest, kRequest);
}

// The chosen events travel with a reference to the selection member, which is where
// DeleteSeletedRecordWork looks for them when the task runs.
CAsynTask* CCalendarManager::DeleteSeletedRecord(std::vector<CCalendar*> chosen, CCallBack* callback) {
    return MakeDeleteTask<CWipeSelectCalendarDataTask>(this, selection, std::move(chosen), callback, kDeleteRequest,
                                                       kRequest);
}

// Vacuuming rebuilds the database file without its free pages, which is where deleted rows could
// still be restored from. It works on the file alone: restored events already in the records
// vector stay there until the manager goes.
int CCalendarManager::WipeDeletedRecordWork(CCallBack* callback) {
    return RunWipeWork(callback, {kWipePlace, kWipeBegin, kWipeEnd, kCalendarCodes.done, kCalendarCodes.failed,
                                  [&] { return VacuumDatabase(kCalendarDbFileId, kVacuumPlace, kVacuumed); },
                                  &ConfigureTool::RegisterCalendarDb});
}

// Narrows the selection to the first root, finds that root's database and deletes all the rows in
// one transaction. Each return goes through FinishErase, so a new early exit has to do the same or
// the callback would not hear the outcome.
int CCalendarManager::DeleteSeletedRecordWork(CCallBack* callback) {
    FrameLog(kDeletePlace, __LINE__, FormatString(kDeleteCount, static_cast<int>(selection.size())).c_str());
    // These exits come before the database is changed, so no registering function is passed.
    auto fail = [&] { return FinishErase(callback, false, kCalendarCodes, nullptr, kDeletePlace); };
    // Nothing selected, or no root to work on, is reported as a failure and not as an empty
    // success.
    if (selection.empty() || backupRoots.empty()) return fail();
    // An event's rowid names a row only in the database it was read from: the first root's.
    size_t leftOut = 0;
    const std::vector<CCalendar*> chosen = recordRoots.FirstRootOnly(selection, kDeletePlace, &leftOut);
    // Fails only when all the chosen events came from other roots. With three selected and one of
    // them from the first root, chosen holds one, leftOut is 2 and the work goes on with that one.
    if (chosen.empty() && leftOut > 0) return fail();
    const std::wstring path = FlatDatabasePath(kCalendarDbFileId);
    if (!PathExistsW(path)) {
        // A copy is normalised for the message, so the path used for opening keeps its own form.
        std::wstring shown = path;
        NormalizePathW(shown);
        FrameError(kDeletePlace, __LINE__, kDbMissing, NativePathW(shown).c_str());
        return fail();
    }
    // RunDeleteTransaction answers with one bool, which cannot tell a database that did not open
    // from a delete that failed. The flag is set on entry to the callback, so it stays false only
    // when the callback was never reached.
    bool opened = false;
    const bool committed = RunDeleteTransaction(path, kDeletePlace, [&](ChangeTransaction& transaction) {
        opened = true;
        for (const CCalendar* record : chosen) {
            // A restored event (rowid 0) matches no row, which is no failure.
            if (transaction.Run(kDeleteSql, {record->rowid})) continue;
            FrameError(kDeletePlace, __LINE__, kStatementFailed, FormatString(kDeleteText, record->rowid).c_str());
            return;  // the request is rolled back whole
        }
    });
    if (!opened) FrameLog(kDeletePlace, __LINE__, kOpenFailed);
    if (committed) FrameLog(kDeletePlace, __LINE__, kDeleted);
    // The registering function goes along with the committed flag, unlike in the early exits.
    // Nothing in this method removes the deleted events from the records vector, so their pointers
    // and indexes stay as they were.
    return FinishErase(callback, committed, kCalendarCodes, &ConfigureTool::RegisterCalendarDbSelected, kDeletePlace);
}
