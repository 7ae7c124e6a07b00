// The files of an encrypted backup as iOS writes them: each under its own random key, AES-256-CBC
// with a zero initial vector and PKCS#7 padding, the key wrapped with the class key of the file's
// protection class and kept in the file's index record.
#pragma once

#include <string>
#include <vector>

#include "backupgen/BackupGen.h"
#include "backupgen/Keybag.h"
#include "backupgen/Mbdb.h"

namespace backupgen {

constexpr size_t kEncryptionChunk = 1048576;  // the reader's chunk; files around it are edge cases

// Cipher text of plain under a 32-byte key: zero initial vector, PKCS#7 padding (16 bytes for an
// empty plain text).
std::string EncryptFileContent(const std::string& key, const std::string& plain);

// Encrypts every file item in place: content becomes the cipher text, recordedSize (unless set) the plain size,
// encryptionKey 4 bytes of protection class (little-endian) and the wrapped key. Items without a
// protection class get 3. False when a class has no key in the keybag.
bool EncryptBackupFiles(std::vector<BackupFile>& files, const GeneratedKeybag& keybag);

// The classes a keybag of an encrypting backup holds: all of 1 to 11, so that files of class 4
// (no protection on the device, still encrypted in the backup) unwrap too.
std::vector<uint32_t> AllProtectionClasses();

// Files an encrypted backup's tests need: 0 bytes, exactly one chunk, one chunk and a byte, one of
// the Curve25519 class 2 and one of class 4.
std::vector<BackupFile> EncryptionEdgeFiles();

// A whole encrypted iOS 9 folder: plan.files and the edge files encrypted under a keybag made from
// options (with every class), Manifest.mbdb in the clear, Manifest.plist holding the keybag. plain,
// when given, receives the file items as they were before encryption.
bool WriteEncryptedMbdbBackup(const std::string& folder, BackupPlan plan, KeybagOptions options,
                              std::vector<BackupFile>* plain = nullptr);

// The same for iOS 10 and later: the files encrypted, their keys in the archived records; from
// 10.2 on the keybag has its second stage and Manifest.db itself is encrypted under "ManifestKey"
// (class 4 and the wrapped key) of Manifest.plist; 10.0 and 10.1 keep a plain Manifest.db and no
// "ManifestKey", as those versions did.
bool WriteEncryptedBackup(const std::string& folder, BackupPlan plan, KeybagOptions options,
                          std::vector<BackupFile>* plain = nullptr);

// Whether a product version has the keybag's second stage and an encrypted Manifest.db (10.2 on).
bool HasSecondStage(const std::string& productVersion);

}  // namespace backupgen
