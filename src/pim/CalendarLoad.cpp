// Loading the calendar of every backup root: the live rows of calendaritem joined with their location,
// then the rows Deepsift restores from the database's free space, in read order.
#include <memory>

#include "pim/CalendarManager.h"
#include "pim/PimCells.h"

namespace {

const char* const kSource = "CalendarManager";
const char* const kDbName = "Calendar.sqlitedb";
const char* const kNotFile = "[Ravelbox] : CCalendarManager LoadCalendar failed for not file";
const char* const kLiveEntry = "[Ravelbox] : CCalendarManager GetCalendarFromSqliteTable";
const char* const kLiveEnd = "[Ravelbox] : CCalendarManager GetCalendarFromSqliteTable End";
const char* const kDeletedEntry = "[Ravelbox] : CCalendarManager GetDeletedCalendarFromSqliteFile";

// The flat layout's query, and the iOS 10 one with its blank before ",calendaritem.[rowid]".
const char* const kLiveQuery =
    "select summary,location.title as location,description,start_date,end_date,start_tz,all_day,calendar_id,"
    "entity_type,creation_date,completion_date,calendaritem.[rowid] from calendaritem left join location on "
    "calendaritem.[location_id]=location.rowid ";
const char* const kLiveQueryIOS10 =
    "select summary,location.title as location,description,start_date,end_date,start_tz,all_day,calendar_id,"
    "entity_type,creation_date,completion_date ,calendaritem.[rowid] from calendaritem left join location on "
    "calendaritem.[location_id]=location.rowid ";

// The order mirrors the select list of both queries, because cells are fetched by position:
// kSummary is 0 and kRowId is 11. A column added to one query has to go in the same place in the
// other query and here.
enum LiveColumn {
    kSummary, kLocation, kDescription, kStart, kEnd, kStartTz, kAllDay, kCalendarId, kEntityType, kCreation,
    kCompletion, kRowId
};

// Cells of a restored calendaritem row, by physical column.
const char* const kRestoredTable = "calendaritem";
// Ten cells are indexes 0 to 9, so kRestoredAllDay at 9 is the last one this minimum vouches for.
constexpr size_t kRestoredMinCells = 10;
// These are positions in the stored row, not in the query, so they don't match LiveColumn: the
// time zone sits at 6, between start at 5 and end at 7.
constexpr size_t kRestoredSummary = 1, kRestoredDescription = 4, kRestoredStart = 5, kRestoredTz = 6,
                 kRestoredEnd = 7, kRestoredAllDay = 9, kRestoredEntityType = 36;
constexpr size_t kReminderMinCells = 38;

constexpr int kReminderEntity = 3;

const LogPlace kFlatLive{"CCalendarManager::GetCalendarFromSqliteTable", kSource};
const LogPlace kNestedLive{"CCalendarManager::GetCalendarFromSqliteTableiOS10", kSource};
const LogPlace kFlatDeleted{"CCalendarManager::GetDeletedCalendarFromSqliteFile", kSource};
const LogPlace kNestedDeleted{"CCalendarManager::GetDeletedCalendarFromSqliteFileiOS10", kSource};

}  // namespace

// Refuses a short or null row before touching the record, so false means the record is unchanged.
// It never sets rowid or calendarId, which keep the values they came with.
bool RestoredCalendarItem(const DbFileRow* row, CCalendar& record) {
    if (!row || row->cells.size() < kRestoredMinCells) return false;
    record.deleted = 1;
    // The place name lives in the location table, which the live query joins in. A lone restored
    // row has no such join, so the field is left empty.
    record.location.clear();
    CellText(row, kRestoredSummary, record.summary);
    CellText(row, kRestoredDescription, record.description);
    CellWhole(row, kRestoredStart, record.start);
    CellWhole(row, kRestoredEnd, record.end);
    CellText(row, kRestoredTz, record.startTimeZone);
    int64_t value = 0;
    if (CellInteger(row, kRestoredAllDay, value)) record.allDay = std::to_string(value);
    // The value variable still holds the all-day number here, so the comparison has to come after
    // a successful CellInteger. Otherwise a leftover 3 would turn an event into a reminder. A row
    // of 37 cells has index 36 but is still taken as an event.
    if (row->cells.size() >= kReminderMinCells && CellInteger(row, kRestoredEntityType, value) &&
        value == kReminderEntity)
        record.reminder = 1;
    return true;
}

// Hands the record over to the records vector, which the destructor frees, and notes its root at
// the same time. The two steps belong together, because the delete work later sorts events by the
// root they came from.
void CCalendarManager::Append(CCalendar* record) {
    records.push_back(record);
    KeepRoot(record);
}

// Shared by both layouts, which differ in log place, query and the mddata flag given to the
// database search. A missing database ends the read without records. A stop during the loop keeps
// the events already appended and still logs the end.
void CCalendarManager::ReadLive(const std::wstring& root, const LogPlace& place, bool mddata, const char* sql) {
    if (stop) return;
    FrameLog(place, __LINE__, kLiveEntry);
    FoundDatabase found;
    if (!FindDatabase(root, kCalendarDbFileId, mddata, found, place, kNotFile)) return;
    const std::unique_ptr<TableRows> rows = QueryFound(*this, place, kDbName, found, root, sql);
    // A failed query gives null rows, so that test comes first in the condition and the loop is
    // skipped.
    for (int r = 0; rows && r < rows->rows() && !stop; ++r) {
        auto cell = [&](int column) { return rows->cell(r, column); };
        auto* record = new CCalendar();
        TakeText(cell(kSummary), record->summary);
        TakeText(cell(kLocation), record->location);
        TakeText(cell(kDescription), record->description);
        record->start = LiveWhole(cell(kStart));
        record->end = LiveWhole(cell(kEnd));
        TakeText(cell(kStartTz), record->startTimeZone);
        TakeText(cell(kAllDay), record->allDay);
        record->calendarId = static_cast<int32_t>(LiveWhole(cell(kCalendarId)));
        // For entity type 3 the creation and completion dates replace start and end, each only
        // when present. With creation 600000000 and no completion, start becomes 600000000 and end
        // keeps what end_date gave, so an unfinished reminder does not lose it.
        if (LiveWhole(cell(kEntityType)) == kReminderEntity) {
            // A reminder's dates are when it was made and when it was done.
            record->reminder = 1;
            if (Present(cell(kCreation))) record->start = LiveWhole(cell(kCreation));
            if (Present(cell(kCompletion))) record->end = LiveWhole(cell(kCompletion));
        }
        // This key is what the delete work binds to its "where rowid = ?".
        record->rowid = LiveRowKey(cell(kRowId));
        Append(record);
    }
    FrameLog(place, __LINE__, kLiveEnd);
}

// Puts restored events straight into the records vector through RestoreRows. The callback can drop
// the result of RestoredCalendarItem because RestoreRows is given the same minimum of 10 cells.
void CCalendarManager::ReadRestored(const std::wstring& root, const LogPlace& place) {
    if (stop) return;
    FrameLog(place, __LINE__, kDeletedEntry);
    FoundDatabase found;
    if (!FindDatabase(root, kCalendarDbFileId, false, found, place, kNotFile)) return;
    const bool parsed = RestoreRows(*this, found, root, kRestoredTable, kRestoredMinCells, false, records,
                                    [](const DbFileRow* row, CCalendar& record) { RestoredCalendarItem(row, record); });
    if (parsed) FrameLog(place, __LINE__, kDeletedEntry);  // after the parser's release
}

void CCalendarManager::GetCalendarFromSqliteTable(const std::wstring& root) {
    ReadLive(root, kFlatLive, true, kLiveQuery);
}

void CCalendarManager::GetCalendarFromSqliteTableiOS10(const std::wstring& root) {
    ReadLive(root, kNestedLive, false, kLiveQueryIOS10);
}

// Both layouts run the same restoring read, and only the log place differs.
void CCalendarManager::GetDeletedCalendarFromSqliteFile(const std::wstring& root) { ReadRestored(root, kFlatDeleted); }

void CCalendarManager::GetDeletedCalendarFromSqliteFileiOS10(const std::wstring& root) {
    ReadRestored(root, kNestedDeleted);
}
