// `ravelbox restore` (see RestoreCommand.h).
#include "RestoreCommand.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Command.h"
#include "ConsoleCallback.h"
#include "FolderHost.h"
#include "Printers.h"
#include "RestoreReport.h"
#include "ravelbox/Ravelbox.h"

namespace {

// Turns the command line into one write-back: the kinds and source kind are parsed, both folders
// are opened as hosts, and the destination's device is asked to modify its files from the source.
// A RestoreReport is built before that call and finished after it, because it works by comparing
// the two states. What is refused before the write-back ends with exit code 2, while a non-zero
// result from ModifyFiles ends with 1. The outcome goes to the output stream as text or as one
// JSON object.
const int kExitResult = 1;
const int kExitUsage = 2;
// Name of the folder inside the source folder where the decrypted files of an encrypted backup are
// looked for.
const char* const kDecryptedCopy = "zelmora";

// A word and its mask. ParseRestoreKinds ORs the masks of several words together, while
// ParseBackupKind takes a single one as the whole value.
struct KindName {
    const char* name;
    int kinds;
};
// "full" is -1, which has every bit set, so adding other words to it changes nothing. "sms,merge"
// gives 0x8 | 0x80 = 0x88.
const KindName kKindNames[] = {{"sms", 0x8},       {"contacts", 0x10}, {"whatsapp", 0x4}, {"wechat", 0x2},
                               {"notes", 0x20},    {"merge", 0x80},    {"full", -1}};

constexpr int kBackupKindICloud = 0x40;
// Kept apart from the restore kinds because the words differ: here "itunes" is 0 and "icloud"
// exists, but "merge" does not.
const KindName kBackupKinds[] = {{"itunes", 0},     {"full", -1},    {"sms", 0x8},    {"contacts", 0x10},
                                 {"whatsapp", 0x4}, {"wechat", 0x2}, {"notes", 0x20}, {"icloud", kBackupKindICloud}};

// A number as the command line gives it (decimal or 0x hexadecimal, a leading "-" for -1).
bool ParseNumber(const std::string& item, long& value) {
    // An empty item has to be refused here: strtol would consume nothing, leave end on the
    // terminator and pass the checks below as 0.
    if (item.empty() || item[0] == '+') return false;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would reject a good number.
    errno = 0;
    // Base 0 lets the prefix choose the base, so "16" and "0x10" both give 16.
    value = std::strtol(item.c_str(), &end, 0);
    // The range covers signed and unsigned spellings of a 32-bit mask, so "-1" and "0xffffffff"
    // are both accepted. The test of *end refuses trailing text such as "8x".
    return !errno && end && !*end && value >= INT32_MIN && value <= static_cast<long>(UINT32_MAX);
}

// Opens a backup folder as the sample host describes it; one error line when it cannot.
std::unique_ptr<FolderHost> OpenHost(const std::string& folder, const SourceKind& kind, const char* role, FILE* err) {
    FolderHost::OpenError error;
    // The returned pointer is owned here at once. The error is read just when that pointer is
    // null, and the caller then gets an empty pointer with the message already printed.
    std::unique_ptr<FolderHost> host(OpenFolderHost(folder, kind, error));
    if (!host) std::fprintf(err, "ravelbox: %s backup: %s: %s\n", role, OpenErrorText(error, folder), folder.c_str());
    return host;
}

}  // namespace

bool ParseRestoreKinds(const std::string& list, int& kinds, std::string* bad) {
    kinds = 0;
    // Preset to the whole list so that an empty list has something to report. A failing item
    // overwrites it, and after success it still holds the list, so read it only when the result is
    // false.
    if (bad) *bad = list;
    if (list.empty()) return false;
    size_t start = 0;
    // Takes one item per round. For "sms,0x10" the first comma is at 3, giving "sms", then start
    // becomes 4 and the rest, "0x10", is the last item. A trailing comma leaves an empty last
    // item, which ParseNumber refuses.
    for (;;) {
        const size_t comma = list.find(',', start);
        const std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        bool known = false;
        for (const KindName& k : kKindNames) {
            if (item == k.name) {
                kinds |= k.kinds;
                known = true;
            }
        }
        long value = 0;
        if (!known) {
            if (!ParseNumber(item, value)) {
                if (bad) *bad = item;
                return false;
            }
            // Going through uint32_t folds both spellings into the same bits: 0xffffffff becomes
            // -1, the value of "full".
            kinds |= static_cast<int>(static_cast<uint32_t>(value));
        }
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

// Takes one word or one number, not a list, and leaves kind untouched when it returns false. The
// words are compared exactly, so "SMS" is not known.
bool ParseBackupKind(const std::string& text, int& kind) {
    for (const KindName& k : kBackupKinds) {
        if (text == k.name) {
            kind = k.kinds;
            return true;
        }
    }
    long value = 0;
    if (!ParseNumber(text, value)) return false;
    kind = static_cast<int>(static_cast<uint32_t>(value));
    return true;
}

// The texts are string literals, so callers may keep the pointer and must not free it. Codes
// without a case of their own read "failed".
const char* RestoreResultMeaning(int result) {
    switch (result) {
        case 0: return "done";
        case 1010: return "nothing selected in the source";
        case 2001: return "a backup index could not be read or saved";
        case 2004: return "no template entry for a new file's domain";
        case 2005: return "no index writer for a backup of this iOS version";
        case 2008: return "no filter configured for these kinds";
        case 2010: return "the source's local hash cache could not be read";
        default: return "failed";
    }
}

namespace {

// Both operands are read by index without a count, so they must be present when this runs.
// Arguments are checked before a folder is opened, and both folders before the device is created,
// so a refusal leaves the destination unwritten.
int RunRestore(Invocation& call) {
    const char* sourceFolder = call.operands[0].c_str();
    const char* destinationFolder = call.operands[1].c_str();
    const char* sourceKind = call.Value("--source-kind");
    const char* hashCache = call.Value("--hash-cache");
    const char* sourceVersion = call.Value("--source-version");
    const bool json = call.Flag("--json");
    FILE* out = call.out;
    FILE* err = call.err;
    const char* kindList = call.Required("--kinds");
    if (!kindList) return kExitUsage;
    int kinds = 0;
    std::string badKind;
    if (!ParseRestoreKinds(kindList, kinds, &badKind)) return call.BadValue("restore kind", badKind, "--kinds");

    // Without --source-kind this stays 0, the value of "itunes".
    int backupKind = 0;
    if (sourceKind && !ParseBackupKind(sourceKind, backupKind)) return call.BadValue("source kind", sourceKind, "--source-kind");
    // A downloaded iCloud folder has no plists: the iOS major that lays out its files is given.
    SourceKind opening;
    // An equality test, not a bit test: "full" is -1 and contains the bit 0x40 too, but is not an
    // iCloud source. The number 64 counts as one.
    opening.icloud = backupKind == kBackupKindICloud;
    if (sourceVersion && !opening.icloud) return call.UsageError("--source-version needs --source-kind icloud");
    if (sourceVersion && !ParseSourceVersion(sourceVersion, opening.iosMajor))
        return call.BadValue("iOS major", sourceVersion, "--source-version");
    std::unique_ptr<FolderHost> source = OpenHost(sourceFolder, opening, "source", err);
    if (!source) return kExitUsage;
    // Set on the host after opening, and before the host is handed to ModifyFiles.
    source->backupKind = backupKind;
    if (hashCache) source->localCachePath = Utf8ToWideHost(hashCache);
    std::unique_ptr<FolderHost> destination = OpenHost(destinationFolder, SourceKind(), "destination", err);
    if (!destination) return kExitUsage;
    if (destination->encrypted) {
        std::fprintf(err, "ravelbox: destination backup: encrypted backups cannot be written back into: %s\n",
                     destinationFolder);
        return kExitUsage;
    }
    // An encrypted source passes only if it is iOS 10 or later and the copy has its own
    // Manifest.db. The host's backupPath is then pointed at the copy in place of the original
    // folder.
    if (source->encrypted) {
        // The files are read from the decrypted copy, which for iOS 10 and later carries its own index.
        const std::string copy = std::string(sourceFolder) + "/" + kDecryptedCopy;
        if (source->iosMajor < 10 || FindNoCase(copy, "Manifest.db").empty()) {
            std::fprintf(err, "ravelbox: source backup: encrypted and not decrypted (run ravelbox decrypt first): %s\n",
                         sourceFolder);
            return kExitUsage;
        }
        source->backupPath = Utf8ToWideHost(copy);
    }

    // The device works over the destination host and is given back with Release on that same host,
    // so the host must outlive it.
    IDevice* device = CRavelboxFactory::GetInstance(destination.get(), false);
    if (!device) {
        std::fprintf(err, "ravelbox: cannot open the backup: %s\n", destinationFolder);
        return kExitUsage;
    }
    // Where the report finds the source's files: nothing for iCloud, the copy for an encrypted
    // source, otherwise the folder itself. With an empty path the report cannot tell merged from
    // replaced and counts changed files as replaced.
    const std::string sourceFiles =
        opening.icloud ? std::string() : source->encrypted ? std::string(sourceFolder) + "/" + kDecryptedCopy : sourceFolder;
    // Must come before ModifyFiles, since the constructor records the destination as it is now.
    RestoreReport report(*destination, sourceFiles, kinds);
    ConsoleCallback progress(err);
    const int result = device->ModifyFiles(source.get(), kinds, &progress);
    // Released before Finish, which opens devices of its own over the same host to count records.
    device->Release(destination.get());
    // After a failure the report stays unfinished, so the JSON then carries empty "files" and
    // "databases" arrays.
    if (result == 0) report.Finish();

    const char* meaning = RestoreResultMeaning(result);
    if (json) {
        std::vector<std::string> names;
        for (const std::string& name : RestoreKindNames(kinds)) names.push_back(JsonText(name.c_str()));
        JsonObject outcome;
        outcome.Text("source", sourceFolder)
            .Text("destination", destinationFolder)
            .Raw("kinds", JsonArray(names))
            .Int("result", result)
            .Text("meaning", meaning);
        report.AddJson(outcome);
        PrintJsonLine(out, outcome);
    } else if (result == 0) {
        std::fprintf(out, "restore: done (0)\n");
        report.PrintText(out);
    } else {
        std::fprintf(out, "restore: failed (%d: %s)\n", result, meaning);
    }
    return result == 0 ? 0 : kExitResult;
}

}  // namespace

// The extern is needed because a const at namespace scope is otherwise private to its source file.
extern const Command kRestoreCommand = {
    "restore",
    "write the selected kinds of one backup into another and update its index",
    "SOURCE_DIR DEST_DIR --kinds LIST [--source-kind KIND [--source-version N]] [--hash-cache FILE] [--json]",
    {{"--kinds LIST", "what to write, joined by \",\": sms, contacts, whatsapp, wechat, notes, merge (merge the "
                      "chat databases instead of replacing them), full, or numbers"},
     {"--source-kind KIND", "the source's backup kind: itunes (default), full, sms, contacts, whatsapp, wechat, "
                            "notes, icloud (a downloaded iCloud folder) or a number"},
     {"--source-version N", "the iOS major of a downloaded iCloud source, 1 to 99 (default 10)"},
     {"--hash-cache FILE", "the local hash cache naming the files of an iOS 9 source of another kind"},
     {"--json", "the outcome as one JSON object (\"kinds\" by name, \"result\", \"meaning\", \"files\" per kind, "
                "\"databases\" replaced or merged with their records before and after)"}},
    {{kExitDone, "written: per kind the files copied, replaced and merged, and the records of a replaced sms.db "
                 "or address book before and after"},
     {kExitResult, "the write-back reported a result code (printed with its meaning); DEST_DIR is as it was"},
     {kExitUsage, "bad arguments, a folder that is no backup, an encrypted destination, an encrypted source "
                  "not decrypted yet"}},
    "restore ~/Backups/old-phone ~/Backups/new-phone --kinds sms,merge",
    "DEST_DIR's files and index are changed; SOURCE_DIR is only read",
    &RunRestore,
};
