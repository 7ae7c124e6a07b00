// The keybag members of both decryptors over generated backups: which derivation each uses, and the
// log lines each writes.
#include <gtest/gtest.h>

#include <functional>

#include "Common/GeneralFunction.h"
#include "backupgen/BackupGen.h"
#include "backupgen/Keybag.h"
#include "crypto/HexBytes.h"
#include "device/DecrptiTunes.h"
#include "support/TestSupport.h"

using cryptotest::Hex;
using testsupport::TempDir;

namespace {

struct Variant {
    const char* name;
    bool secondStage;
    std::function<int(const std::wstring&, const std::string& password, int cls, const std::string& wrapped,
                      unsigned char* out, int* unwrapResult)>
        run;
};

// Builds the decryptor, tests the password, then unwraps one file key with it.
template <class Decryptor>
int Run(const std::wstring& folder, const std::string& password, int cls, const std::string& wrapped,
        unsigned char* out, int* unwrapResult) {
    Decryptor decryptor(folder);
    int verified = decryptor.VerifyPassword(password);
    *unwrapResult = decryptor.unwrapKeyForClass(cls, wrapped, out);
    return verified;
}

const Variant kVariants[] = {
    {"CDecrptiTunes", false, Run<CDecrptiTunes>},
    {"CDecrptiTunesIOS10", true, Run<CDecrptiTunesIOS10>},
};

}  // namespace

TEST(DecryptorKeys, EachVariantUnlocksItsGenerationAndLogsItsTexts) {
    TempDir exeDir;
    testsupport::ScopedExeFolder exe(exeDir.path());
    testsupport::LogCapture capture;
    const std::string fileKey(32, 'f');
    for (const Variant& v : kVariants) {
        SCOPED_TRACE(v.name);
        TempDir dir;
        backupgen::KeybagOptions options;
        options.password = "Variant-Password-1";
        options.secondStage = v.secondStage;
        backupgen::GeneratedKeybag generated = backupgen::MakeKeybag(options);
        ASSERT_TRUE(backupgen::WriteKeybagToManifest(dir.path(), generated));
        const std::wstring folder = Utf8ToWide(dir.path());

        for (uint32_t cls : {3u, 2u}) {  // an AES class and the Curve25519 class
            unsigned char out[1024] = {0};
            int unwrapped = 1;
            EXPECT_EQ(v.run(folder, options.password, static_cast<int>(cls), generated.WrapFileKey(cls, fileKey), out,
                            &unwrapped),
                      0);
            EXPECT_EQ(unwrapped, 0);
            EXPECT_EQ(Hex(out, 32), Hex(fileKey));
        }
        unsigned char out[1024] = {0};
        int unwrapped = 0;
        EXPECT_EQ(v.run(folder, "wrong", 3, generated.WrapFileKey(3, fileKey), out, &unwrapped), -1);
        EXPECT_EQ(unwrapped, -1);  // the refused keybag unwraps nothing
        EXPECT_EQ(v.run(folder, options.password, 3, std::string(40, 'x'), out, &unwrapped), 0);
        EXPECT_EQ(v.run(folder, options.password, 2, std::string(72, 'x'), out, &unwrapped), 0);
        EXPECT_EQ(Hex(out, 32), std::string(64, '0'));

        // A keybag with the second stage does not open without it; the variant for Manifest.db backups
        // also opens the keybags of iOS 10.0 and 10.1, which have none.
        TempDir other;
        options.secondStage = !v.secondStage;
        ASSERT_TRUE(backupgen::WriteKeybagToManifest(other.path(), backupgen::MakeKeybag(options)));
        EXPECT_EQ(v.run(Utf8ToWide(other.path()), options.password, 3, "", out, &unwrapped), v.secondStage ? 0 : -1);
        // No Manifest.plist: refused without a line.
        TempDir empty;
        EXPECT_EQ(v.run(Utf8ToWide(empty.path()), options.password, 3, "", out, &unwrapped), -1);
    }

    const std::string log = capture.Text();
    for (const char* name : {"CDecrptiTunes", "CDecrptiTunesIOS10"}) {
        const std::string c = name;
        auto count = [&log](const std::string& text) {
            size_t n = 0;
            for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
            return n;
        };
        // Wrong password (once) and, for the older variant, the other generation (once).
        EXPECT_EQ(count("[" + c + "] : DownloadKeybag  failed for AppleKeyStore_unlockKeybagFromUserland failed\n"),
                  c == "CDecrptiTunes" ? 2u : 1u)
            << log;
        // The refused keybag's AES unwrap, the made-up AES key, the other generation's and the empty folder's
        // empty keys (no keybag at all logs nothing).
        EXPECT_EQ(count("[" + c + "] unwrapKeyForClass25519 failed for unwrapkey wrong\n"), 3u) << c;
        EXPECT_EQ(count("[" + c + "] unwrapCurve25519 failed for unwrapkey wrong\n"), 1u) << c;
    }
    EXPECT_EQ(log.find("Variant-Password-1"), std::string::npos);
    EXPECT_EQ(log.find("mkeybag null"), std::string::npos);
}

TEST(DecryptorKeys, WholeGeneratedBackupUnlocks) {
    TempDir dir;
    backupgen::BackupPlan plan;
    plan.files = backupgen::SampleFiles();
    backupgen::KeybagOptions options;
    options.password = "whole backup";
    plan.device.encrypted = true;
    plan.device.keybag = backupgen::MakeKeybag(options).blob;
    ASSERT_TRUE(backupgen::WriteBackup(dir.File("backup"), plan));
    CDecrptiTunesIOS10 decryptor(Utf8ToWide(dir.File("backup")));
    EXPECT_EQ(decryptor.VerifyPassword("whole backup"), 0);
    EXPECT_EQ(decryptor.VerifyPassword("whole backup!"), -1);
    EXPECT_EQ(decryptor.VerifyPassword("whole backup"), 0);  // a refusal does not spoil the next test
}
