// The password test over a generated backup's Manifest.plist, and file-key unwraps of both kinds.
#include <gtest/gtest.h>

#include <plist/plist.h>

#include <cstring>
#include <functional>
#include <memory>

#include "Common/GeneralFunction.h"
#include "backupgen/Keybag.h"
#include "crypto/HexBytes.h"
#include "crypto/KeybagUnlock.h"
#include "support/TestSupport.h"

using cryptotest::Hex;
using testsupport::TempDir;

namespace {

// Takes a generated backup keybag from password to file keys. A keybag is opened either from a
// folder's Manifest.plist or straight from its blob. The same BackupKeybag then unwraps file keys
// by protection class, so a successful password check has to come before an unwrap that should
// succeed. Calls return 0 on success and -1 on refusal, and the tests also check what a refusal
// leaves in the keybag, the output buffer and the log. The shared texts are what the calls log,
// and their closing flag turns on the second derivation stage.
const KeybagLogTexts kTexts = {"TestSource",          "CTest::VerifyPassword", "no keybag",     "wrong password",
                               "CTest::unwrapKeyForClass", "unwrap failed", "CTest::unwrapCurve25519", "curve failed",
                               true};

// Owns whichever keybag the last verify call left in the pointer, since those calls replace it in
// place. The destructor also runs when an ASSERT leaves the test early. Copying a holder would
// delete the same keybag twice.
struct KeybagHolder {
    BackupKeybag* keybag = nullptr;
    ~KeybagHolder() { delete keybag; }
};

std::string FileKey(char fill) { return std::string(32, fill); }

// Consumes root: it is freed here, so callers pass a freshly built node and must not touch it
// afterwards.
void WritePlist(const std::string& path, plist_t root, bool xml) {
    char* bytes = nullptr;
    uint32_t length = 0;
    if (xml)
        plist_to_xml(root, &bytes, &length);
    else
        plist_to_bin(root, &bytes, &length);
    // The explicit length matters because a binary property list can contain NUL bytes.
    testsupport::WriteText(path, std::string(bytes, length));
    if (xml)
        plist_to_xml_free(bytes);
    else
        plist_to_bin_free(bytes);
    plist_free(root);
}

}  // namespace

TEST(KeybagUnlock, PasswordTestOverManifestPlist) {
    TempDir dir;
    backupgen::KeybagOptions options;
    options.password = "s3cret \xC3\xA9";  // UTF-8 bytes as the user typed them
    backupgen::GeneratedKeybag generated = backupgen::MakeKeybag(options);
    ASSERT_TRUE(backupgen::WriteKeybagToManifest(dir.path(), generated));
    const std::wstring folder = Utf8ToWide(dir.path());

    KeybagHolder holder;
    EXPECT_EQ(VerifyKeybagPassword(folder, options.password, kTexts, holder.keybag), 0);
    ASSERT_TRUE(holder.keybag);
    // Comparing with the generator's own key shows that the class key was really unwrapped, which
    // the return code alone would not.
    EXPECT_EQ(Hex(holder.keybag->classKeys[0].classKey, 32), Hex(generated.classKeys[0].classKey));

    // A wrong password is refused; the keybag is replaced and stays, without class keys.
    EXPECT_EQ(VerifyKeybagPassword(folder, "s3cret", kTexts, holder.keybag), -1);
    ASSERT_TRUE(holder.keybag);
    // The class entries come from the blob, not the password, so their count is unchanged while
    // the 32 key bytes stay zero, which is 64 hex digits.
    EXPECT_EQ(holder.keybag->classKeyCount, generated.classKeys.size());
    EXPECT_EQ(Hex(holder.keybag->classKeys[0].classKey, 32), std::string(64, '0'));
    // The first-stage-only derivation does not open a keybag of the second generation.
    KeybagLogTexts firstStageOnly = kTexts;
    firstStageOnly.secondStage = false;
    // The password is the right one here, so only the missing second stage can cause the refusal.
    EXPECT_EQ(VerifyKeybagPassword(folder, options.password, firstStageOnly, holder.keybag), -1);

    // The folder written with a trailing separator and in Windows form reads the same.
    EXPECT_EQ(VerifyKeybagPassword(folder + L"\\", options.password, kTexts, holder.keybag), 0);
}

TEST(KeybagUnlock, ManifestPlistFailures) {
    backupgen::GeneratedKeybag generated = backupgen::MakeKeybag(backupgen::KeybagOptions());
    const std::string blob = generated.blob;
    // The result and the kept keybag are separate expectations: the too-short keybag returns -1
    // and still leaves an object behind.
    struct Case {
        const char* name;
        std::function<void(const std::string&)> write;  // writes folder/Manifest.plist, or nothing
        int expected;
        bool keybagKept;
    };
    // The dictionary takes over value, so freeing the root in WritePlist frees both.
    auto dict = [](const char* key, plist_t value) {
        plist_t root = plist_new_dict();
        if (value) plist_dict_set_item(root, key, value);
        return root;
    };
    const Case cases[] = {
        {"no Manifest.plist", [](const std::string&) {}, -1, false},
        {"empty file", [](const std::string& p) { testsupport::WriteText(p, ""); }, -1, false},
        {"not a property list", [](const std::string& p) { testsupport::WriteText(p, "bplist00 garbage"); }, -1, false},
        {"root is an array", [](const std::string& p) { WritePlist(p, plist_new_array(), false); }, -1, false},
        {"no BackupKeyBag", [&](const std::string& p) { WritePlist(p, dict("IsEncrypted", plist_new_bool(1)), false); },
         -1, false},
        {"BackupKeyBag is a string",
         [&](const std::string& p) { WritePlist(p, dict("BackupKeyBag", plist_new_string("abc")), false); }, -1, false},
        {"BackupKeyBag is empty data",
         [&](const std::string& p) { WritePlist(p, dict("BackupKeyBag", plist_new_data("", 0)), false); }, -1, false},
        {"an XML Manifest.plist",
         [&](const std::string& p) {
             WritePlist(p, dict("BackupKeyBag", plist_new_data(blob.data(), blob.size())), true);
         },
         0, true},
        {"a keybag too short to hold a class key",
         [&](const std::string& p) { WritePlist(p, dict("BackupKeyBag", plist_new_data("VERS\0\0\0\4", 8)), false); },
         -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        c.write(dir.File("Manifest.plist"));
        KeybagHolder holder;
        // Starting from null would let the cases that expect no keybag pass even if the call never
        // touched the pointer.
        holder.keybag = ParseKeybag("");  // an earlier keybag is always dropped
        EXPECT_EQ(VerifyKeybagPassword(Utf8ToWide(dir.path()), "password", kTexts, holder.keybag), c.expected);
        EXPECT_EQ(holder.keybag != nullptr, c.keybagKept);
    }
}

TEST(KeybagUnlock, FileKeysOfBothKinds) {
    backupgen::GeneratedKeybag generated = backupgen::MakeKeybag(backupgen::KeybagOptions());
    KeybagHolder holder;
    // This relies on the default options using "password" as their password. It is an ASSERT
    // because later lines dereference the keybag.
    ASSERT_EQ(VerifyKeybagBlob(generated.blob, "password", kTexts, holder.keybag), 0);
    const std::string aesKey = generated.WrapFileKey(3, FileKey('a'));
    const std::string curveKey = generated.WrapFileKey(2, FileKey('c'));
    // AES key wrap adds 8 bytes to the 32-byte file key, giving 40. The Curve25519 form puts a
    // 32-byte sender public key in front, giving 72.
    ASSERT_EQ(aesKey.size(), 40u);
    ASSERT_EQ(curveKey.size(), 72u);
    std::string tamperedCurve = curveKey;
    // Byte 50 lies past the 32-byte sender key, at offset 18 of the wrapped part; byte 3, changed
    // below, lies inside the sender key.
    tamperedCurve[50] ^= 1;
    std::string otherSender = curveKey;
    otherSender[3] ^= 1;

    struct Case {
        const char* name;
        int protectionClass;
        std::string wrapped;
        int expected;
        std::string key;
    };
    const Case cases[] = {
        {"40-byte key of an AES class", 3, aesKey, 0, FileKey('a')},
        {"72-byte key of the Curve25519 class", 2, curveKey, 0, FileKey('c')},
        {"a class the keybag does not list", 4, aesKey, -1, ""},
        {"another class's key", 1, aesKey, -1, ""},
        {"a tampered Curve25519 wrap", 2, tamperedCurve, -1, ""},
        {"a changed sender key", 2, otherSender, -1, ""},
        {"a 40-byte key for the Curve25519 class", 2, aesKey, -1, ""},
        {"a 72-byte key for an AES class", 3, curveKey, -1, ""},
        {"a key of neither length", 3, aesKey.substr(0, 24), -1, ""},
        {"an empty key", 3, "", -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh zeroed buffer for each case, so a key from an earlier success cannot hide or
        // fake a result.
        unsigned char out[1024] = {0};
        EXPECT_EQ(UnwrapFileKeyForClass(holder.keybag, c.protectionClass, c.wrapped, out, kTexts), c.expected);
        if (c.expected == 0) {
            EXPECT_EQ(Hex(out, 32), Hex(c.key));
        } else {
            // A refused unwrap must leave no partial key in the output.
            EXPECT_EQ(Hex(out, 32), std::string(64, '0'));
        }
    }
    unsigned char out[1024] = {0};
    EXPECT_EQ(UnwrapFileKeyForClass(nullptr, 3, aesKey, out, kTexts), -1);

    // Before version 3 a Curve25519-typed class is not asymmetric: its 72-byte key is no key at all.
    holder.keybag->version = 2;
    // The same key and class unwrapped successfully in the loop above, so the version is the only
    // difference. This comes last because it alters the shared keybag.
    EXPECT_EQ(UnwrapFileKeyForClass(holder.keybag, 2, curveKey, out, kTexts), -1);
    EXPECT_EQ(Hex(out, 32), std::string(64, '0'));
}

TEST(KeybagUnlock, LogsNeitherPasswordNorKeys) {
    TempDir dir;
    testsupport::ScopedExeFolder exe(dir.path());
    testsupport::LogCapture capture;
    backupgen::KeybagOptions options;
    options.password = "UniquePassword42";
    backupgen::GeneratedKeybag generated = backupgen::MakeKeybag(options);
    KeybagHolder holder;
    const std::string wrongPassword = "AnotherPassword43";
    EXPECT_EQ(VerifyKeybagBlob(generated.blob, wrongPassword, kTexts, holder.keybag), -1);
    // The right password goes second so that the keybag used by the unwraps below holds its class
    // keys.
    EXPECT_EQ(VerifyKeybagBlob(generated.blob, options.password, kTexts, holder.keybag), 0);
    unsigned char out[1024] = {0};
    EXPECT_EQ(UnwrapFileKeyForClass(holder.keybag, 9, std::string(40, 'x'), out, kTexts), -1);
    EXPECT_EQ(UnwrapCurve25519FileKey(holder.keybag, 2, std::string(72, 'x'), out, kTexts), -1);
    EXPECT_EQ(UnwrapCurve25519FileKey(holder.keybag, 2, std::string(71, 'x'), out, kTexts), -1);  // silent

    const std::string log = capture.Text();
    // The newline in the search shows that nothing is appended after the message text.
    EXPECT_NE(log.find("wrong password\n"), std::string::npos) << log;
    EXPECT_NE(log.find("unwrap failed\n"), std::string::npos);
    size_t curve = log.find("curve failed\n");
    EXPECT_NE(curve, std::string::npos);
    // Two Curve25519 calls failed but just one may log: the 72-byte input does, the 71-byte one is
    // turned away silently.
    EXPECT_EQ(log.find("curve failed", curve + 1), std::string::npos);
    // Both the refused and the accepted password are searched for, and the class key in its hex
    // form.
    for (const std::string& secret : {options.password, wrongPassword, Hex(generated.classKeys[0].classKey)})
        EXPECT_EQ(log.find(secret), std::string::npos);
}
