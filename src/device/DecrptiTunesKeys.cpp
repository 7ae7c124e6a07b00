// The keybag members of both decryptors: the password test and the unwrapping of file keys. The
// work is shared (crypto/KeybagUnlock); the classes differ only in the derivation's second stage and
// in their log texts.
#include "device/DecrptiTunes.h"

#include <openssl/crypto.h>

#include "crypto/KeybagUnlock.h"

namespace {

// The entries fill KeybagLogTexts by position, so their order must follow that struct. The closing
// flag is the one entry that is not text: false here, true in the table below.
const KeybagLogTexts kDecrptiTunesTexts = {
    "DecrptiTunes",
    "CDecrptiTunes::VerifyPassword",
    "[CDecrptiTunes] : DownloadKeybag  failed for mkeybag null",
    "[CDecrptiTunes] : DownloadKeybag  failed for AppleKeyStore_unlockKeybagFromUserland failed",
    "CDecrptiTunes::unwrapKeyForClass",
    "[CDecrptiTunes] unwrapKeyForClass25519 failed for unwrapkey wrong",
    "CDecrptiTunes::unwrapCurve25519",
    "[CDecrptiTunes] unwrapCurve25519 failed for unwrapkey wrong",
    false,
};

const KeybagLogTexts kDecrptiTunesIOS10Texts = {
    "DecrptiTunesIOS10",
    "CDecrptiTunesIOS10::VerifyPassword",
    "[CDecrptiTunesIOS10] : DownloadKeybag  failed for mkeybag null",
    "[CDecrptiTunesIOS10] : DownloadKeybag  failed for AppleKeyStore_unlockKeybagFromUserland failed",
    "CDecrptiTunesIOS10::unwrapKeyForClass",
    "[CDecrptiTunesIOS10] unwrapKeyForClass25519 failed for unwrapkey wrong",
    "CDecrptiTunesIOS10::unwrapCurve25519",
    "[CDecrptiTunesIOS10] unwrapCurve25519 failed for unwrapkey wrong",
    true,
};

// The keybag of the previous call goes first, also when this one fails.
int VerifyInto(std::shared_ptr<BackupKeybag>& keybag, const std::wstring& folder, std::string& password,
               const KeybagLogTexts& texts) {
    // Done before the attempt, so a call that throws leaves no keybag from an earlier password
    // behind for the unwrap methods to use.
    keybag.reset();
    int result = -1;
    try {
        BackupKeybag* fresh = nullptr;
        result = VerifyKeybagPassword(folder, password, texts, fresh);
        // Ownership passes here whatever the result, so a keybag handed out along with a refusal
        // is still freed.
        keybag.reset(fresh);
    } catch (...) {
        // Needed even after a result of 0: taking ownership allocates and can throw, and success
        // must not be reported without a keybag.
        result = -1;
    }
    // password refers to the by-value parameter of VerifyPassword, so this wipes that copy and the
    // caller's own string stays as it was. It runs after the catch, so a failed attempt is wiped
    // too.
    if (!password.empty()) OPENSSL_cleanse(&password[0], password.size());
    return result;
}

int UnwrapFor(const std::shared_ptr<BackupKeybag>& keybag, int protectionClass, std::string& wrappedKey,
              unsigned char* key, const KeybagLogTexts& texts, bool curveOnly) {
    int result = -1;
    try {
        // keybag.get() is null until a VerifyPassword call has stored a keybag. curveOnly goes
        // straight to the Curve25519 unwrapping instead of the choice by class.
        result = curveOnly ? UnwrapCurve25519FileKey(keybag.get(), protectionClass, wrappedKey, key, texts)
                           : UnwrapFileKeyForClass(keybag.get(), protectionClass, wrappedKey, key, texts);
    } catch (...) {
        result = -1;
    }
    // Also reached after an exception; only the method's own copy of the wrapped key is cleared,
    // while the unwrapped key stays in the caller's buffer.
    if (!wrappedKey.empty()) OPENSSL_cleanse(&wrappedKey[0], wrappedKey.size());
    return result;
}

}  // namespace

int CDecrptiTunes::VerifyPassword(std::string password) {
    return VerifyInto(keybag, backupFolder, password, kDecrptiTunesTexts);
}

int CDecrptiTunes::unwrapKeyForClass(int protectionClass, std::string wrappedKey, unsigned char* key) {
    return UnwrapFor(keybag, protectionClass, wrappedKey, key, kDecrptiTunesTexts, false);
}

int CDecrptiTunes::unwrapCurve25519(int protectionClass, std::string wrappedKey, unsigned char* key) {
    return UnwrapFor(keybag, protectionClass, wrappedKey, key, kDecrptiTunesTexts, true);
}

int CDecrptiTunesIOS10::VerifyPassword(std::string password) {
    const int result = VerifyInto(keybag, backupFolder, password, kDecrptiTunesIOS10Texts);
    // Set anew on each call, so a refused password after an accepted one turns it back to false.
    passwordAccepted = result == 0;
    return result;
}

int CDecrptiTunesIOS10::unwrapKeyForClass(int protectionClass, std::string wrappedKey, unsigned char* key) {
    return UnwrapFor(keybag, protectionClass, wrappedKey, key, kDecrptiTunesIOS10Texts, false);
}

int CDecrptiTunesIOS10::unwrapCurve25519(int protectionClass, std::string wrappedKey, unsigned char* key) {
    return UnwrapFor(keybag, protectionClass, wrappedKey, key, kDecrptiTunesIOS10Texts, true);
}
