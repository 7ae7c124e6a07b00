// `ravelbox restore` from a downloaded iCloud folder (backupgen --icloud) into an iOS 10 backup: the
// messages read from the destination afterwards are those of the same sample backup written by iTunes,
// the result passes the restore checker, and the iCloud folder stays as it was.
#include <gtest/gtest.h>

#include <cstdlib>

#include "backupgen/BackupGen.h"
#include "support/HostRun.h"
#include "support/RestoreCheck.h"
#include "support/TestSupport.h"

using testsupport::Quote;
using testsupport::RunRavelbox;

TEST(ICloudRestoreTest, SmsOfADownloadedFolderLoadsFromTheDestination) {
    testsupport::TempDir dir;
    const std::string backupgen = Quote(std::string(RAVELBOX_BINARY_DIR) + "/tests/backupgen/backupgen");
    const std::string itunes = dir.File("itunes");
    ASSERT_EQ(std::system((backupgen + " " + Quote(itunes) + " --sms").c_str()), 0);
    const auto expected = RunRavelbox("sms " + Quote(itunes) + " --json");
    ASSERT_EQ(expected.exitCode, 0) << expected.err;
    ASSERT_FALSE(expected.out.empty());

    struct Case {
        const char* generate;  // backupgen options of the iCloud folder
        const char* options;   // ravelbox restore options
    };
    int n = 0;
    for (const Case& c : {Case{"", "--source-kind icloud"}, Case{"--product-version 9.3.5", "--source-kind icloud --source-version 9"}}) {
        const std::string icloud = dir.File("icloud" + std::to_string(n));
        const std::string destination = dir.File("dest" + std::to_string(n++));
        ASSERT_EQ(std::system((backupgen + " " + Quote(icloud) + " --icloud --sms " + c.generate).c_str()), 0);
        ASSERT_EQ(std::system((backupgen + " " + Quote(destination)).c_str()), 0);
        const auto before = testsupport::Snapshot(icloud);

        const auto run = RunRavelbox("restore " + Quote(icloud) + " " + Quote(destination) + " --kinds sms " + c.options);
        ASSERT_EQ(run.exitCode, 0) << c.options << ": " << run.err;
        EXPECT_EQ(run.out, "restore: done (0)\nsms: 1 copied, 0 replaced, 0 merged\n") << c.options;
        EXPECT_EQ(testsupport::CheckManifestDbBackup(destination, {{"HomeDomain", "Library/SMS/sms.db"}}),
                  std::vector<std::string>{})
            << c.options;
        EXPECT_EQ(testsupport::Snapshot(icloud), before) << c.options;
        const auto loaded = RunRavelbox("sms " + Quote(destination) + " --json");
        EXPECT_EQ(loaded.exitCode, 0) << loaded.err;
        EXPECT_EQ(loaded.out, expected.out) << c.options;
    }

    // Without the option the folder is no backup; a version without the iCloud kind is a usage error.
    const std::string icloud = dir.File("icloud0");
    const auto plain = RunRavelbox("restore " + Quote(icloud) + " " + Quote(dir.File("dest0")) + " --kinds sms");
    EXPECT_EQ(plain.exitCode, 2);
    EXPECT_NE(plain.err.find("--source-kind icloud"), std::string::npos) << plain.err;
    const auto usage =
        RunRavelbox("restore " + Quote(icloud) + " " + Quote(dir.File("dest0")) + " --kinds sms --source-version 10");
    EXPECT_EQ(usage.exitCode, 2);
    EXPECT_NE(usage.err.find("usage"), std::string::npos);
}
