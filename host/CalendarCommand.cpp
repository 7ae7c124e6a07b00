// `ravelbox calendar`: the events and reminders of Calendar.sqlitedb, those restored from its free space
// included.
#include "RecordListing.h"

namespace {

// Lists calendar events and reminders through the shared record listing. kListing joins the
// database to look for with the manager's load and fetch calls and with the formatters Line and
// Json; RunCalendar passes it on, and kCalendarCommand describes the command to the user. Events
// and reminders share one record type, and a flag tells them apart.
const ListingSource kCalendar = {"calendar", "the calendar", {{"2041457d5fe04d39d0ab481178355df6781e6858", "Calendar.sqlitedb"}}};

std::string Line(const CCalendar& event) {
    return ShownDate(event.start) + "  " + Shown(event.summary) + "  " + Shown(event.location) +
           (event.reminder ? " [reminder]" : "");
}

// Each time appears twice, as the stored number and as a date. A stored 0 means no time is known:
// the number still prints as 0, but the date is marked as missing instead of showing the start of
// 2001. A start of 86400, for example, is 2 January 2001, 00:00 UTC.
JsonObject Json(int index, const CCalendar& event) {
    return JsonObject()
        .Int("index", index)
        .Text("summary", event.summary)
        .Text("location", event.location)
        .Text("description", event.description)
        .Int("start", event.start)
        .Date("start_utc", event.start, event.start != 0)
        .Int("end", event.end)
        .Date("end_utc", event.end, event.end != 0)
        .Text("start_tz", event.startTimeZone)
        .Text("all_day", event.allDay)
        .Int("calendar_id", event.calendarId)
        .Bool("reminder", event.reminder != 0)
        .Int("rowid", event.rowid)
        .Bool("deleted", event.deleted != 0);
}

// The member pointers are what let one generic routine drive this manager, so their signatures
// have to fit the listing template.
const RecordListing<ICalendarManager, CCalendar> kListing = {
    kCalendar, &IDevice::GetCalendarManager, &ICalendarManager::LoadCalendar, &ICalendarManager::GetCalendarByIndex,
    "event", "events", &Line, &Json};

int RunCalendar(Invocation& call) { return RunRecordListing(kListing, call); }

}  // namespace

extern const Command kCalendarCommand = {
    "calendar",
    "list the calendar's events and reminders, those restored from free space included",
    "BACKUP_DIR [--json]",
    {{"--json", "JSON Lines: one object per event (\"index\", \"summary\", \"location\", \"description\", "
                "\"start\" and \"end\" as stored in seconds since 2001 with \"start_utc\" and \"end_utc\", "
                "\"start_tz\", \"all_day\" as stored, \"calendar_id\", \"reminder\" for a reminder, whose start "
                "and end are when it was made and done, \"rowid\", \"deleted\")"}},
    {{kExitDone, "listed"},
     {kExitNothing, "the backup holds no calendar"},
     {kExitBad, "bad arguments, not a backup folder, a calendar that cannot be read, an encrypted backup not "
                "decrypted yet"}},
    "calendar ~/Backups/00008030-001A2B3C4D5E6F70",
    "none; the backup is only read",
    &RunCalendar,
};
