// What every erasing manager shares beyond its own statements: the code pairs it reports, the vacuum of a
// database file it was given, the two forms of delete statement that print ids themselves, the removals
// a delete owes the registry (registered only once the change they belong to is in the file and its
// wipe succeeded), and the root each loaded record came from (a record's id names a row only in the
// database it was read from).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "device/FrameLog.h"

class ConfigureTool;

// The codes each erasing manager sends as OnStateChange(code, 0, 0, 0): done, then failed.
struct ErasingCodes {
    int done;
    int failed;
};
constexpr ErasingCodes kCalendarCodes{40, 41};
constexpr ErasingCodes kBookMarkCodes{38, 39};
constexpr ErasingCodes kSarfarHistoryCodes{48, 49};
constexpr ErasingCodes kVoiceMemoCodes{52, 53};
constexpr ErasingCodes kNotesCodes{46, 47};
constexpr ErasingCodes kWhatsAppCodes{56, 57};
constexpr ErasingCodes kWechatCodes{58, 59};
constexpr ErasingCodes kKikCodes{60, 61};
constexpr ErasingCodes kViberCodes{62, 63};
constexpr ErasingCodes kLineCodes{68, 69};

// Opens the file read-write without creating it or following a link, runs "VACUUM" and closes it: 0 when
// VACUUM succeeded, -1 otherwise (no file, a link, a file outside confineRoot when one is given, a failed
// open or statement; logged at place).
int VacuumAt(const std::string& nativePath, const std::string& confineRoot, const LogPlace& place);

// ---- Delete statements --------------------------------------------------------------------------------

// A fixed text ending with "=" and the id: "DELETE FROM ZWACHATSESSION WHERE Z_PK =" 12.
std::string StatementForId(const char* text, int64_t id);
// A fixed text ending with "(", the ids joined by ",", and ")"; empty for no ids (nothing to run).
std::string StatementForIds(const char* text, const std::vector<int64_t>& ids);

// ---- Removals ----------------------------------------------------------------------------------------

// Files a delete will have the write-back remove (attachments of deleted rows). Noted while the change is
// made; registered only after it committed and its wipe succeeded; dropped otherwise, so a failed request
// never leaves a removal behind that the unchanged database still points to.
class PendingRemovals {
public:
    struct Removal {
        std::string fileId;
        std::string domain;
        std::string fullName;
        std::string parent;  // the file id of the database the entry belongs to
    };

    void Note(Removal removal) { pending_.push_back(std::move(removal)); }
    bool empty() const { return pending_.empty(); }
    size_t size() const { return pending_.size(); }
    void Drop() { pending_.clear(); }
    // Copies each file into the registry's keep folder and adds its removal entry (ExecuteType 1, with its
    // Parent); a file whose copy could not be kept is not registered (logged at place). The list is empty
    // afterwards; the number registered.
    size_t Register(ConfigureTool* registry, const LogPlace& place);

private:
    std::vector<Removal> pending_;
};

// ---- The root of each record ---------------------------------------------------------------------------

// Which backup root each loaded record was read from: 0 is the first root, the one the erasing work
// changes (the registry's working copies).
class RecordRoots {
public:
    void Keep(const void* record, size_t root) { roots_[record] = root; }
    void Forget(const void* record) { roots_.erase(record); }
    void Clear() { roots_.clear(); }
    bool InFirstRoot(const void* record) const {
        auto found = roots_.find(record);
        return found != roots_.end() && found->second == 0;
    }

    // The records of the selection that came from the first root, in order; each other one is left out and
    // logged at place. Null entries are dropped.
    template <class Record>
    std::vector<Record*> FirstRootOnly(const std::vector<Record*>& selection, const LogPlace& place,
                                       size_t* leftOut = nullptr) const {
        std::vector<Record*> kept;
        size_t out = 0;
        for (Record* record : selection) {
            if (!record) continue;
            if (InFirstRoot(record)) {
                kept.push_back(record);
                continue;
            }
            ++out;
            FrameLog(place, __LINE__, "[Ravelbox] : left out, not a record of the database the delete changes");
        }
        if (leftOut) *leftOut = out;
        return kept;
    }

private:
    std::unordered_map<const void*, size_t> roots_;
};
