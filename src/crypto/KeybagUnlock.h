// What both decryptors do with the keybag: read it from Manifest.plist and test the password with
// it, and unwrap file keys with its class keys. Each decryptor passes its own names and log texts.
#pragma once

#include <string>

#include "crypto/Keybag.h"

struct KeybagLogTexts {
    const char* sourceFile;
    const char* verifyFunction;
    const char* noKeybagMessage;
    const char* wrongPasswordMessage;
    const char* unwrapFunction;
    const char* unwrapFailedMessage;
    const char* curveFunction;
    const char* curveFailedMessage;
    bool secondStage;  // PBKDF2-HMAC-SHA256 before PBKDF2-HMAC-SHA1, when the keybag holds "DPIC"
};

constexpr size_t kCurve25519WrappedFileKeySize = 72;  // sender's public key, then an RFC 3394 wrap

// The data of "BackupKeyBag" in the folder's Manifest.plist: 0, or -1 when the file cannot be read,
// is no dictionary, or has no such non-empty data.
int ReadManifestKeybag(const std::wstring& backupFolder, std::string& blob);

// The password test. The old keybag is deleted first; the new one stays in `keybag` whatever the test
// gives (a refused one without unwrapped keys). 0 accepted, -1 refused or no keybag.
int VerifyKeybagPassword(const std::wstring& backupFolder, const std::string& password, const KeybagLogTexts& texts,
                         BackupKeybag*& keybag);
// The same test from the blob on.
int VerifyKeybagBlob(const std::string& blob, const std::string& password, const KeybagLogTexts& texts,
                     BackupKeybag*& keybag);

// File key of a protection class into the first 32 bytes of `out`: 0, or -1 (logged but without a
// keybag or for a malformed Curve25519 key).
int UnwrapFileKeyForClass(const BackupKeybag* keybag, int protectionClass, const std::string& wrapped,
                          unsigned char* out, const KeybagLogTexts& texts);
int UnwrapCurve25519FileKey(const BackupKeybag* keybag, int protectionClass, const std::string& wrapped,
                            unsigned char* out, const KeybagLogTexts& texts);
