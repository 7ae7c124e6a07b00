// Writes the backup keybag of an encrypted backup: class keys wrapped under a key derived from the
// backup password, one Curve25519 class, laid out as iOS does, and puts it into Manifest.plist. Built
// on libcrypto alone, apart from the library, so the library's unlock is checked against it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace backupgen {

// What iOS 10.2 and later write; tests use small counts so they run fast.
constexpr uint32_t kRealKeybagIterations = 10000;
constexpr uint32_t kRealKeybagSecondStageIterations = 10000000;

struct KeybagOptions {
    std::string password = "password";
    bool secondStage = true;  // iOS 10.2 and later: version 4 with "DPWT", "DPIC" and "DPSL"
    uint32_t iterations = 10;
    uint32_t secondStageIterations = 10;
    std::vector<uint32_t> classes = {1, 2, 3, 5, 6, 7, 8, 9, 10, 11};
    uint32_t curve25519Class = 2;  // the asymmetric class (0: none)
    uint32_t seed = 1;             // keys and salts are derived from it, so fixtures repeat
    // The real counts, for benchmarks and demos.
    static KeybagOptions Real(const std::string& password, bool secondStage = true);
};

struct GeneratedClassKey {
    uint32_t protectionClass = 0;
    bool curve25519 = false;
    std::string classKey;   // 32 bytes (the private key of a Curve25519 class)
    std::string publicKey;  // 32 bytes of a Curve25519 class, else empty
    std::string wrappedKey;  // the 40-byte "WPKY"
};

struct GeneratedKeybag {
    std::string blob;  // the "BackupKeyBag" data
    uint32_t version = 0;
    std::vector<GeneratedClassKey> classKeys;

    const GeneratedClassKey* Find(uint32_t protectionClass) const;
    // A 32-byte file key wrapped as the backup stores it for the class: 40 bytes, or for the
    // Curve25519 class the sender's public key followed by 40 bytes. Empty for an unknown class.
    std::string WrapFileKey(uint32_t protectionClass, const std::string& fileKey, uint32_t seed = 7) const;
};

GeneratedKeybag MakeKeybag(const KeybagOptions& options);

// One keybag record, and a big-endian number as its value, for hand-made blobs.
std::string KeybagRecord(const char* tag, const std::string& value);
std::string KeybagU32(uint32_t value);

// Stores the keybag as "BackupKeyBag" in folder/Manifest.plist and sets "IsEncrypted": the other keys
// of an existing file are kept, a missing one gets those of a sample device of the keybag's
// generation. Written as a binary property list; false when it cannot be written.
bool WriteKeybagToManifest(const std::string& folder, const GeneratedKeybag& keybag);

}  // namespace backupgen
