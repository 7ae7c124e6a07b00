// `ravelbox find BACKUP_DIR TEXT`: where the backup keeps the first file whose relative path contains
// TEXT, found through the device's file index as the managers find theirs.
#include <sys/stat.h>

#include <cstdint>
#include <cstring>

#include "Command.h"
#include "OpenedBackup.h"
#include "ravelbox/FileLookup.h"
#include "ravelbox/Ravelbox.h"

namespace {

// A library path as this system writes it: UTF-8, "/" between folders.
std::string NativeText(const std::wstring& path) {
    std::string out;
    for (wchar_t wc : path) {
        uint32_t c = wc == L'\\' ? '/' : static_cast<uint32_t>(wc);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

int RunFind(Invocation& call) {
    const std::string& folder = call.operands[0];
    const std::string& text = call.operands[1];
    SourceKind kind;
    if (!TakeSourceKind(call, kind)) return kExitBad;
    OpenedBackup opened;
    if (!OpenToRead(folder, opened, call.err, kind)) return kExitBad;
    const std::wstring path = FindBackupFilePath(opened.device, text);
    if (path.empty() && CheckBackupIndex(opened.device) != 0) {
        // "No such file" would be a guess: the index itself could not be read whole.
        std::fprintf(call.err, "ravelbox: the backup index cannot be read whole (damaged or cut short): %s\n",
                     folder.c_str());
        return kExitBad;
    }
    if (path.empty()) {
        std::fprintf(call.err, "ravelbox: no backed-up file whose relative path contains '%s': %s\n", text.c_str(),
                     folder.c_str());
        return kExitNothing;
    }
    const std::string file = NativeText(path);
    struct stat st;
    if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        // The index names it, but a path to nothing is no answer.
        std::fprintf(call.err, "ravelbox: the backup index lists a file whose relative path contains '%s', but the "
                               "folder does not hold it: %s\n", text.c_str(), file.c_str());
        return kExitNothing;
    }
    std::fprintf(call.out, "%s\n", file.c_str());
    return kExitDone;
}

}  // namespace

extern const Command kFindCommand = {
    "find",
    "print where a backup keeps the first file whose relative path contains TEXT",
    "BACKUP_DIR TEXT [--source-kind icloud [--source-version N]]",
    {{"--source-kind KIND", "icloud: BACKUP_DIR is a downloaded iCloud backup (iCloudData.db); itunes (default)"},
     {"--source-version N", "the iOS major of a downloaded iCloud backup, 1 to 99 (default 10)"}},
    {{kExitDone, "found: its path is printed"},
     {kExitNothing, "no backed-up file matches, or the folder does not hold the one the index lists"},
     {kExitBad, "bad arguments, not a backup folder, an index that cannot be read whole, an encrypted backup "
                "not decrypted yet"}},
    "find ~/Backups/00008030-001A2B3C4D5E6F70 Library/SMS/sms.db",
    "none; the backup is only read",
    &RunFind,
};
