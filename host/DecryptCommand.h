// `ravelbox decrypt`: decrypts an encrypted backup into its decrypted copy BACKUP_DIR/zelmora, which
// the other commands then read; and the check those commands make before reading an encrypted backup.
#pragma once

#include <cstdio>
#include <string>

class FolderHost;

// Exit codes of `ravelbox decrypt`.
constexpr int kExitDecryptWrongPassword = 1;
constexpr int kExitDecryptNotEncrypted = 2;
constexpr int kExitDecryptFailed = 3;

// False, with the hint to run `ravelbox decrypt` on err, for an encrypted backup whose decrypted copy
// holds nothing yet or was left unfinished by a run that did not end; true for every other backup.
bool HasDecryptedCopy(const FolderHost& host, FILE* err);
