// `ravelbox history`: Safari's visits, newest first, those restored from free space after them.
#include "RecordListing.h"

namespace {

// Describes Safari's history to the shared record listing, which does the work of the command.
// RunHistory hands kListing to RunRecordListing; the table names the source file, the manager
// calls that load and fetch visits, and the two functions that turn one visit into a text line or
// a JSON object.
const ListingSource kHistory = {"Safari history", "the Safari history", {{"e74113c185fd8297e140cfcf9c99436c5cc06b57", "History.db"}}};

std::string Line(const CSarfarHistory& visit) {
    return ShownDate(visit.visitTime) + "  " + Shown(visit.title) + "  " + Shown(visit.url);
}

// visit_time carries the stored number even when it is 0; the condition passed with visit_time_utc
// is false in that case, so 0 is not taken for a real moment in 2001.
JsonObject Json(int index, const CSarfarHistory& visit) {
    return JsonObject()
        .Int("index", index)
        .Text("url", visit.url)
        .Text("title", visit.title)
        .Int("visit_time", visit.visitTime)
        .Date("visit_time_utc", visit.visitTime, visit.visitTime != 0)
        .Int("visit_count", visit.visitCount)
        .Int("history_item_id", visit.historyItemId)
        .Int("redirect_source", visit.redirectSource)
        .Int("redirect_destination", visit.redirectDestination)
        .Bool("deleted", visit.deleted != 0);
}

// The member pointers follow the order of use: get the manager from the device, load its records,
// fetch one by index. Line and Json must keep the signatures the template expects for
// CSarfarHistory.
const RecordListing<ISarfarHistoryManager, CSarfarHistory> kListing = {
    kHistory, &IDevice::GetSarfarHistoryManager, &ISarfarHistoryManager::LoadSarfarHistory,
    &ISarfarHistoryManager::GetSarfarHistoryByIndex, "visit", "visits", &Line, &Json};

int RunHistory(Invocation& call) { return RunRecordListing(kListing, call); }

}  // namespace

// A const at namespace scope is private to its file by default; extern gives this one external
// linkage so that other files can refer to it.
extern const Command kHistoryCommand = {
    "history",
    "list Safari's visits, newest first, those restored from free space included",
    "BACKUP_DIR [--json]",
    {{"--json", "JSON Lines: one object per visit (\"index\", \"url\", \"title\", \"visit_time\" as stored in "
                "seconds since 2001 with \"visit_time_utc\", \"visit_count\" of its page, \"history_item_id\", "
                "\"redirect_source\", \"redirect_destination\", \"deleted\")"}},
    {{kExitDone, "listed"},
     {kExitNothing, "the backup holds no Safari history"},
     {kExitBad, "bad arguments, not a backup folder, a history that cannot be read, an encrypted backup not "
                "decrypted yet"}},
    "history ~/Backups/00008030-001A2B3C4D5E6F70",
    "none; the backup is only read",
    &RunHistory,
};
