// `ravelbox calls` (see CallsCommand.h): loads the call-history manager and reads its records by
// count and index.
#include "CallsCommand.h"

#include <cinttypes>
#include <cstdint>

#include "Command.h"
#include "OpenedBackup.h"
#include "Printers.h"
#include "ravelbox/Ravelbox.h"

int PrintCalls(IDevice* device, bool json, FILE* out, std::string (*escape)(const char*)) {
    ICallLogManager* manager = nullptr;
    device->GetCallLogManager(&manager, nullptr);
    if (!manager) {
        std::fprintf(stderr, "ravelbox: no call-history manager\n");
        return 2;
    }
    // A negative answer means a call database was there but could not be read.
    if (manager->LoadCCalllog() < 0) {
        std::fprintf(stderr, "ravelbox: the call history cannot be read (damaged, cut short or not a database)\n");
        manager->Release();
        return 2;
    }
    const int count = manager->GetCount();
    int restored = 0;
    for (int i = 0; i < count; ++i) {
        const CCallHistory* call = manager->GetCallHistoryByIndex(i);
        if (!call) continue;
        restored += call->deleted ? 1 : 0;
        // 0: a restored call without a date.
        const std::string date = call->date == 0 ? std::string() : IsoUtc(call->date);
        if (json) {
            std::fprintf(out,
                         "{\"index\": %d, \"address\": %s, \"date\": %s, \"duration\": %" PRId32
                         ", \"originated\": %" PRId32 ", \"record_id\": %" PRId32 ", \"deleted\": %s}\n",
                         i, escape(call->address.c_str()).c_str(), date.empty() ? "null" : escape(date.c_str()).c_str(),
                         call->duration, call->originated, call->recordId, call->deleted ? "true" : "false");
        } else {
            std::fprintf(out, "%d  %s  %s  %" PRId32 " s  originated %" PRId32 "%s\n", i,
                         date.empty() ? "unknown" : date.c_str(), call->address.empty() ? "-" : call->address.c_str(),
                         call->duration, call->originated, call->deleted ? " (restored)" : "");
        }
    }
    if (!json) std::fprintf(out, "%d call%s (%d restored)\n", count, count == 1 ? "" : "s", restored);
    manager->Release();
    return 0;
}

namespace {

int RunCalls(Invocation& call) {
    OpenedBackup opened;
    if (!OpenBackup(call.operands[0], opened, call.err)) return kExitBad;
    return PrintCalls(opened.device, call.Flag("--json"), call.out, JsonText);
}

}  // namespace

extern const Command kCallsCommand = {
    "calls",
    "list the calls, those restored from free space included",
    "BACKUP_DIR [--json]",
    {{"--json", "one JSON object per call and line"}},
    {{kExitDone, "listed"}, {kExitBad, "bad arguments, not a backup folder, a call database that cannot be read"}},
    "calls ~/Backups/00008030-001A2B3C4D5E6F70",
    "none; the backup is only read",
    &RunCalls,
};
