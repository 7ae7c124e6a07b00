// The backup keybag: the tag-length-value blob of Manifest.plist's "BackupKeyBag", parsed into its
// class keys, and its unlock with the backup password, which is also the password test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr int kKeybagMaxClassKeys = 20;
constexpr uint32_t kKeybagWrapPasscode = 2;       // class key wrapped with the passcode key
constexpr uint32_t kKeybagKeyTypeCurve25519 = 1;  // class key is a Curve25519 key pair
constexpr uint32_t kKeybagCurve25519MinVersion = 3;

struct KeybagClassKey {
    unsigned char uuid[16];
    uint32_t protectionClass;
    uint32_t wrapFlags;
    unsigned char wrappedKey[40];  // zero-filled behind a shorter value
    uint32_t wrappedKeyLength;     // bytes stored from "WPKY"; 0 when it had none
    uint32_t keyType;
    unsigned char publicKey[40];
    unsigned char classKey[32];  // all zero until the unlock unwraps it
};

// Created zeroed by ParseKeybag; deleting it wipes it.
struct BackupKeybag {
    uint32_t version;
    unsigned char uuid[16];
    unsigned char salt[20];
    uint32_t iterations;
    uint32_t classKeyCount;  // 0 to kKeybagMaxClassKeys
    KeybagClassKey classKeys[kKeybagMaxClassKeys];
    uint32_t secondStageIterations;
    unsigned char secondStageSalt[20];

    ~BackupKeybag();
};

// A new keybag with what the blob holds (malformed blobs give what could be read); null only when
// it cannot be allocated. The caller deletes it.
BackupKeybag* ParseKeybag(const std::string& blob);

// PBKDF2-HMAC-SHA256 (second stage only) then PBKDF2-HMAC-SHA1 into 32 bytes; a stage with an
// iteration count below 1 gives zero bytes. Answers 0.
int DerivePasscodeKey(const BackupKeybag* keybag, const unsigned char* password, size_t passwordLength,
                      unsigned char* out, bool secondStage);

// 1 when the password unwraps the passcode-wrapped class keys (at least one), 0 otherwise. A refused
// keybag keeps no unwrapped class key.
int UnlockKeybag(BackupKeybag* keybag, const std::string& password, size_t passwordLength, bool secondStage);

// The first class key of the protection class, or null.
const KeybagClassKey* FindClassKey(const BackupKeybag* keybag, int protectionClass);
