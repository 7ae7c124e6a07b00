// Vacuum, delete statements, pending removals (see FrameErase.h).
#include "device/FrameErase.h"

#include <cinttypes>
#include <cstdio>

#include "Common/Log.h"
#include "Common/SqliteChange.h"
#include "Common/SqliteRead.h"
#include "ravelbox/ConfigureTool.h"

namespace {
// Builds delete statements, compacts the changed database and passes on the files a delete leaves
// to be removed. Callers note removals while they change rows, and register them once the change
// and its wipe have held. Each step reports failure by its result, with the reason in the log.
const char* const kVacuumSql = "VACUUM";
}

int VacuumAt(const std::string& nativePath, const std::string& confineRoot, const LogPlace& place) {
    try {
        // An empty confineRoot skips this test, so the caller then vouches for the path itself.
        if (!confineRoot.empty() && !ResolvesInside(nativePath, confineRoot)) {
            FrameError(place, __LINE__, "vacuum refused, outside its folder: %s", nativePath.c_str());
            return -1;
        }
        ChangeDb db;
        if (OpenForChange(nativePath, db) == kChangeOk && db.Exec(kVacuumSql) == SQLITE_OK) return 0;
        FrameError(place, __LINE__, "vacuum failed: %s", db.error().c_str());
    } catch (...) {
    }
    return -1;
}

std::string StatementForId(const char* text, int64_t id) {
    char number[32];
    std::snprintf(number, sizeof number, "%" PRId64, id);
    return std::string(text ? text : "") + number;
}

std::string StatementForIds(const char* text, const std::vector<int64_t>& ids) {
    if (ids.empty()) return std::string();
    std::string sql = text ? text : "";
    char number[32];
    for (int64_t id : ids) {
        // Any 64-bit id fits: at most 20 characters with its sign, then the comma and the NUL.
        std::snprintf(number, sizeof number, "%" PRId64 ",", id);
        sql += number;
    }
    // The loop leaves a trailing comma, which becomes the closing bracket: "(" with ids 4 and 9
    // grows to "(4,9," and ends as "(4,9)".
    sql.back() = ')';
    return sql;
}

size_t PendingRemovals::Register(ConfigureTool* registry, const LogPlace& place) {
    size_t registered = 0;
    if (registry) {
        for (const Removal& removal : pending_) {
            // The kept copy is what a user gets back if the write-back removes a file it should not have.
            if (registry->CopyFileToDevicesDirectory(registry->keepFolder, removal.fileId).empty()) {
                FrameError(place, __LINE__, "removal not registered, its file could not be kept: %s",
                           removal.fileId.c_str());
                continue;
            }
            ConfigureEntry entry;
            entry.executeType = 1;
            entry.fileId = removal.fileId;
            entry.parent = removal.parent;
            entry.domain = removal.domain;
            entry.fullName = removal.fullName;
            registry->AddEntry(&entry);
            ++registered;
        }
    }
    // Emptied even without a registry or after a failed copy, so a later request cannot register
    // these again.
    pending_.clear();
    return registered;
}
