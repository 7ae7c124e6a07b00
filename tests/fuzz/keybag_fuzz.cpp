// libFuzzer target: the backup keybag's parser, its unlock and the unwrap of file keys over arbitrary
// blobs. Iteration counts are held small so a run tries many shapes instead of deriving one key; the
// parser must keep its counts within its arrays, and a refused unlock keeps no class key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "crypto/Keybag.h"
#include "crypto/KeybagUnlock.h"

namespace {

const KeybagLogTexts kTexts = {"keybag_fuzz", "verify", "no keybag", "wrong password", "unwrap", "unwrap failed",
                               "curve", "curve failed", true};

bool Zero(const unsigned char* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (bytes[i]) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string blob(reinterpret_cast<const char*>(data), size);
    BackupKeybag* keybag = ParseKeybag(blob);
    if (!keybag) abort();
    if (keybag->classKeyCount > kKeybagMaxClassKeys) abort();
    for (uint32_t i = 0; i < keybag->classKeyCount; ++i)
        if (keybag->classKeys[i].wrappedKeyLength > sizeof keybag->classKeys[i].wrappedKey) abort();
    if (keybag->iterations > 3) keybag->iterations = 3;
    if (keybag->secondStageIterations > 3) keybag->secondStageIterations = 3;

    bool wrapped[kKeybagMaxClassKeys] = {false};
    for (uint32_t i = 0; i < keybag->classKeyCount; ++i)
        wrapped[i] = keybag->classKeys[i].wrapFlags & kKeybagWrapPasscode;
    const bool secondStage = keybag->secondStageIterations > 0;
    if (UnlockKeybag(keybag, "password", 8, secondStage) != 1)
        for (uint32_t i = 0; i < keybag->classKeyCount; ++i)
            if (wrapped[i] && !Zero(keybag->classKeys[i].classKey, sizeof keybag->classKeys[i].classKey)) abort();

    // File keys of every class the blob names, from its own last bytes, in both wrapped lengths.
    unsigned char key[32];
    const std::string tail40 = blob.size() >= 40 ? blob.substr(blob.size() - 40) : blob;
    const std::string tail72 = blob.size() >= 72 ? blob.substr(blob.size() - 72) : blob;
    for (uint32_t i = 0; i < keybag->classKeyCount; ++i) {
        const int cls = static_cast<int>(keybag->classKeys[i].protectionClass);
        if (FindClassKey(keybag, cls) == nullptr) abort();
        UnwrapFileKeyForClass(keybag, cls, tail40, key, kTexts);
        UnwrapFileKeyForClass(keybag, cls, tail72, key, kTexts);
        UnwrapCurve25519FileKey(keybag, cls, tail72, key, kTexts);
    }
    UnwrapFileKeyForClass(keybag, -1, tail40, key, kTexts);
    delete keybag;
    return 0;
}
