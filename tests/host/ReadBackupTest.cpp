// Read commands on backups as a phone and a user leave them: databases in WAL mode with rows only in
// their log, a folder the reader cannot write, several readers at once, and damaged files. A read
// never changes the backup, and what cannot be read is one error line with exit code 2.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "backupgen/BackupGen.h"
#include "backupgen/SmsDb.h"
#include "backupgen/Wal.h"
#include "support/HostRun.h"
#include "support/OtherUser.h"
#include "support/TestSupport.h"

using testsupport::CommandRun;
using testsupport::Quote;
using testsupport::RunRavelbox;
using testsupport::CanRunAsOtherUser;
using testsupport::kAsNobody;
using testsupport::MakeReadOnly;
using testsupport::OpenToOthers;

namespace {

// The SMS tests look for this text in the command's output. It is pasted between single quotes in
// the SQL below, so it must not contain an apostrophe.
constexpr const char* kWalMessage = "Written after the last checkpoint";

// A message and its join row that stay in sms.db's log.
std::string WalOnlyMessageSql() {
    // Row 40 is tied to chat 2 by the join row, so the message belongs to a conversation as well
    // as to the message table. The 14 given to SmsStoredDate has to match the version given to
    // SampleSmsBackup by the test that runs this SQL.
    return "INSERT INTO message(ROWID, guid, text, date, is_from_me, service) VALUES(40, 'wal-only-guid', '" +
           std::string(kWalMessage) + "', " + std::to_string(backupgen::SmsStoredDate(599529600 + 9000, 14)) +
           ", 0, 'iMessage'); INSERT INTO chat_message_join(chat_id, message_id) VALUES(2, 40);";
}

// From version 10 on, a file sits in a subfolder named by the first two characters of its id: an
// id starting with "ab" is at folder/ab/ab... . For version 9 the same file is directly at
// folder/ab... .
std::string SmsDbPath(const std::string& folder, int major) {
    const std::string id = backupgen::FileId(backupgen::kSmsDbDomain, backupgen::kSmsDbRelativePath);
    return major >= 10 ? folder + "/" + id.substr(0, 2) + "/" + id : folder + "/" + id;
}

}  // namespace

// The same read is done three ways: alone, by eight processes together, and by a user without
// write access. The output of the first run is the standard for the other two.
TEST(ReadBackupTest, SmsReadsTheIndexedLogAndLeavesTheBackupAsItWas) {
    testsupport::TempDir dir;
    const std::string folder = dir.File("backup");
    backupgen::SmsBackupPlan plan = backupgen::SampleSmsBackup(14);
    plan.walSql = WalOnlyMessageSql();
    std::string error;
    ASSERT_TRUE(backupgen::WriteSmsBackup(folder, plan, &error)) << error;
    // Taken after the backup is complete and before the first command, so a later difference comes
    // from reading.
    const auto before = testsupport::Snapshot(folder);

    CommandRun run = RunRavelbox("sms --messages --json " + Quote(folder));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find(kWalMessage), std::string::npos) << run.out;
    // SQLite opening a WAL database in place may create or change files beside it, or checkpoint
    // the log into the database. The snapshot would show that.
    EXPECT_EQ(testsupport::Snapshot(folder), before);

    // Eight readers at once see the same.
    std::vector<CommandRun> runs(8);
    // The vector already has its eight elements, so it does not reallocate and each thread's
    // reference to its own slot stays valid.
    std::vector<std::thread> readers;
    for (CommandRun& each : runs)
        readers.emplace_back([&each, &folder] { each = RunRavelbox("sms --messages --json " + Quote(folder)); });
    // Results may be looked at only after the join. Destroying a thread that is still joinable
    // would also end the whole test program.
    for (std::thread& reader : readers) reader.join();
    for (const CommandRun& each : runs) {
        EXPECT_EQ(each.exitCode, 0) << each.err;
        EXPECT_EQ(each.out, run.out);
    }
    EXPECT_EQ(testsupport::Snapshot(folder), before);

    // The skip leaves the test here, after the checks above have already run.
    if (!CanRunAsOtherUser()) GTEST_SKIP() << "needs root and setpriv to read as a user who cannot write";
    OpenToOthers(folder);
    MakeReadOnly(folder, true);
    // A new baseline is needed because the two calls above change permissions on purpose.
    const auto readOnly = testsupport::Snapshot(folder);
    CommandRun other = RunRavelbox("sms --messages --json " + Quote(folder), kAsNobody);
    EXPECT_EQ(other.exitCode, 0) << other.err;
    EXPECT_EQ(other.out, run.out);
    EXPECT_EQ(testsupport::Snapshot(folder), readOnly);
    // The checks since MakeReadOnly are EXPECT, not ASSERT, so a failed one still gets here and
    // the folder is writable again before dir goes out of scope.
    MakeReadOnly(folder, false);
}

TEST(ReadBackupTest, AnSmsDbThatCannotBeReadIsOneErrorLine) {
    struct Case {
        const char* name;
        int major;
        // A plain function pointer is enough because the lambdas below capture nothing.
        std::string (*damage)(const std::string& bytes);
    };
    // A SQLite header is 100 bytes. Keeping it lets the file pass as a database until its pages
    // are read: of 4096 bytes, 100 stay and 3996 become garbage. The input must be at least 100
    // bytes long, or the unsigned subtraction wraps around. The version 9 case repeats this in the
    // flat folder layout.
    const Case cases[] = {
        {"empty", 14, [](const std::string&) { return std::string(); }},
        {"not sqlite", 14, [](const std::string& b) { return std::string(b.size(), 'x'); }},
        {"garbage after the header", 14,
         [](const std::string& b) { return b.substr(0, 100) + std::string(b.size() - 100, '\xC3'); }},
        {"garbage after the header, iOS 9", 9,
         [](const std::string& b) { return b.substr(0, 100) + std::string(b.size() - 100, '\xC3'); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder for each case, so damage from one does not reach the next.
        testsupport::TempDir dir;
        const std::string folder = dir.File("backup");
        ASSERT_TRUE(backupgen::WriteSmsBackup(folder, backupgen::SampleSmsBackup(c.major)));
        const std::string db = SmsDbPath(folder, c.major);
        testsupport::WriteText(db, c.damage(testsupport::ReadText(db)));
        // The baseline already holds the damage; only what the command itself does is compared.
        const auto before = testsupport::Snapshot(folder);
        CommandRun run = RunRavelbox("sms --json " + Quote(folder));
        EXPECT_EQ(run.exitCode, 2) << run.out;
        // A script reading JSON gets nothing at all, not the beginning of a document.
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(testsupport::HostErrorLines(run.err), 1) << run.err;
        EXPECT_EQ(testsupport::Snapshot(folder), before);
    }
}

TEST(ReadBackupTest, FindReadsManifestRowsOfItsLogAndRefusesACutIndex) {
    testsupport::TempDir dir;
    const std::string folder = dir.File("backup");
    backupgen::BackupPlan plan;
    plan.files = backupgen::SampleFiles();
    ASSERT_TRUE(backupgen::WriteBackup(folder, plan));
    const std::string manifest = folder + "/Manifest.db";
    // Kept before the index is split and overwritten, because the second half of the test cuts
    // this undivided copy.
    const std::string whole = testsupport::ReadText(manifest);

    // A row committed to the log that was not checkpointed before the backup was taken.
    const std::string id = backupgen::FileId("HomeDomain", "Library/Notes/only-in-the-log.txt");
    std::string mainBytes, walBytes;
    // The two outputs belong together: the main file without the new row, and the log that holds
    // it. SQLite finds the log by the "-wal" suffix, so both are written under matching names.
    ASSERT_TRUE(backupgen::SplitIntoWal(manifest,
                                        "INSERT INTO Files(fileID, domain, relativePath, flags, file) VALUES('" + id +
                                            "', 'HomeDomain', 'Library/Notes/only-in-the-log.txt', 1, NULL);",
                                        &mainBytes, &walBytes));
    testsupport::WriteText(manifest, mainBytes);
    testsupport::WriteText(manifest + "-wal", walBytes);
    std::filesystem::create_directories(folder + "/" + id.substr(0, 2));
    testsupport::WriteText(folder + "/" + id.substr(0, 2) + "/" + id, "a note");  // a row names a file that is there
    const auto before = testsupport::Snapshot(folder);
    CommandRun found = RunRavelbox("find " + Quote(folder) + " only-in-the-log");
    EXPECT_EQ(found.exitCode, 0) << found.err;
    EXPECT_EQ(found.out, folder + "/" + id.substr(0, 2) + "/" + id + "\n");
    EXPECT_EQ(testsupport::Snapshot(folder), before);

    // Cut at a third: what is not found may be in the part that is missing.
    std::filesystem::remove(manifest + "-wal");
    // With the log gone, the rows can come only from the cut file. An index of 30000 bytes keeps
    // its first 10000, so it still starts like a database.
    testsupport::WriteText(manifest, whole.substr(0, whole.size() / 3));
    CommandRun cut = RunRavelbox("find " + Quote(folder) + " no-such-file");
    EXPECT_EQ(cut.exitCode, 2);
    EXPECT_EQ(cut.out, "");
    EXPECT_EQ(testsupport::HostErrorLines(cut.err), 1) << cut.err;
}

TEST(ReadBackupTest, AMessageDeletedOnlyInTheLogComesBackRestored) {
    testsupport::TempDir dir;
    const std::string folder = dir.File("backup");
    backupgen::SmsBackupPlan plan = backupgen::SampleSmsBackup(14);
    plan.walSql = "PRAGMA secure_delete=OFF; DELETE FROM message WHERE ROWID=1; "
                  "DELETE FROM chat_message_join WHERE message_id=1;";
    std::string error;
    ASSERT_TRUE(backupgen::WriteSmsBackup(folder, plan, &error)) << error;
    CommandRun run = RunRavelbox("sms --messages " + Quote(folder));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("received (restored)  Are we still on for Saturday?"), std::string::npos) << run.out;
}
