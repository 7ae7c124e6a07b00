// A backup folder opened for a command: the sample host's description of it and the library's device.
#pragma once

#include <cstdio>
#include <string>

#include "FolderHost.h"

class IDevice;
class Invocation;

struct OpenedBackup {
    FolderHost* host = nullptr;
    IDevice* device = nullptr;
    OpenedBackup() = default;
    OpenedBackup(const OpenedBackup&) = delete;
    OpenedBackup& operator=(const OpenedBackup&) = delete;
    ~OpenedBackup();
};

// Opens the folder as the kind says; false, with one error line on err, when it is no readable backup.
bool OpenBackup(const std::string& folder, OpenedBackup& opened, FILE* err, const SourceKind& kind = SourceKind());

// OpenBackup for a command that reads the backup's data: an encrypted backup is read from its whole
// decrypted copy, and without one the command is refused with the hint to decrypt it.
bool OpenToRead(const std::string& folder, OpenedBackup& opened, FILE* err, const SourceKind& kind = SourceKind());

// The kind of BACKUP_DIR from "--source-kind icloud|itunes" and "--source-version N" (iCloud only);
// false, with one line on the call's err, for a value it does not take.
bool TakeSourceKind(const Invocation& call, SourceKind& kind);
