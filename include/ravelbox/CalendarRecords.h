// An event or reminder of the calendar. The manager makes each record and owns it until its Release;
// the host reads the fields directly, so their order and types are fixed.
#pragma once

#include <cstdint>
#include <string>

struct CCalendar {
    int32_t rowid = 0;          // the row of calendaritem; 0 for one restored from free space
    std::string allDay;         // all_day as stored ("1" for an all-day event); empty when unknown
    int32_t calendarId = 0;     // the calendar it belongs to
    std::string description;    // UTF-8
    int64_t end = 0;            // seconds since 2001-01-01 UTC as stored, whole; 0 when unknown
    std::string location;       // the title of its location; empty when none (always for restored ones)
    int64_t start = 0;          // as end
    std::string startTimeZone;  // start_tz ("Europe/Berlin", "_float")
    std::string summary;        // the title, UTF-8
    int32_t reminder = 0;       // 1 for a reminder: start and end are its creation and completion dates
    int32_t deleted = 0;        // 1 for one restored from free space
};
