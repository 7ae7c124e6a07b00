// `ravelbox wipe` end to end on generated backups: the working copy loses the deleted rows and keeps
// the ones only in the backup's log, the registry is printed as pinned, the backup stays as it was.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <string>

#include "backupgen/AddressBook.h"
#include "backupgen/BackupGen.h"
#include "backupgen/Encrypt.h"
#include "backupgen/SmsDb.h"
#include "support/HostRun.h"
#include "support/TestSupport.h"

using testsupport::CommandRun;
using testsupport::Quote;
using testsupport::RunRavelbox;

namespace {

// Names the database in the backup and in the registry's work folder, and also appears as the
// parent of files registered along with it.
constexpr const char* kSmsId = "3d0d7e5fb2ce288813306e4d4636395e047a3d28";
// Looked for in the raw bytes of the copy as well as being a message's text, so it must not occur
// anywhere else in the database.
constexpr const char* kMarker = "WIPE-MARKER-9b2d5e17";
// Spliced into SQL between single quotes, once to insert the row and once to count it. An
// apostrophe in this text would break both statements.
constexpr const char* kLogOnly = "Only in the log until the next checkpoint";

// The sample backup plus one deleted message in chat 2. Its row id must stay clear of the sample's
// rows and of 41, which the wipe test inserts through the log.
backupgen::SmsBackupPlan Plan(int major) {
    backupgen::SmsBackupPlan plan = backupgen::SampleSmsBackup(major);
    backupgen::SmsMessageRow marked;
    marked.rowId = 30;
    marked.chats = {2};
    marked.handleId = 2;
    marked.date = 599529600 + 7200;
    marked.text = kMarker;
    marked.deleted = true;
    plan.sms.messages.push_back(marked);
    return plan;
}

// Runs a query that yields one number. A failure to open, prepare or step leaves -1, which cannot
// be mistaken for a real count of 0. The file is opened without the create flag, so a missing copy
// is a failure too and not a new empty database.
int Count(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    int count = -1;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
            count = sqlite3_column_int(stmt, 0);
        // Finalizing a null statement does nothing, so a failed prepare needs no branch of its
        // own. It has to come before the close, because SQLite refuses to close a connection that
        // still has a statement open.
        sqlite3_finalize(stmt);
    }
    // SQLite usually hands back a handle even when opening fails, so the close stands outside the
    // condition; closing null is harmless.
    sqlite3_close(db);
    return count;
}

// True for a folder as well as a file. Any failure of stat counts as absent, including a path that
// may not be searched.
bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Wipes twice into the same registry, first in text form and then as JSON, for both backup
// layouts. The backup is compared once at the end, so the snapshot covers both runs.
TEST(WipeCommandTest, WipeSmsChangesOnlyTheWorkingCopyAndPrintsTheRegistry) {
    for (int major : {10, 9}) {
        SCOPED_TRACE(major);
        testsupport::TempDir dir;
        const std::string backup = dir.File("backup"), registry = dir.File("registry");
        backupgen::SmsBackupPlan plan = Plan(major);
        // The log row is added to the newer layout alone, which is why the two counts below depend
        // on the major version.
        if (major >= 10)
            plan.walSql = "INSERT INTO message(ROWID, guid, text, date, is_from_me, service) VALUES(41, 'log-guid', '" +
                          std::string(kLogOnly) + "', 599540000, 0, 'iMessage');";
        std::string error;
        ASSERT_TRUE(backupgen::WriteSmsBackup(backup, plan, &error)) << error;
        const auto before = testsupport::Snapshot(backup);

        CommandRun text = RunRavelbox("wipe sms " + Quote(backup) + " --registry " + Quote(registry));
        ASSERT_EQ(text.exitCode, 0) << text.err;
        EXPECT_EQ(text.out, std::string("sms wipe: done (code 50)\n0\t") + kSmsId + "\tHomeDomain\tSMS/sms.db\n");
        const std::string copy = registry + "/work/" + kSmsId;
        // The search goes through the file's bytes, not through SQL. A deleted row is invisible to
        // a query but its text can remain in free space, and that remainder is what the wipe has
        // to remove.
        EXPECT_EQ(testsupport::ReadText(copy).find(kMarker), std::string::npos);
        // Must come before Count, which opens the copy for writing and could itself make a log
        // file appear.
        EXPECT_FALSE(Exists(copy + "-wal"));
        // On the older layout the row was never written, so 0 is the right answer there, while -1
        // would still fail as a broken query.
        EXPECT_EQ(Count(copy, "SELECT count(*) FROM message WHERE text='" + std::string(kLogOnly) + "'"),
                  major >= 10 ? 1 : 0);
        // Eight rows survive the wipe, and the row from the log makes nine on the newer layout.
        // The marked message is in neither number.
        EXPECT_EQ(Count(copy, "SELECT count(*) FROM message"), major >= 10 ? 9 : 8);

        // A second run over the same folder starts from a fresh copy and a fresh registry.
        CommandRun json = RunRavelbox("wipe sms " + Quote(backup) + " --registry " + Quote(registry) + " --json");
        ASSERT_EQ(json.exitCode, 0) << json.err;
        // A single entry shows that the registry was started anew; had the first run's entry
        // stayed, the database would be listed twice.
        EXPECT_EQ(json.out, std::string("{\"category\": \"sms\", \"action\": \"wipe\", \"code\": 50, \"ok\": true, "
                                        "\"entries\": [{\"file_id\": \"") +
                                kSmsId +
                                "\", \"execute_type\": 0, \"domain\": \"HomeDomain\", \"full_name\": \"SMS/sms.db\", "
                                "\"parent\": \"\", \"note\": \"No note\"}]}\n");
        EXPECT_EQ(testsupport::Snapshot(backup), before);
    }
}

// Checks that a refused command exits with 2 and prints nothing to standard output. The backup is
// written without its message database, so even the well-formed command at the end of the table
// has to fail.
TEST(WipeCommandTest, WipeRefusesWithoutRegistryOrDatabase) {
    testsupport::TempDir dir;
    const std::string backup = dir.File("backup");
    backupgen::SmsBackupPlan plan = Plan(10);
    plan.withSmsDb = false;
    ASSERT_TRUE(backupgen::WriteSmsBackup(backup, plan));
    const auto before = testsupport::Snapshot(backup);
    struct Case {
        std::string arguments;
        int exitCode;
    };
    // In order: no registry, no backup, a category that wipe doesn't take, the same for delete,
    // and a complete command whose database is absent.
    for (const Case& c : {Case{"wipe sms " + Quote(backup), 2}, Case{"wipe sms --registry " + Quote(dir.File("r")), 2},
                          Case{"wipe calendar " + Quote(backup) + " --registry " + Quote(dir.File("r")), 2},
                          Case{"delete calendar " + Quote(backup) + " --registry " + Quote(dir.File("r")) +
                                   " --select 0", 2},
                          Case{"wipe sms " + Quote(backup) + " --registry " + Quote(dir.File("r")), 2}}) {
        SCOPED_TRACE(c.arguments);
        CommandRun run = RunRavelbox(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_TRUE(run.out.empty()) << run.out;
    }
    // Repeats the last case to look at its error stream. This is the one that gets as far as
    // looking for the database, so it is also where a half-made working copy could be left behind.
    CommandRun missing = RunRavelbox("wipe sms " + Quote(backup) + " --registry " + Quote(dir.File("r")));
    EXPECT_EQ(testsupport::HostErrorLines(missing.err), 1) << missing.err;
    EXPECT_FALSE(Exists(dir.File("r/work/") + kSmsId));
    EXPECT_EQ(testsupport::Snapshot(backup), before);
}

// Tries the encrypted backup before and after decrypting. The first attempt must fail, which shows
// that the later success comes from the decrypted copy.
TEST(WipeCommandTest, AnEncryptedBackupIsWipedFromItsDecryptedCopy) {
    testsupport::TempDir dir;
    const std::string backup = dir.File("encrypted"), registry = Quote(dir.File("registry"));
    backupgen::BackupPlan plan;
    plan.device.productVersion = "10.3.1";
    ASSERT_TRUE(backupgen::SmsBackupItems(Plan(10), plan.files));
    backupgen::KeybagOptions options;
    options.password = "wipe me";
    options.secondStage = true;
    ASSERT_TRUE(backupgen::WriteEncryptedBackup(backup, plan, options));
    EXPECT_EQ(RunRavelbox("wipe sms " + Quote(backup) + " --registry " + registry).exitCode, 2) << "not decrypted yet";
    // The second argument is put in front of the command as an environment setting. The password
    // contains a space, hence the inner quotes.
    ASSERT_EQ(RunRavelbox("decrypt " + Quote(backup), "RAVELBOX_PASSWORD='wipe me'").exitCode, 0);
    // Taken after decrypt, so whatever decrypt itself writes is not held against the delete that
    // follows.
    const auto before = testsupport::Snapshot(backup);
    // The decrypted copy's index serves the registry: sms.db and the picture are found through it.
    CommandRun run = RunRavelbox("delete sms " + Quote(backup) + " --registry " + registry + " --select 2");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, std::string("sms delete: done (code 50)\n0\t") + kSmsId +
                           "\tHomeDomain\tSMS/sms.db\n1\tac552a8caba4ccaf4d83100f4ccb060834384644\tMediaDomain\tIMG_0001.JPG\n");
    // The marked message was put in chat 2, and its text must be gone from the copy's bytes too.
    EXPECT_EQ(testsupport::ReadText(dir.File("registry/work/") + kSmsId).find(kMarker), std::string::npos);
    EXPECT_EQ(testsupport::Snapshot(backup), before);
}

// Reads the index from a listing and passes it to delete, once for a conversation and once for an
// attachment. The indexes start at 0, so three conversations are numbered 0 to 2.
TEST(WipeCommandTest, DeleteSmsTakesConversationsOrAttachmentsByTheirListedIndex) {
    testsupport::TempDir dir;
    const std::string backup = dir.File("backup"), registry = Quote(dir.File("registry"));
    ASSERT_TRUE(backupgen::WriteSmsBackup(backup, Plan(10)));
    const auto before = testsupport::Snapshot(backup);
    const std::string picture = "ac552a8caba4ccaf4d83100f4ccb060834384644";

    // The listing names the conversation this index stands for.
    CommandRun listed = RunRavelbox("sms " + Quote(backup));
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    // Matching the neighbouring line as well pins index 2 as the last conversation and the total
    // as 3. If the sample's order changed, the test would stop here and not delete the wrong one.
    ASSERT_NE(listed.out.find("\n2  +8613800000001  iMessage  4 messages\n3 conversations"), std::string::npos)
        << listed.out;
    CommandRun deleted = RunRavelbox("delete sms " + Quote(backup) + " --registry " + registry + " --select 2 --json");
    ASSERT_EQ(deleted.exitCode, 0) << deleted.err;
    // The database comes first with execute_type 0 and no parent. The conversation's picture
    // follows with execute_type 1 and the database's id as its parent.
    EXPECT_EQ(deleted.out,
              std::string("{\"category\": \"sms\", \"action\": \"delete\", \"code\": 50, \"ok\": true, \"entries\": "
                          "[{\"file_id\": \"") +
                  kSmsId +
                  "\", \"execute_type\": 0, \"domain\": \"HomeDomain\", \"full_name\": \"SMS/sms.db\", \"parent\": "
                  "\"\", \"note\": \"No note\"}, {\"file_id\": \"" +
                  picture + "\", \"execute_type\": 1, \"domain\": \"MediaDomain\", \"full_name\": \"IMG_0001.JPG\", "
                  "\"parent\": \"" + kSmsId + "\", \"note\": \"No note\"}]}\n");
    // One of the three conversations was deleted, so two chat rows are left in the copy.
    EXPECT_EQ(Count(dir.File("registry/work/") + kSmsId, "SELECT count(*) FROM chat"), 2);

    const std::string guid = "at_0_3C1D2E4F-5A6B-4C7D-8E9F-0A1B2C3D4E5F";
    CommandRun attachments = RunRavelbox("delete sms " + Quote(backup) + " --registry " + registry + " --list-attachments");
    ASSERT_EQ(attachments.exitCode, 0) << attachments.err;
    // The picture is listed although the previous run deleted its conversation from the copy, so
    // the listing starts again from the backup. The third field, 4, matches the message row that
    // must be gone after the attachment is deleted.
    EXPECT_EQ(attachments.out, "0  " + guid + "  4  ~/Library/SMS/Attachments/5f/15/" + guid + "/IMG_0001.JPG  1 file\n");
    CommandRun one = RunRavelbox("delete sms " + Quote(backup) + " --registry " + registry + " --attachments 0");
    ASSERT_EQ(one.exitCode, 0) << one.err;
    EXPECT_EQ(one.out, std::string("sms delete: done (code 50)\n0\t") + kSmsId + "\tHomeDomain\tSMS/sms.db\n1\t" +
                           picture + "\tMediaDomain\tIMG_0001.JPG\n");
    // Deleting the attachment takes its message with it. Since a failed query gives -1, a 0 here
    // really means that the row is absent.
    EXPECT_EQ(Count(dir.File("registry/work/") + kSmsId, "SELECT count(*) FROM message WHERE ROWID=4"), 0);

    // Two indexes past the end, both kinds of selection at once, and no selection at all. The last
    // matters most: leaving out the choice must not be read as choosing everything.
    for (const char* bad : {" --attachments 5", " --select 9", " --select 1 --attachments 0", ""}) {
        CommandRun refused = RunRavelbox("delete sms " + Quote(backup) + " --registry " + registry + bad);
        EXPECT_EQ(refused.exitCode, 2) << bad;
        EXPECT_TRUE(refused.out.empty()) << bad;
    }
    EXPECT_EQ(testsupport::Snapshot(backup), before);
}

// ---- Contacts ----

constexpr const char* kBookId = "31bb7ba8914766d4ba40d6dfb6113c8b614be442";
// Differs from the message marker, and like it must not occur elsewhere in the database, because
// the copy's raw bytes are searched for it.
constexpr const char* kContactsMarker = "WIPE-MARKER-c3a91f60";

// The sample address book plus one deleted person, row 40. The wipe test adds row 50 on top, so
// the two ids must stay apart.
backupgen::ContactsBackupPlan ContactsPlan(int major) {
    backupgen::ContactsBackupPlan plan = backupgen::SampleContactsBackup(major);
    plan.withImages = false;  // the contacts listing test alone writes the program's photo files
    backupgen::AbPerson marked;
    marked.rowId = 40;
    marked.first = kContactsMarker;
    marked.deleted = true;
    plan.book.people.push_back(marked);
    return plan;
}

// The contacts counterpart of the message wipe: two runs into one registry, text and then JSON,
// over both layouts. The wipe has to drop the deleted person's remains and keep a person who
// exists only in the log.
TEST(WipeCommandTest, WipeContactsChangesOnlyTheWorkingCopyAndPrintsTheRegistry) {
    for (int major : {11, 9}) {
        SCOPED_TRACE(major);
        testsupport::TempDir dir;
        const std::string backup = dir.File("backup"), registry = dir.File("registry");
        backupgen::ContactsBackupPlan plan = ContactsPlan(major);
        if (major >= 10) {
            // A person only in the log the index lists beside the book: the copy keeps it.
            backupgen::AbPerson fresh;
            fresh.rowId = 50;
            fresh.first = "Fresh";
            fresh.onlyInLog = true;
            plan.book.people.push_back(fresh);
        }
        std::string error;
        ASSERT_TRUE(backupgen::WriteContactsBackup(backup, plan, &error)) << error;
        const auto before = testsupport::Snapshot(backup);

        CommandRun text = RunRavelbox("wipe contacts " + Quote(backup) + " --registry " + Quote(registry));
        ASSERT_EQ(text.exitCode, 0) << text.err;
        EXPECT_EQ(text.out, std::string("contacts wipe: done (code 44)\n0\t") + kBookId +
                                "\tHomeDomain\tAddressBook.sqlitedb\n");
        const std::string copy = registry + "/work/" + kBookId;
        EXPECT_EQ(testsupport::ReadText(copy).find(kContactsMarker), std::string::npos);
        EXPECT_FALSE(Exists(copy + "-wal"));  // checked before a reader of ours opens the copy
        // Three people remain after the wipe, and the one from the log makes four on the newer
        // layout; the marked person is in neither number.
        EXPECT_EQ(Count(copy, "SELECT count(*) FROM ABPerson"), major >= 10 ? 4 : 3);

        CommandRun json = RunRavelbox("wipe contacts " + Quote(backup) + " --registry " + Quote(registry) + " --json");
        ASSERT_EQ(json.exitCode, 0) << json.err;
        EXPECT_EQ(json.out, std::string("{\"category\": \"contacts\", \"action\": \"wipe\", \"code\": 44, \"ok\": true, "
                                        "\"entries\": [{\"file_id\": \"") +
                                kBookId +
                                "\", \"execute_type\": 0, \"domain\": \"HomeDomain\", \"full_name\": "
                                "\"AddressBook.sqlitedb\", \"parent\": \"\", \"note\": \"No note\"}]}\n");
        EXPECT_EQ(testsupport::Snapshot(backup), before);
        // The folder 31 is the first two characters of the book's id. The marker must still be in
        // the backup's own file, which also proves that it was there for the wipe to remove.
        EXPECT_NE(testsupport::ReadText(backup + (major >= 10 ? "/31/" : "/") + kBookId).find(kContactsMarker),
                  std::string::npos);
    }
}

TEST(WipeCommandTest, WipeContactsOfABackupWithoutAnAddressBookIsOneErrorLineAndNoCopy) {
    testsupport::TempDir dir;
    const std::string backup = dir.File("backup");
    ASSERT_TRUE(backupgen::WriteContactsBackup(backup, ContactsPlan(11)));
    // Takes away the stored file alone and leaves the backup's index as it was written. The
    // command therefore has to cope with a file that is missing on disk, and the snapshot is taken
    // after this step.
    std::remove((backup + "/31/" + kBookId).c_str());
    const auto before = testsupport::Snapshot(backup);
    CommandRun run = RunRavelbox("wipe contacts " + Quote(backup) + " --registry " + Quote(dir.File("r")));
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.out.empty()) << run.out;
    EXPECT_EQ(testsupport::HostErrorLines(run.err), 1) << run.err;
    // A failed wipe must not leave a file in the work folder that could pass for a finished copy.
    EXPECT_FALSE(Exists(dir.File("r/work/") + kBookId));
    EXPECT_EQ(testsupport::Snapshot(backup), before);
    // Contacts have no delete of selected records.
    EXPECT_EQ(RunRavelbox("delete contacts " + Quote(backup) + " --registry " + Quote(dir.File("r")) + " --select 0")
                  .exitCode,
              2);
}

}  // namespace
