// The password test over Manifest.plist's keybag and the unwrap of file keys with its class keys.
// Neither the password nor any key reaches the log.
#include "crypto/KeybagUnlock.h"

#include <cstring>

#include <openssl/crypto.h>

#include "Common/Log.h"
#include "crypto/Crypto.h"

namespace {

void LogText(const char* function, const KeybagLogTexts& texts, int line, const char* message) {
    WriteLog(kLogInfo, function, texts.sourceFile, line, "%s", message);
}

}  // namespace

int VerifyKeybagBlob(const std::string& blob, const std::string& password, const KeybagLogTexts& texts,
                     BackupKeybag*& keybag) {
    delete keybag;
    keybag = ParseKeybag(blob);
    if (!keybag) {
        LogText(texts.verifyFunction, texts, __LINE__, texts.noKeybagMessage);
        return -1;
    }
    // Keybags of iOS 10.0 and 10.1 have no second stage ("DPIC") although their backups are read
    // like those of later versions: the stage runs only when the keybag has one.
    const bool secondStage = texts.secondStage && keybag->secondStageIterations > 0;
    if (UnlockKeybag(keybag, password, password.size(), secondStage) == 1) return 0;
    LogText(texts.verifyFunction, texts, __LINE__, texts.wrongPasswordMessage);
    return -1;
}

int VerifyKeybagPassword(const std::wstring& backupFolder, const std::string& password, const KeybagLogTexts& texts,
                         BackupKeybag*& keybag) {
    delete keybag;
    keybag = nullptr;
    std::string blob;
    if (ReadManifestKeybag(backupFolder, blob) != 0) return -1;
    int result = VerifyKeybagBlob(blob, password, texts, keybag);
    OPENSSL_cleanse(&blob[0], blob.size());
    return result;
}

int UnwrapFileKeyForClass(const BackupKeybag* keybag, int protectionClass, const std::string& wrapped,
                          unsigned char* out, const KeybagLogTexts& texts) {
    if (!keybag) return -1;
    const KeybagClassKey* classKey = FindClassKey(keybag, protectionClass);
    if (classKey && keybag->version >= kKeybagCurve25519MinVersion && classKey->keyType == kKeybagKeyTypeCurve25519)
        return UnwrapCurve25519FileKey(keybag, protectionClass, wrapped, out, texts);
    // Any other length is no file key either: failing beats decrypting with an all-zero key.
    if (classKey && wrapped.size() == kWrappedKeySize) {
        unsigned char key[kAes256KeySize];
        int length = LibAesUnwrapKey(classKey->classKey, reinterpret_cast<const unsigned char*>(wrapped.data()),
                                     wrapped.size(), key);
        if (length == static_cast<int>(kAes256KeySize)) {
            memcpy(out, key, sizeof(key));
            OPENSSL_cleanse(key, sizeof(key));
            return 0;
        }
    }
    LogText(texts.unwrapFunction, texts, __LINE__, texts.unwrapFailedMessage);
    return -1;
}

int UnwrapCurve25519FileKey(const BackupKeybag* keybag, int protectionClass, const std::string& wrapped,
                            unsigned char* out, const KeybagLogTexts& texts) {
    if (wrapped.size() != kCurve25519WrappedFileKeySize) return -1;
    const KeybagClassKey* classKey = FindClassKey(keybag, protectionClass);
    const unsigned char* senderPublic = reinterpret_cast<const unsigned char*>(wrapped.data());
    int result = -1;
    unsigned char shared[kCurve25519KeySize];
    unsigned char material[4 + 3 * kCurve25519KeySize] = {0, 0, 0, 1};
    unsigned char kek[kSha256DigestSize];
    unsigned char key[kAes256KeySize];
    if (classKey && Curve25519(shared, classKey->classKey, senderPublic) == 0) {
        memcpy(material + 4, shared, kCurve25519KeySize);
        memcpy(material + 4 + kCurve25519KeySize, senderPublic, kCurve25519KeySize);
        memcpy(material + 4 + 2 * kCurve25519KeySize, classKey->publicKey, kCurve25519KeySize);
        if (LibSha256(material, sizeof(material), kek) &&
            LibAesUnwrapKey(kek, senderPublic + kCurve25519KeySize, kWrappedKeySize, key) ==
                static_cast<int>(kAes256KeySize)) {
            memcpy(out, key, sizeof(key));
            result = 0;
        }
    }
    OPENSSL_cleanse(shared, sizeof(shared));
    OPENSSL_cleanse(material, sizeof(material));
    OPENSSL_cleanse(kek, sizeof(kek));
    OPENSSL_cleanse(key, sizeof(key));
    if (result != 0) LogText(texts.curveFunction, texts, __LINE__, texts.curveFailedMessage);
    return result;
}
