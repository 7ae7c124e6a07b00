// Parsing of the backup keybag's records and the passcode unlock of its class keys.
#include "crypto/Keybag.h"

#include <cstring>
#include <new>

#include <openssl/crypto.h>

#include "Common/ByteReader.h"
#include "crypto/Crypto.h"

namespace {

constexpr uint32_t Tag(const char (&name)[5]) {
    return (uint32_t(uint8_t(name[0])) << 24) | (uint32_t(uint8_t(name[1])) << 16) |
           (uint32_t(uint8_t(name[2])) << 8) | uint32_t(uint8_t(name[3]));
}

constexpr uint32_t kTagVers = Tag("VERS");
constexpr uint32_t kTagSalt = Tag("SALT");
constexpr uint32_t kTagIter = Tag("ITER");
constexpr uint32_t kTagUuid = Tag("UUID");
constexpr uint32_t kTagClas = Tag("CLAS");
constexpr uint32_t kTagWrap = Tag("WRAP");
constexpr uint32_t kTagWpky = Tag("WPKY");
constexpr uint32_t kTagKtyp = Tag("KTYP");
constexpr uint32_t kTagPbky = Tag("PBKY");
constexpr uint32_t kTagDpsl = Tag("DPSL");
constexpr uint32_t kTagDpic = Tag("DPIC");

constexpr size_t kRecordHeader = 8;

// A value shorter than the field counts as zero bytes behind it; a longer one is cut.
size_t TakeBytes(unsigned char* field, size_t width, const uint8_t* value, size_t length) {
    size_t taken = length < width ? length : width;
    memset(field, 0, width);
    memcpy(field, value, taken);
    return taken;
}

uint32_t TakeU32(const uint8_t* value, size_t length) {
    unsigned char bytes[4];
    TakeBytes(bytes, sizeof(bytes), value, length);
    return (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | uint32_t(bytes[3]);
}

void WipeClassKey(KeybagClassKey& key) { OPENSSL_cleanse(key.classKey, sizeof(key.classKey)); }

}  // namespace

BackupKeybag::~BackupKeybag() { OPENSSL_cleanse(this, sizeof(*this)); }

BackupKeybag* ParseKeybag(const std::string& blob) {
    BackupKeybag* keybag = new (std::nothrow) BackupKeybag();
    if (!keybag) return nullptr;
    ByteReader reader(blob.data(), blob.size());
    int k = -1;
    bool haveKeybagUuid = false;
    // A record is read only when at least one byte follows its header.
    while (reader.remaining() > kRecordHeader) {
        uint32_t tag = reader.u32();
        uint32_t length = reader.u32();
        const uint8_t* value = reader.bytes(length);
        if (!value) break;  // runs past the end of the blob
        KeybagClassKey* current = k >= 0 ? &keybag->classKeys[k] : nullptr;
        if (tag == kTagUuid) {
            if (!haveKeybagUuid) {
                TakeBytes(keybag->uuid, sizeof(keybag->uuid), value, length);
                haveKeybagUuid = true;
            } else {
                if (k + 1 == kKeybagMaxClassKeys) break;  // a 21st class key ends the parse
                ++k;
                TakeBytes(keybag->classKeys[k].uuid, sizeof(keybag->classKeys[k].uuid), value, length);
            }
        } else if (tag == kTagClas) {
            if (current) current->protectionClass = TakeU32(value, length);
        } else if (tag == kTagWrap) {
            if (current) current->wrapFlags = TakeU32(value, length);
        } else if (tag == kTagWpky) {
            if (current)
                current->wrappedKeyLength = static_cast<uint32_t>(
                    TakeBytes(current->wrappedKey, sizeof(current->wrappedKey), value, length));
        } else if (tag == kTagKtyp) {
            if (current) current->keyType = TakeU32(value, length);
        } else if (tag == kTagPbky) {
            if (current) TakeBytes(current->publicKey, sizeof(current->publicKey), value, length);
        } else if (tag == kTagVers) {
            keybag->version = TakeU32(value, length);
        } else if (tag == kTagSalt) {
            TakeBytes(keybag->salt, sizeof(keybag->salt), value, length);
        } else if (tag == kTagIter) {
            keybag->iterations = TakeU32(value, length);
        } else if (tag == kTagDpsl) {
            TakeBytes(keybag->secondStageSalt, sizeof(keybag->secondStageSalt), value, length);
        } else if (tag == kTagDpic) {
            keybag->secondStageIterations = TakeU32(value, length);
        }
    }
    keybag->classKeyCount = static_cast<uint32_t>(k + 1);
    return keybag;
}

int DerivePasscodeKey(const BackupKeybag* keybag, const unsigned char* password, size_t passwordLength,
                      unsigned char* out, bool secondStage) {
    unsigned char firstStage[kPbkdf2OutputSize] = {0};
    unsigned char key[kPbkdf2OutputSize] = {0};
    if (secondStage) {
        Pbkdf2HmacSha256(password, passwordLength, keybag->secondStageSalt,
                         static_cast<int32_t>(keybag->secondStageIterations), firstStage);
        password = firstStage;
        passwordLength = sizeof(firstStage);
    }
    Pbkdf2HmacSha1(password, passwordLength, keybag->salt, static_cast<int32_t>(keybag->iterations), key);
    memcpy(out, key, sizeof(key));
    OPENSSL_cleanse(firstStage, sizeof(firstStage));
    OPENSSL_cleanse(key, sizeof(key));
    return 0;
}

int UnlockKeybag(BackupKeybag* keybag, const std::string& password, size_t passwordLength, bool secondStage) {
    if (!keybag) return 0;
    if (passwordLength > password.size()) passwordLength = password.size();
    unsigned char passcodeKey[kPbkdf2OutputSize];
    DerivePasscodeKey(keybag, reinterpret_cast<const unsigned char*>(password.data()), passwordLength,
                      passcodeKey, secondStage);
    AesKeyContext context{};
    int encryptRounds = Aes256SetupEncrypt(context.encryptKeys, passcodeKey);
    int decryptRounds = Aes256SetupDecrypt(context.decryptKeys, passcodeKey);
    OPENSSL_cleanse(passcodeKey, sizeof(passcodeKey));
    bool ready = encryptRounds != 0 && encryptRounds == decryptRounds;
    if (ready) {
        context.rounds = encryptRounds;
        context.encryptOnly = 0;
    }

    bool unwrappedHere[kKeybagMaxClassKeys] = {false};
    int unwrapped = 0;
    bool refused = !ready;
    uint32_t count = keybag->classKeyCount <= kKeybagMaxClassKeys ? keybag->classKeyCount : kKeybagMaxClassKeys;
    for (uint32_t i = 0; ready && i < count; ++i) {
        KeybagClassKey& classKey = keybag->classKeys[i];
        if (!(classKey.wrapFlags & kKeybagWrapPasscode)) continue;
        unsigned char key[kAes256KeySize];
        if (AesKeyUnwrap(&context, classKey.wrappedKey, key) == 0) {
            classKey.wrapFlags &= ~kKeybagWrapPasscode;
            memcpy(classKey.classKey, key, sizeof(key));
            unwrappedHere[i] = true;
            ++unwrapped;
        } else if (classKey.wrappedKeyLength != 0) {
            refused = true;  // wrong password
        }
        OPENSSL_cleanse(key, sizeof(key));
        if (refused) break;
    }
    OPENSSL_cleanse(&context, sizeof(context));

    // Nothing to test the password against is no proof of it either.
    if (unwrapped == 0) refused = true;
    if (refused) {
        for (uint32_t i = 0; i < count; ++i) {
            if (!unwrappedHere[i]) continue;
            WipeClassKey(keybag->classKeys[i]);
            keybag->classKeys[i].wrapFlags |= kKeybagWrapPasscode;
        }
        return 0;
    }
    return 1;
}

const KeybagClassKey* FindClassKey(const BackupKeybag* keybag, int protectionClass) {
    if (!keybag) return nullptr;
    uint32_t count = keybag->classKeyCount <= kKeybagMaxClassKeys ? keybag->classKeyCount : kKeybagMaxClassKeys;
    for (uint32_t i = 0; i < count; ++i)
        if (keybag->classKeys[i].protectionClass == static_cast<uint32_t>(protectionClass))
            return &keybag->classKeys[i];
    return nullptr;
}
