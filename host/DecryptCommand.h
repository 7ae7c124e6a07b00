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

// argv[2..]: BACKUP_DIR [--password-file FILE] [--json]. `escape` turns a UTF-8 text into a JSON
// string literal. Returns the exit code.
int RunDecrypt(int argc, char** argv, FILE* out, FILE* err, std::string (*escape)(const char*));

// False, with the hint to run `ravelbox decrypt` on err, for an encrypted backup whose decrypted copy
// holds nothing yet or was left unfinished by a run that did not end; true for every other backup.
bool HasDecryptedCopy(const FolderHost& host, FILE* err);
