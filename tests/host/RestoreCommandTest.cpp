// `ravelbox restore` end to end on generated backups: SMS written into another backup (text and
// JSON), the WhatsApp layout the destination's Info.plist asks for, refusals with one error line, and
// a run that fails with the destination left as it was, and a merge that keeps both sides' chats.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "backupgen/BackupGen.h"
#include "backupgen/ChatMerge.h"
#include "backupgen/Mbdb.h"
#include "backupgen/SmsDb.h"
#include "backupgen/WriteBack.h"
#include "support/HostRun.h"
#include "support/RestoreCheck.h"
#include "support/TestSupport.h"

using testsupport::Quote;
using testsupport::RunRavelbox;

namespace {

// The content can be any text where a test only checks which files are copied; a real database is
// needed only when messages are read or counted.
backupgen::BackupFile Item(const std::string& domain, const std::string& path, const std::string& content) {
    backupgen::BackupFile f;
    f.domain = domain;
    f.relativePath = path;
    f.content = content;
    return f;
}

// Only for destinations made by Write, which use the subfolder layout: an id starting with "ab" is
// at folder/ab/ab... .
std::string FileOf(const std::string& folder, const std::string& domain, const std::string& path) {
    const std::string id = backupgen::FileId(domain, path);
    return folder + "/" + id.substr(0, 2) + "/" + id;
}

// The last two arguments only set the device's fields in the plan, so a test can describe an
// encrypted backup or one with a given WhatsApp version while still choosing the files itself.
bool Write(const std::string& folder, const std::vector<backupgen::BackupFile>& files, bool encrypted = false,
           const std::string& whatsAppVersion = "") {
    backupgen::BackupPlan plan;
    plan.files = files;
    plan.device.encrypted = encrypted;
    plan.device.whatsAppVersion = whatsAppVersion;
    return backupgen::WriteBackup(folder, plan);
}

// Three runs on the same pair: the first copies sms.db into a backup that lacks it, the second and
// third find it there and replace it. Their order therefore decides the expected counts.
TEST(RestoreCommandTest, WritesSmsIntoAnotherBackupThatLoadsIt) {
    testsupport::TempDir dir;
    const std::string source = dir.File("source");
    const std::string destination = dir.File("dest");
    std::string error;
    ASSERT_TRUE(backupgen::WriteSmsBackup(source, backupgen::SampleSmsBackup(10), &error)) << error;
    ASSERT_TRUE(Write(destination, backupgen::SampleFiles()));
    const auto sourceBefore = testsupport::Snapshot(source);

    const auto run = RunRavelbox("restore " + Quote(source) + " " + Quote(destination) + " --kinds sms");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The whole of stdout is compared, which also shows that the progress lines checked next stay
    // on stderr.
    EXPECT_EQ(run.out, "restore: done (0)\nsms: 1 copied, 0 replaced, 0 merged\n");
    EXPECT_NE(run.err.find("writing back 100/100"), std::string::npos);
    // Steps of 5 from 0 to 100 are 21 lines, which leaves room for one more.
    EXPECT_LE(std::count(run.err.begin(), run.err.end(), '\n'), 22) << run.err;  // every 5 percent at the most
    EXPECT_EQ(testsupport::Snapshot(source), sourceBefore);
    // The check returns a list of problems, so an empty vector is a pass.
    EXPECT_EQ(testsupport::CheckManifestDbBackup(destination, {{"HomeDomain", "Library/SMS/sms.db"}}),
              std::vector<std::string>{});
    // Reading both backups with the sms command shows that the destination's own index leads to
    // the restored database, which comparing file bytes would not.
    const auto fromSource = RunRavelbox("sms " + Quote(source) + " --json");
    const auto fromDestination = RunRavelbox("sms " + Quote(destination) + " --json");
    EXPECT_EQ(fromDestination.exitCode, 0);
    // Without this, two empty outputs would count as equal.
    EXPECT_FALSE(fromDestination.out.empty());
    EXPECT_EQ(fromDestination.out, fromSource.out);

    // Again, as a program reads it: every file is there already, so sms.db is replaced.
    const auto json = RunRavelbox("restore " + Quote(source) + " " + Quote(destination) + " --kinds 8 --json");
    EXPECT_EQ(json.exitCode, 0);
    // The kind was given as the number 8 and comes back by its name, sms. The counts are 8 before
    // and 8 after because the same database is put over its own copy. The paths are inserted
    // without JSON escaping, so the temporary folder's name must not need any.
    EXPECT_EQ(json.out, "{\"source\": \"" + source + "\", \"destination\": \"" + destination +
                            "\", \"kinds\": [\"sms\"], \"result\": 0, \"meaning\": \"done\", \"files\": [{\"kind\": "
                            "\"sms\", \"copied\": 0, \"replaced\": 1, \"merged\": 0}], \"databases\": [{\"name\": "
                            "\"sms.db\", \"action\": \"replaced\", \"records\": \"messages\", \"before\": 8, \"after\": 8}]}\n");
    const auto text = RunRavelbox("restore " + Quote(source) + " " + Quote(destination) + " --kinds sms");
    // The last line appears because a database was there before; the first run, which only copied,
    // printed two lines.
    EXPECT_EQ(text.out, "restore: done (0)\nsms: 0 copied, 1 replaced, 0 merged\nreplaced sms.db: 8 messages -> 8 messages\n");
}

TEST(RestoreCommandTest, WhatsAppFilesTakeTheLayoutOfTheDestinationsVersion) {
    testsupport::TempDir dir;
    const std::string source = dir.File("source");
    ASSERT_TRUE(Write(source, backupgen::WhatsAppGroupLayout()));
    const std::string& app = backupgen::kWhatsAppAppDomain;
    const std::string& group = backupgen::kWhatsAppSharedDomain;
    const std::string thumb = "Message/Profile/15550100199.thumb";
    // Info.plist names the version; without it, the group's "Message" folder says the newer layout.
    for (const std::string version : {"2.9.1", ""}) {
        // The version is part of the name, so the two rounds use separate destinations:
        // "dest2.9.1" and "dest".
        const std::string destination = dir.File("dest" + version);
        // The group's Message folder is there in both rounds. With "2.9.1" it points to the newer
        // layout while Info.plist names an older version, so that round also shows that the
        // version wins over the folder.
        ASSERT_TRUE(Write(destination, {Item(app, "Library/Preferences/net.whatsapp.WhatsApp.plist", "p"),
                                        Item(group, "Message/x.sqlite", "s")},
                          false, version));
        const auto run = RunRavelbox("restore " + Quote(source) + " " + Quote(destination) + " --kinds whatsapp");
        ASSERT_EQ(run.exitCode, 0) << version << run.err;
        // The only version in the list is an old one, so a name that is not empty means the older
        // layout.
        const bool older = !version.empty();
        // Each round checks both places: the thumbnail must be in the expected one and absent from
        // the other, so writing it twice would fail.
        EXPECT_EQ(std::filesystem::exists(FileOf(destination, app, "Library/Profile/15550100199.thumb")), older) << version;
        EXPECT_EQ(std::filesystem::exists(FileOf(destination, group, thumb)), !older) << version;
        EXPECT_EQ(testsupport::CheckManifestDbBackup(destination), std::vector<std::string>{}) << version;
    }
}

TEST(RestoreCommandTest, AnIos9SourceOfAnotherKindSelectsByItsHashCache) {
    testsupport::TempDir dir;
    const std::string source = dir.File("source9");
    const std::string destination = dir.File("dest");
    const std::string cache = dir.File("cache.bin");
    backupgen::BackupPlan plan;
    plan.device.productVersion = "9.3.5";
    // The order matters: files[1], the notes, is the one put in the hash cache below.
    plan.files = {Item("HomeDomain", "Library/SMS/sms.db", "sms"), Item("HomeDomain", "Library/Notes/notes.sqlite", "n")};
    ASSERT_TRUE(backupgen::WriteMbdbBackup(source, plan));
    ASSERT_TRUE(backupgen::WriteHashCache(cache, backupgen::HashCacheOf({plan.files[1]})));
    ASSERT_TRUE(Write(destination, backupgen::SampleFiles()));
    // No cache is named here, so the first run has to fail and the last one adds the option to the
    // same arguments.
    const std::string both = Quote(source) + " " + Quote(destination) + " --kinds sms --source-kind sms";

    const auto missing = RunRavelbox("restore " + both);
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.out, "restore: failed (2010: the source's local hash cache could not be read)\n");
    // An unknown source kind is refused as a bad argument with exit code 2 and a line on stderr.
    // The missing cache above is a failed restore: exit code 1 and the reason on stdout.
    const auto bad = RunRavelbox("restore " + Quote(source) + " " + Quote(destination) + " --kinds sms --source-kind photos");
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_EQ(testsupport::HostErrorLines(bad.err), 1);

    // The cache names only the notes: they are written back, sms.db is not.
    const auto run = RunRavelbox("restore " + both + " --hash-cache " + Quote(cache));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The kinds ask for sms, yet the notes are what arrives: for this source the cache decides
    // what is selected, not the file's name.
    EXPECT_TRUE(std::filesystem::exists(FileOf(destination, "HomeDomain", "Library/Notes/notes.sqlite")));
    EXPECT_FALSE(std::filesystem::exists(FileOf(destination, "HomeDomain", "Library/SMS/sms.db")));
    EXPECT_EQ(testsupport::CheckManifestDbBackup(destination, {{"HomeDomain", "Library/Notes/notes.sqlite"}}),
              std::vector<std::string>{});
}

TEST(RestoreCommandTest, AnEncryptedSourceIsReadFromItsDecryptedCopy) {
    testsupport::TempDir dir;
    const std::string source = dir.File("encrypted");
    const std::string destination = dir.File("dest");
    ASSERT_TRUE(Write(source, {Item("HomeDomain", "Library/SMS/sms.db", "ciphertext")}, true));
    // The decrypted copy is a backup of its own inside the encrypted one, in the folder that
    // decrypt writes to. Both hold the same domain and path, so they share a file id and only the
    // content tells which of them was read.
    ASSERT_TRUE(Write(source + "/zelmora", {Item("HomeDomain", "Library/SMS/sms.db", "plain sms")}));
    ASSERT_TRUE(Write(destination, backupgen::SampleFiles()));
    const auto run = RunRavelbox("restore " + Quote(source) + " " + Quote(destination) + " --kinds sms");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(testsupport::ReadText(FileOf(destination, "HomeDomain", "Library/SMS/sms.db")), "plain sms");
}

// Every case runs against the same four backups, which works only because no refusal may change
// them.
TEST(RestoreCommandTest, RefusesWithOneLineAndChangesNothing) {
    testsupport::TempDir dir;
    const std::string source = dir.File("source");
    const std::string plain = dir.File("plain");
    const std::string encrypted = dir.File("encrypted");
    const std::string noTemplate = dir.File("no-template");
    ASSERT_TRUE(Write(source, {Item("HomeDomain", "Library/SMS/sms.db", "sms")}));
    ASSERT_TRUE(Write(plain, backupgen::SampleFiles()));
    ASSERT_TRUE(Write(encrypted, backupgen::SampleFiles(), true));
    // This file is in the same domain as the sms.db to be added, but its path has no dot. The run
    // still ends with 2004, so an entry in the right domain is not enough to be the template.
    ASSERT_TRUE(Write(noTemplate, {Item("HomeDomain", "Library/SMS/sms", "no dot anywhere")}));
    struct Case { const char* name; std::string arguments; int exitCode; std::string out; };
    // Exit code 1 is a restore that started and failed, with its code and meaning on stdout. Exit
    // code 2 is a refusal of the arguments or the folders, with stdout empty. The encrypted source
    // is refused here because it has no decrypted copy inside, unlike the one in the test above.
    const Case cases[] = {
        {"no template", Quote(source) + " " + Quote(noTemplate) + " --kinds sms", 1,
         "restore: failed (2004: no template entry for a new file's domain)\n"},
        {"nothing selected", Quote(source) + " " + Quote(plain) + " --kinds whatsapp", 1,
         "restore: failed (1010: nothing selected in the source)\n"},
        {"unknown kind", Quote(source) + " " + Quote(plain) + " --kinds sms,photos", 2, ""},
        {"no kinds", Quote(source) + " " + Quote(plain), 2, ""},
        {"encrypted destination", Quote(source) + " " + Quote(encrypted) + " --kinds sms", 2, ""},
        {"encrypted source not decrypted", Quote(encrypted) + " " + Quote(plain) + " --kinds sms", 2, ""},
        {"no such destination", Quote(source) + " " + Quote(dir.File("none")) + " --kinds sms", 2, ""},
    };
    for (const Case& c : cases) {
        // The snapshot covers the parent folder, so it would also show a change to the source or a
        // newly created "none" folder.
        const auto before = testsupport::Snapshot(dir.path());
        const auto run = RunRavelbox("restore " + c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.name << run.err;
        EXPECT_EQ(run.out, c.out) << c.name;
        // Only these cases give their reason on stderr; for exit code 1 it was already compared in
        // the stdout text.
        if (c.exitCode == 2) {
            EXPECT_GE(testsupport::HostErrorLines(run.err), 1) << c.name << run.err;
        }
        EXPECT_EQ(testsupport::Snapshot(dir.path()), before) << c.name;
    }
}

// Source and destination share some conversations and each has its own, so the result shows both
// that nothing is lost and that nothing is doubled.
TEST(RestoreCommandTest, MergeKeepsTheDestinationsOwnConversations) {
    testsupport::TempDir dir;
    const std::string source = dir.File("source");
    const std::string destination = dir.File("dest");
    std::string error;
    ASSERT_TRUE(backupgen::WriteSmsBackup(source, backupgen::SmsMergeSource(10), &error)) << error;
    ASSERT_TRUE(backupgen::WriteSmsBackup(destination, backupgen::SmsMergeDestination(10), &error)) << error;
    const auto sourceBefore = testsupport::Snapshot(source);

    const auto run = RunRavelbox("restore " + Quote(source) + " " + Quote(destination) + " --kinds sms,merge");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // A merged database counts as copied and as merged, but not as replaced. The destination goes
    // from 8 messages to 12, so the merge adds four to those it had.
    EXPECT_EQ(run.out, "restore: done (0)\nsms: 1 copied, 0 replaced, 1 merged\nmerged sms.db: 8 messages -> 12 messages\n");
    EXPECT_EQ(testsupport::Snapshot(source), sourceBefore);
    EXPECT_EQ(testsupport::CheckManifestDbBackup(destination, {{"HomeDomain", "Library/SMS/sms.db"}}),
              std::vector<std::string>{});
    // The group chat only the destination had, the source's own chat, and a shared one once.
    const auto listed = RunRavelbox("sms " + Quote(destination) + " --messages --json");
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    for (const char* text : {"Who brings the ball?", "New number, save it.", "Running late, sorry.", "Lunch tomorrow?"})
        EXPECT_NE(listed.out.find(text), std::string::npos) << text;
    const size_t first = listed.out.find("Are we still on for Saturday?");
    // This must stop the test: if the text were missing, first + 1 would wrap to 0, the second
    // search would find nothing either, and the check for a single occurrence would pass.
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(listed.out.find("Are we still on for Saturday?", first + 1), std::string::npos);
}

}  // namespace
