// `ravelbox calls` (see CallsCommand.h): loads the call-history manager and reads its records by
// count and index.
#include "CallsCommand.h"

#include <cinttypes>
#include <cstdint>

#include "Command.h"
#include "Listing.h"
#include "OpenedBackup.h"
#include "Printers.h"
#include "ravelbox/Ravelbox.h"

namespace {

// Prints the call history of a backup, either as text or as JSON Lines. RunCalls opens the folder
// and passes the device to PrintCalls, which checks that a call database exists, loads it through
// the manager and walks the records by index. Two database files count as a source, and they store
// the direction of a call differently; Outgoing and PlainDirection even out that difference.
const ListingSource kCallHistory = {"call history",
                                    "the call history",
                                    {{"5a4935c78a5255723f707230a451d79c540d2741", "CallHistory.storedata"},
                                     {"2b2b0084a1bc3a5ac8c27afdf14afb42c61a19ca", "call_history.db"}}};

// CallHistory.storedata stores 1 for an outgoing call; call_history.db its flags, whose lowest bit
// says the same.
bool Outgoing(const CCallHistory* call) { return (call->originated & 1) != 0; }
// Tells whether the stored value says no more than the direction. A value of 9 has its lowest bit
// set, so the call is outgoing, but the text line adds "(flags 9)" to keep the rest visible.
bool PlainDirection(const CCallHistory* call) { return call->originated == 0 || call->originated == 1; }

}  // namespace

int PrintCalls(IDevice* device, const FolderHost& host, bool json, FILE* out, FILE* err) {
    // Checked before a manager is made, so that a backup without a call database gets its own exit
    // code and is not taken for an empty history.
    if (HoldsNone(host, kCallHistory)) return ReportAbsent(kCallHistory.noun, err);
    ICallLogManager* manager = nullptr;
    device->GetCallLogManager(&manager, nullptr);
    if (!manager) {
        std::fprintf(err, "ravelbox: no call-history manager\n");
        return kExitBad;
    }
    // A negative answer means a call database was there but could not be read.
    if (manager->LoadCCalllog() < 0) {
        // Every way out after this point must release the manager, the failing one included.
        manager->Release();
        return ReportUnreadable(kCallHistory, host, err);
    }
    const int count = manager->GetCount();
    int restored = 0;
    for (int i = 0; i < count; ++i) {
        const CCallHistory* call = manager->GetCallHistoryByIndex(i);
        // Skipping leaves i untouched, so the records that follow keep the index by which
        // `ravelbox delete calls --select` knows them.
        if (!call) continue;
        restored += call->deleted ? 1 : 0;
        // 0: a restored call without a date.
        const bool dated = call->date != 0;
        if (json) {
            PrintJsonLine(out, JsonObject()
                                   .Int("index", i)
                                   .Text("address", call->address)
                                   .Date("date", call->date, dated)
                                   .Int("duration", call->duration)
                                   .Bool("originated", Outgoing(call))
                                   .Int("flags", call->originated)
                                   .Int("record_id", call->recordId)
                                   .Bool("deleted", call->deleted != 0));
            continue;
        }
        // Missing parts get a placeholder, so the columns stay in place: "unknown" for the date
        // and "-" for the address.
        std::string line = (dated ? IsoUtc(call->date) : std::string("unknown")) + "  " +
                           (call->address.empty() ? std::string("-") : OneLine(call->address)) + "  " +
                           std::to_string(call->duration) + " s  " + (Outgoing(call) ? "outgoing" : "incoming");
        if (!PlainDirection(call)) line += " (flags " + std::to_string(call->originated) + ")";
        PrintRecordLine(out, i, line + (call->deleted ? " (restored)" : ""));
    }
    // Left out of JSON output, where each line has to be an object.
    if (!json) std::fprintf(out, "%d call%s (%d restored)\n", count, count == 1 ? "" : "s", restored);
    // Comes after the loop because the records are read through pointers obtained from the
    // manager.
    manager->Release();
    return kExitDone;
}

namespace {

// The opened backup is a local here, so device and host remain valid for the whole of PrintCalls.
int RunCalls(Invocation& call) {
    OpenedBackup opened;
    if (!OpenToRead(call.operands[0], opened, call.err)) return kExitBad;
    return PrintCalls(opened.device, *opened.host, call.Flag("--json"), call.out, call.err);
}

}  // namespace

extern const Command kCallsCommand = {
    "calls",
    "list the calls, those restored from free space included",
    "BACKUP_DIR [--json]",
    {{"--json", "JSON Lines: one object per call (\"index\", \"address\", \"date\", \"duration\" in seconds, "
                "\"originated\" for an outgoing call, \"flags\" the value stored for it: 0 or 1 in "
                "CallHistory.storedata, the flags in call_history.db, \"record_id\", \"deleted\")"}},
    {{kExitDone, "listed"},
     {kExitNothing, "the backup holds no call database"},
     {kExitBad, "bad arguments, not a backup folder, a call database that cannot be read, an encrypted backup not "
                "decrypted yet"}},
    "calls ~/Backups/00008030-001A2B3C4D5E6F70",
    "none; the backup is only read",
    &RunCalls,
};
