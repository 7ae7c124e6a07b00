// What the listings of one list of records share (calendar, bookmarks, history, voice memos): the
// backup opened to read, a backup without the database told (exit 1), the manager made and loaded, a
// database that cannot be read told with the library's reason (exit 2), then each record by count and
// index, its line or JSON object, and "N NOUNS (M restored)".
#pragma once

#include <string>

#include "Command.h"
#include "Listing.h"
#include "OpenedBackup.h"
#include "Printers.h"
#include "ravelbox/Ravelbox.h"

template <class Manager, class Record>
struct RecordListing {
    const ListingSource& source;
    int (IDevice::*make)(Manager**, ConfigureTool*);
    int (Manager::*load)();
    Record* (Manager::*at)(int);
    const char* noun;    // "event": "1 event", "2 events"
    const char* plural;  // "events"
    std::string (*line)(const Record& record);  // what follows the index
    JsonObject (*json)(int index, const Record& record);
};

template <class Manager, class Record>
int PrintRecordListing(const RecordListing<Manager, Record>& listing, IDevice* device, const FolderHost& host,
                       bool json, FILE* out, FILE* err) {
    if (HoldsNone(host, listing.source)) return ReportAbsent(listing.source.noun, err);
    Manager* manager = nullptr;
    (device->*listing.make)(&manager, nullptr);
    if (!manager) {
        std::fprintf(err, "ravelbox: no %s manager\n", listing.noun);
        return kExitBad;
    }
    // A negative answer means a database was there but could not be read.
    if ((manager->*listing.load)() < 0) {
        manager->Release();
        return ReportUnreadable(listing.source, host, err);
    }
    const int count = manager->GetCount();
    int restored = 0;
    for (int i = 0; i < count; ++i) {
        const Record* record = (manager->*listing.at)(i);
        if (!record) continue;
        restored += record->deleted ? 1 : 0;
        if (json)
            PrintJsonLine(out, listing.json(i, *record));
        else
            PrintRecordLine(out, i, listing.line(*record) + (record->deleted ? " (restored)" : ""));
    }
    if (!json) std::fprintf(out, "%d %s (%d restored)\n", count, count == 1 ? listing.noun : listing.plural, restored);
    manager->Release();
    return kExitDone;
}

template <class Manager, class Record>
int RunRecordListing(const RecordListing<Manager, Record>& listing, Invocation& call) {
    OpenedBackup opened;
    if (!OpenToRead(call.operands[0], opened, call.err)) return kExitBad;
    return PrintRecordListing(listing, opened.device, *opened.host, call.Flag("--json"), call.out, call.err);
}

// A record's text field on its line: one line, "-" when empty.
inline std::string Shown(const std::string& text) { return text.empty() ? std::string("-") : OneLine(text); }
// A time as held on its line: ISO 8601 UTC, "unknown" for 0.
inline std::string ShownDate(int64_t appleSeconds) {
    return appleSeconds == 0 ? std::string("unknown") : IsoUtc(appleSeconds);
}
