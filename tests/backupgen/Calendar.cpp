// The calendar database of a backup (see Calendar.h).
#include "backupgen/Calendar.h"

#include "backupgen/SqlText.h"

namespace backupgen {

namespace {

// Calendar.sqlitedb's item table in the device's column order (entity_type is the 37th column).
const char* const kCalendarItemTable =
    "CREATE TABLE CalendarItem (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, summary TEXT, location_id INTEGER, "
    "client_location_id INTEGER, description TEXT, start_date REAL, start_tz TEXT, end_date REAL, end_tz TEXT, "
    "all_day INTEGER, calendar_id INTEGER, orig_item_id INTEGER, orig_date REAL, organizer_id INTEGER, "
    "self_attendee_id INTEGER, status INTEGER, invitation_status INTEGER, availability INTEGER, "
    "privacy_level INTEGER, url TEXT, last_modified REAL, sequence_num INTEGER, birthday_id INTEGER, "
    "modified_properties INTEGER, external_tracking_status INTEGER, external_id TEXT, external_mod_tag TEXT, "
    "unique_identifier TEXT, external_schedule_id TEXT, external_rep BLOB, response_comment TEXT, "
    "last_synced_response_comment TEXT, hidden INTEGER, has_recurrences INTEGER, has_attendees INTEGER, "
    "UUID TEXT, entity_type INTEGER, priority INTEGER, due_date REAL, due_tz TEXT, due_all_day INTEGER, "
    "completion_date REAL, creation_date REAL)";
// AUTOINCREMENT still accepts an explicit ROWID, and Insert relies on that to give a Location row
// the same key as its item.
const char* const kLocationTable =
    "CREATE TABLE Location (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT, address TEXT, latitude REAL, "
    "longitude REAL)";
const char* const kCalendarTable =
    "CREATE TABLE Calendar (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT, color TEXT)";

// The text goes into the statement unquoted, so it must be a valid SQL number: "512733600.5" keeps
// its fraction exactly as written, and "" turns into NULL, since an empty value would break the
// VALUES list.
std::string Number(const std::string& text) { return text.empty() ? "NULL" : text; }

// Builds the statements for one item: the Location row first when there is a title, then the
// CalendarItem row that points at it. Each ends in a semicolon, so results can be appended to one
// another in walSql. The start's time zone is used for end_tz as well.
std::string Insert(const CalendarItemRow& item) {
    std::string sql;
    // The item's own ROWID doubles as its location's key, so item 1 with "Room 4" gets Location 1
    // with the address "Room 4 Street 1". Without a location the column is NULL and no Location
    // row is made. This is also how the deletion finds the right row.
    const std::string location = item.location.empty() ? "NULL" : std::to_string(item.rowid);
    if (!item.location.empty())
        sql += "INSERT INTO Location (ROWID, title, address, latitude, longitude) VALUES (" + location + ", " +
               SqlText(item.location) + ", " + SqlText(item.location + " Street 1") + ", 52.52, 13.405);";
    // The ROWID also makes the identifiers unique: item 5 gets "item-5" and a UUID ending in
    // 000000000005. The zero padding is 12 minus the number of digits, so a ROWID may have at most
    // 12 characters.
    sql += "INSERT INTO CalendarItem (ROWID, summary, location_id, description, start_date, start_tz, end_date, "
           "end_tz, all_day, calendar_id, status, availability, last_modified, unique_identifier, hidden, "
           "has_recurrences, has_attendees, UUID, entity_type, priority, completion_date, creation_date) VALUES (" +
           std::to_string(item.rowid) + ", " + SqlText(item.summary) + ", " + location + ", " + SqlText(item.description) +
           ", " + Number(item.start) + ", " + SqlText(item.startTz) + ", " + Number(item.end) + ", " +
           SqlText(item.startTz) + ", " + std::to_string(item.allDay) + ", " + std::to_string(item.calendarId) +
           ", 0, 0, 512733600.25, " + SqlText("item-" + std::to_string(item.rowid)) + ", 0, 0, 0, " +
           SqlText("00000000-0000-4000-8000-" + std::string(12 - std::to_string(item.rowid).size(), '0') +
                std::to_string(item.rowid)) +
           ", " + std::to_string(item.entityType) + ", 0, " + Number(item.completion) + ", " + Number(item.creation) +
           ");";
    return sql;
}

}  // namespace

// Sorts the plan's items into main database rows and log statements, keeping the plan's order
// within each. Item keys must be unique across both, as they share one CalendarItem table.
AppDatabase CalendarDatabase(const CalendarPlan& plan) {
    AppDatabase db;
    db.domain = kCalendarDomain;
    db.relativePath = kCalendarPath;
    db.schema = {kCalendarTable, kCalendarItemTable, kLocationTable,
                 "CREATE INDEX CalendarItem_calendar_id ON CalendarItem(calendar_id)"};
    // The one calendar has ROWID 1, which is the default calendarId of an item; a plan with
    // another id refers to no Calendar row.
    db.rows = {"INSERT INTO Calendar (ROWID, title, color) VALUES (1, 'Home', '#1BADF8')"};
    for (const CalendarItemRow& item : plan.items) {
        if (item.inLog)
            db.walSql += Insert(item);
        else
            db.rows.push_back(Insert(item));
        // A deleted item is still inserted above, because only bytes that were once written can
        // remain in free space.
        if (item.deleted) {
            // The Location delete needs no check: for an item without a location it matches no row
            // and does nothing.
            const std::string remove = "DELETE FROM CalendarItem WHERE ROWID = " + std::to_string(item.rowid) +
                                       ";DELETE FROM Location WHERE ROWID = " + std::to_string(item.rowid) + ";";
            // The delete follows its insert. For a log item both are in walSql, insert first;
            // otherwise the insert is in rows and the delete waits in deleteAfter.
            if (item.inLog)
                db.walSql += remove;
            else
                db.deleteAfter.push_back(remove);
        }
    }
    return db;
}

bool CalendarFiles(const CalendarPlan& plan, std::vector<BackupFile>& files, std::string* error) {
    return AppDatabaseFiles(CalendarDatabase(plan), files, error);
}

CalendarPlan SampleCalendar() {
    CalendarPlan plan;
    CalendarItemRow meeting;
    meeting.rowid = 1;
    meeting.summary = "Team meeting";
    meeting.location = "Room 4";
    meeting.description = "Quarterly plan";
    meeting.start = "512733600.5";  // 2017-04-01 10:00 UTC
    meeting.end = "512737200.75";
    CalendarItemRow reminder;
    reminder.rowid = 2;
    reminder.summary = "Call the bank";
    reminder.start = "512740800";
    reminder.end = "512744400";
    reminder.entityType = 3;
    reminder.creation = "512700000.5";
    reminder.completion = "512710000";
    reminder.startTz = "_float";
    // Starts as a copy of the reminder, so it keeps the start, end, entity type 3 and "_float"
    // zone; only the creation and completion dates are cleared to become NULL.
    CalendarItemRow undated = reminder;
    undated.rowid = 3;
    undated.summary = "Buy stamps";
    undated.creation.clear();
    undated.completion.clear();
    // Only the end is set, so start_date is NULL while entityType keeps its default 2.
    CalendarItemRow unscheduled;
    unscheduled.rowid = 4;
    unscheduled.summary = "Someday";
    unscheduled.end = "512800000";
    CalendarItemRow holiday;
    holiday.rowid = 5;
    holiday.summary = "DELETED-HOLIDAY-3c1e";
    holiday.description = "gone but not forgotten";
    // The start is 2017-04-03 00:00 UTC plus half a second and the end is the next midnight.
    holiday.start = "512870400.5";
    holiday.end = "512956800";
    holiday.allDay = 1;
    holiday.deleted = true;
    plan.items = {meeting, reminder, undated, unscheduled, holiday};
    return plan;
}

}  // namespace backupgen
