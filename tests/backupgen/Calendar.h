// The calendar database as the phone keeps it (HomeDomain, Library/Calendar/Calendar.sqlitedb):
// CalendarItem in the device's column order with its Location rows, REAL dates with fractions, WAL
// mode; items deleted afterwards with secure_delete off, and items committed only in the log the
// backup indexes as a file of its own.
#pragma once

#include <string>
#include <vector>

#include "backupgen/AppDb.h"

namespace backupgen {

inline const char* const kCalendarDomain = "HomeDomain";
inline const char* const kCalendarPath = "Library/Calendar/Calendar.sqlitedb";

struct CalendarItemRow {
    int64_t rowid = 0;
    std::string summary;
    std::string location;  // the title of its Location row; empty: none
    std::string description;
    // Seconds since 2001; "" stands for NULL. SQL number texts, so a fraction stays as written.
    std::string start;
    std::string startTz = "Europe/Berlin";
    std::string end;
    int allDay = 0;
    int calendarId = 1;
    int entityType = 2;  // 2 an event, 3 a reminder
    std::string creation;    // creation_date, "" for NULL
    std::string completion;  // completion_date, "" for NULL
    bool deleted = false;    // deleted afterwards: its bytes stay in free space
    bool inLog = false;      // committed only in the indexed "-wal"
};

struct CalendarPlan {
    std::vector<CalendarItemRow> items;
};

// The database of the plan.
AppDatabase CalendarDatabase(const CalendarPlan& plan);
// Its backup items (the database, and its log when an item lives only there). Appended.
bool CalendarFiles(const CalendarPlan& plan, std::vector<BackupFile>& files, std::string* error = nullptr);

// An event with its location, a reminder with its dates, one without, an event without a start, and a
// deleted all-day event.
CalendarPlan SampleCalendar();

}  // namespace backupgen
