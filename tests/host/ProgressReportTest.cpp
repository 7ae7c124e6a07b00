// Long commands as a person and a script see them: progress off a terminal is a bounded number of
// lines, on a terminal a bar and the seconds of the keybag's unlocking; decrypt says what it wrote
// against what the index lists, and a refused password leaves nothing behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "backupgen/BackupGen.h"
#include "support/HostRun.h"
#include "support/TestSupport.h"

using testsupport::CommandRun;
using testsupport::Quote;
using testsupport::RunRavelbox;

namespace {

TEST(ProgressReportTest, ProgressOffATerminalIsAFewLinesNotOneAFile) {
    testsupport::TempDir dir;
    const std::string backup = testsupport::GeneratedBackup(dir, "backup", "--password pw --files 600");
    ASSERT_FALSE(backup.empty());
    const CommandRun run = RunRavelbox("decrypt " + Quote(backup), "RAVELBOX_PASSWORD=pw");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err.find("unlocking keybag...\ndecrypting 1/"), 0u) << run.err;
    // A line every 5 percent (or second), the last one whole: not one for each of the 600 files.
    EXPECT_LE(testsupport::LineCount(run.err), 25u) << run.err;
    const std::string last = run.err.substr(run.err.rfind("decrypting "));
    const std::string total = last.substr(last.find('/') + 1, last.size() - last.find('/') - 2);
    EXPECT_EQ(last, "decrypting " + total + "/" + total + "\n");
}

TEST(ProgressReportTest, OnATerminalTheKeybagShowsItsSecondsAndTheFilesABar) {
    if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1) to give a terminal";
    testsupport::TempDir dir;
    const std::string backup = testsupport::GeneratedBackup(dir, "backup", "--password pw --files 50");
    const std::string program = std::string(RAVELBOX_BINARY_DIR) + "/host/ravelbox";
    const std::string typed = dir.File("typed.txt");
    const std::string command = "RAVELBOX_PASSWORD=pw script -qec " + Quote(Quote(program) + " decrypt " + Quote(backup)) +
                                " " + Quote(typed) + " >/dev/null 2>&1 </dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string screen = testsupport::ReadText(typed);
    EXPECT_NE(screen.find("\runlocking keybag... 0 s"), std::string::npos) << screen;
    EXPECT_NE(screen.find("\rdecrypting [########################################] "), std::string::npos) << screen;
    EXPECT_NE(screen.find("decrypted "), std::string::npos) << screen;
}

TEST(ProgressReportTest, DecryptSaysWhatItWroteAgainstTheIndex) {
    testsupport::TempDir dir;
    struct Case {
        const char* name;
        const char* generate;
        int missing;  // files of the index taken out of the folder
        const char* tail;
    };
    for (const Case& c : {Case{"whole, Manifest.db", "--password pw --sms", 0, "\n"},
                          Case{"two missing, Manifest.db", "--password pw --sms", 2, "; 2 not present in this backup\n"},
                          Case{"two missing, Manifest.mbdb", "--mbdb --password pw --sms", 2,
                               "; 2 not present in this backup\n"}}) {
        const std::string backup = testsupport::GeneratedBackup(dir, std::string("backup-") + c.name, c.generate);
        int taken = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(backup)) {
            const std::string name = entry.path().filename().string();
            if (taken < c.missing && entry.is_regular_file() && name.size() == 40) {
                std::filesystem::remove(entry.path());
                ++taken;
            }
        }
        const CommandRun run = RunRavelbox("decrypt " + Quote(backup), "RAVELBOX_PASSWORD=pw");
        ASSERT_EQ(run.exitCode, 0) << c.name << run.err;
        // "decrypted W of N indexed files into COPY", W = N - missing.
        const int written = std::atoi(run.out.c_str() + 10);
        const int indexed = std::atoi(run.out.c_str() + run.out.find(" of ") + 4);
        EXPECT_EQ(written + c.missing, indexed) << c.name << run.out;
        EXPECT_EQ(run.out, "decrypted " + std::to_string(written) + " of " + std::to_string(indexed) +
                               " indexed files into " + backup + "/zelmora" + c.tail)
            << c.name;
    }
}

TEST(ProgressReportTest, AWrongPasswordLeavesNoEmptyCopyBehind) {
    testsupport::TempDir dir;
    for (const char* generate : {"--password pw --sms", "--mbdb --password pw --sms"}) {
        const std::string backup = testsupport::GeneratedBackup(dir, std::string("b") + generate[2], generate);
        const auto before = testsupport::Snapshot(backup);
        const CommandRun run = RunRavelbox("decrypt " + Quote(backup), "RAVELBOX_PASSWORD=wrong");
        EXPECT_EQ(run.exitCode, 1) << generate;
        EXPECT_EQ(testsupport::Snapshot(backup), before) << generate;
    }
}

}  // namespace
