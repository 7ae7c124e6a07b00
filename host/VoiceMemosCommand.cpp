// `ravelbox voicememos`: the voice memos with the place of each one's audio file in the backup, those
// restored from free space included.
#include "RecordListing.h"

namespace {

// Lists the voice memos by filling in a table for the shared RunRecordListing. The table names the
// databases to look for, the manager calls that load and fetch the records, and the two functions
// that format one memo as text or JSON. Opening the backup and walking the records is left to that
// shared routine.
const ListingSource kVoiceMemos = {"voice memos",
                                   "the voice memos",
                                   {{"303e04f2a5b473c5ca2127d65365db4c3e055c05", "Recordings.db"},
                                    {"d772584b01fa324f5e88f2775869130f56a46e02", "CloudRecordings.db"}}};

std::string AudioPath(const CVoiceMemo& memo) { return Slashes(WideToUtf8Host(memo.audioPath)); }

// The text line does not mark restored memos. That flag appears only in the JSON.
std::string Line(const CVoiceMemo& memo) {
    return ShownDate(memo.date) + "  " + std::to_string(memo.duration) + " s  " + Shown(memo.label) + "  " +
           Shown(AudioPath(memo));
}

// The stored date is written as it is, even when 0, while "date_utc" treats 0 as no date.
JsonObject Json(int index, const CVoiceMemo& memo) {
    return JsonObject()
        .Int("index", index)
        .Text("label", memo.label)
        .Int("date", memo.date)
        .Date("date_utc", memo.date, memo.date != 0)
        .Int("duration", memo.duration)
        .Text("audio_path", AudioPath(memo))
        .Bool("deleted", memo.deleted != 0);
}

// Filled by position, so the order must follow the fields of RecordListing. The member pointers
// must fit the manager and record types named in the template.
const RecordListing<IVoiceMemoManager, CVoiceMemo> kListing = {
    kVoiceMemos, &IDevice::GetVoiceMemoManager, &IVoiceMemoManager::LoadVoiceMemo,
    &IVoiceMemoManager::GetVoiceMemoByIndex, "memo", "memos", &Line, &Json};

int RunVoiceMemos(Invocation& call) { return RunRecordListing(kListing, call); }

}  // namespace

// Without extern this const would not be visible outside this source file.
extern const Command kVoiceMemosCommand = {
    "voicememos",
    "list the voice memos with their audio files, those restored from free space included",
    "BACKUP_DIR [--json]",
    {{"--json", "JSON Lines: one object per memo (\"index\", \"label\", \"date\" as stored in seconds since 2001 "
                "with \"date_utc\", \"duration\" in seconds, \"audio_path\" the memo's audio file in the backup, "
                "\"deleted\")"}},
    {{kExitDone, "listed"},
     {kExitNothing, "the backup holds no voice memos"},
     {kExitBad, "bad arguments, not a backup folder, a recordings database that cannot be read, an encrypted "
                "backup not decrypted yet"}},
    "voicememos ~/Backups/00008030-001A2B3C4D5E6F70",
    "none; the backup is only read",
    &RunVoiceMemos,
};
