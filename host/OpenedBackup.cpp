// Opening a backup folder for a command (see OpenedBackup.h).
#include "OpenedBackup.h"

#include <cstring>

#include "Command.h"
#include "DecryptCommand.h"

#include "ravelbox/Ravelbox.h"

// Opens a backup folder in two steps, host first and then the device made from it, and checks the
// options that describe its source. The device is released before the host is deleted, because the
// release still takes the host. A failed open may leave the host set, and this destructor then
// frees it.
OpenedBackup::~OpenedBackup() {
    if (device) device->Release(host);
    delete host;
}

bool OpenBackup(const std::string& folder, OpenedBackup& opened, FILE* err, const SourceKind& kind) {
    FolderHost::OpenError error;
    opened.host = OpenFolderHost(folder, kind, error);
    if (!opened.host) {
        std::fprintf(err, "ravelbox: %s: %s\n", OpenErrorText(error, folder), folder.c_str());
        return false;
    }
    opened.device = CRavelboxFactory::GetInstance(opened.host, false);
    if (!opened.device) {
        std::fprintf(err, "ravelbox: cannot open the backup: %s\n", folder.c_str());
        return false;
    }
    return true;
}

bool OpenToRead(const std::string& folder, OpenedBackup& opened, FILE* err, const SourceKind& kind) {
    // The order matters: the host is dereferenced only after OpenBackup has set it.
    return OpenBackup(folder, opened, err, kind) && HasDecryptedCopy(*opened.host, err);
}

bool TakeSourceKind(const Invocation& call, SourceKind& kind) {
    const char* name = call.Value("--source-kind");
    const char* version = call.Value("--source-version");
    if (name && std::strcmp(name, "icloud") != 0 && std::strcmp(name, "itunes") != 0) {
        call.BadValue("source kind", name, "--source-kind");
        return false;
    }
    kind.icloud = name && std::strcmp(name, "icloud") == 0;
    if (!version) return true;
    // A version given alone or with "itunes" is refused, before its number is even parsed.
    if (!kind.icloud) {
        call.UsageError("--source-version needs --source-kind icloud");
        return false;
    }
    if (!ParseSourceVersion(version, kind.iosMajor)) {
        call.BadValue("iOS major", version, "--source-version");
        return false;
    }
    return true;
}
