// `ravelbox notes`, `wipe notes` and `delete notes` end to end on generated backups of every notes
// database and index layout; the backup stays byte for byte as it was after each.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "backupgen/Notes.h"
#include "support/HostRun.h"
#include "support/TestSupport.h"

namespace {

using testsupport::CommandRun;
using testsupport::Quote;
using testsupport::RunRavelbox;

// A failed ASSERT returns from this helper only, so the calling test goes on and fails at its own
// checks.
void WriteSample(const std::string& folder, const std::string& version) {
    std::vector<backupgen::BackupFile> files;
    std::string error;
    ASSERT_TRUE(backupgen::SampleNoteFiles(version, files, &error)) << error;
    ASSERT_TRUE(backupgen::WriteBackupForVersion(folder, version, files));
}

// Counts newline characters, so a last line without one would not be counted.
size_t Lines(const std::string& text) {
    size_t lines = 0;
    for (char c : text) lines += c == '\n';
    return lines;
}

// Each version stands for another set of notes databases. The full text listing is compared, so
// order, dates, marks and the closing count are all fixed here; the JSON run is checked for its
// number of records.
TEST(NotesCommandTest, ListsLiveAndRestoredNotesOfEveryGeneration) {
    struct Case {
        const char* version;
        std::string text;
    };
    // Live notes come first and restored ones after them, each group newest first and an undated
    // note last, with the index running on across both groups. A note marked for deletion is still
    // live: for 9.3.5 "Bin" is among the six notes but not among the two restored.
    const Case cases[] = {
        {"8.4.1",
         "0  2013-09-04T15:11:40Z  Plans\n"
         "1  2013-09-04T15:08:20Z  Shopping\n"
         "2  2013-09-04T15:15:00Z  Old idea notes-deleted-marker (restored)\n"
         "3 notes (1 restored)\n"},
        {"9.3.5",
         "0  2016-03-18T13:35:00Z  Trip\n"
         "1  2016-03-18T13:30:00Z  Bin notes-marked-marker (marked for deletion)\n"
         "2  2013-09-04T15:11:40Z  Plans\n"
         "3  2013-09-04T15:08:20Z  Shopping\n"
         "4  2015-11-23T19:35:00Z  Deleted notes-deleted-marker (restored)\n"
         "5  2013-09-04T15:15:00Z  Old idea notes-deleted-marker (restored)\n"
         "6 notes (2 restored)\n"},
        {"17.1",
         "0  2018-09-30T12:21:40Z  Bin notes-marked-marker (marked for deletion)\n"
         "1  2018-09-30T12:05:00Z  Link\n"
         "2  2018-09-30T11:48:20Z  Groceries\n"
         "3  2018-06-06T18:01:40Z  Deleted notes-deleted-marker (restored)\n"
         "4  unknown  orphan body notes-deleted-marker (restored)\n"
         "5 notes (2 restored)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        testsupport::TempDir dir;
        const std::string folder = dir.File("backup");
        WriteSample(folder, c.version);
        // Taken before the first command, so that the comparison at the end covers both the text
        // and the JSON run.
        const auto before = testsupport::Snapshot(folder);
        const CommandRun text = RunRavelbox("notes " + Quote(folder));
        EXPECT_EQ(text.exitCode, 0) << text.err;
        EXPECT_EQ(text.out, c.text);
        const CommandRun json = RunRavelbox("notes " + Quote(folder) + " --json");
        EXPECT_EQ(json.exitCode, 0) << json.err;
        // JSON has one line per note and no closing count. For 9.3.5 that is seven lines of text
        // against six of JSON.
        EXPECT_EQ(Lines(json.out), Lines(c.text) - 1);
        EXPECT_EQ(testsupport::Snapshot(folder), before);
    }
}

TEST(NotesCommandTest, JsonHoldsTheFieldsAndAttachments) {
    testsupport::TempDir dir;
    const std::string folder = dir.File("backup");
    WriteSample(folder, "17.1");
    const CommandRun json = RunRavelbox("notes " + Quote(folder) + " --json");
    ASSERT_EQ(json.exitCode, 0) << json.err;
    // The note dated only by ZCREATIONDATE3, its table in the text, its picture with both paths.
    EXPECT_NE(json.out.find("{\"index\": 2, \"title\": \"Groceries\", \"body\": \"Groceries\\u000aeggs eggs | 6 and "
                            "\xEF\xBF\xBC\", \"author\": \"\", \"created\": 560000000, \"created_utc\": "
                            "\"2018-09-30T11:33:20Z\", \"modified\": 560000900, \"modified_utc\": \"2018-09-30T11:48:20Z\", "
                            "\"primary_key\": 10, \"marked_for_deletion\": false, \"deleted\": false, \"attachments\": "
                            "[{\"identifier\": \"" + backupgen::kSamplePictureId + "\", \"kind\": 0, \"file_path\": \"" +
                            folder + "/"),
              std::string::npos)
        << json.out;
    // Only the start of the path is compared: it must lead into the backup folder that was given.
    EXPECT_NE(json.out.find("\"preview_path\": \"" + folder + "/"), std::string::npos);
    // A restored body without dates: null, never 2001-01-01.
    EXPECT_NE(json.out.find("\"created\": 0, \"created_utc\": null, \"modified\": 0, \"modified_utc\": null, "
                            "\"primary_key\": 0, \"marked_for_deletion\": true, \"deleted\": true"),
              std::string::npos)
        << json.out;
}

// The exit code tells the two situations apart: a listing gives 1 when the backup has no notes
// database and 2 when there is one that cannot be read. In both, standard output stays empty, so a
// consumer of the JSON sees no half record.
TEST(NotesCommandTest, AMissingOrUnreadableNotesDatabase) {
    testsupport::TempDir dir;
    const std::string folder = dir.File("backup");
    ASSERT_TRUE(backupgen::WriteBackupForVersion(folder, "10.3.1", {}));
    CommandRun run = RunRavelbox("notes " + Quote(folder));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("ravelbox: no notes database in this backup"), std::string::npos) << run.err;
    // Wiping needs a database to copy into the working folder first, so its absence is an error
    // with code 2 here, where the listing answers 1.
    run = RunRavelbox("wipe notes " + Quote(folder) + " --registry " + Quote(dir.File("work")));
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("no notes database to copy"), std::string::npos) << run.err;

    // The folder is built anew under the same name, so nothing of the empty backup mixes with the
    // sample.
    std::filesystem::remove_all(folder);
    WriteSample(folder, "10.3.1");
    // Backups of this version keep a file in a subfolder named after the first two characters of
    // its id, here 4f.
    const std::string store = folder + "/4f/4f98687d8ab0d6d1a371110e6b7300f6e465bef2";
    // The file stays in place with a plausible size, but its first bytes are no SQLite header, so
    // it is found and then fails to read.
    testsupport::WriteText(store, std::string(8192, 'x'));
    // Taken after the damage, since the command has to leave even an unreadable database as it
    // found it.
    const auto before = testsupport::Snapshot(folder);
    run = RunRavelbox("notes " + Quote(folder) + " --json");
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(testsupport::HostErrorLines(run.err), 1) << run.err;
    EXPECT_NE(run.err.find("ravelbox: the notes cannot be read: NoteStore.sqlite"), std::string::npos) << run.err;
    EXPECT_EQ(testsupport::Snapshot(folder), before);
}

// The output of an ordinary read is the measure for a second read by a user who has no write
// permission anywhere in the backup. SQLite may want to create journal or shared memory files
// beside a database, which would fail or leave traces here.
TEST(NotesCommandTest, AReadNeedsNoWriteAndReadersAtOnceAgree) {
    testsupport::TempDir dir;
    const std::string folder = dir.File("backup");
    WriteSample(folder, "9.3.5");
    const CommandRun first = RunRavelbox("notes " + Quote(folder) + " --json");
    ASSERT_EQ(first.exitCode, 0);
    // Changing the user id needs root, and setpriv does the change. The skip returns from the
    // test, so the read above is checked on every machine.
    if (geteuid() != 0 || std::system("command -v setpriv >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs root and setpriv to read as a user who cannot write";
    namespace fs = std::filesystem;
    std::error_code ec;
    // The other user must be able to pass through each folder above the backup, so read and search
    // permission is added from the backup folder upwards, stopping before the root.
    for (fs::path p = folder; !p.empty() && p != p.root_path(); p = p.parent_path())
        fs::permissions(p, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add, ec);
    const auto remove = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    // The folder itself is not part of what the recursive iterator visits, so it is changed
    // separately.
    fs::permissions(folder, remove, fs::perm_options::remove, ec);
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        fs::permissions(it->path(), remove, fs::perm_options::remove, ec);
    // Taken after the permissions were changed, so that only the effect of the read itself is
    // compared.
    const auto before = testsupport::Snapshot(folder);
    // User and group become 65534 and the supplementary groups are dropped, so no membership of
    // root's can grant access by another way.
    const CommandRun other =
        RunRavelbox("notes " + Quote(folder) + " --json", "setpriv --reuid=65534 --regid=65534 --clear-groups");
    EXPECT_EQ(other.exitCode, 0) << other.err;
    EXPECT_EQ(other.out, first.out);
    EXPECT_EQ(testsupport::Snapshot(folder), before);
    // The owner's write permission is given back before the temporary folder goes out of scope;
    // entries of a folder without it cannot be removed by an ordinary owner.
    fs::permissions(folder, fs::perms::owner_write, fs::perm_options::add, ec);
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, ec);
}

// The commands run one after another against the same registry folder, and one snapshot from
// before the first of them is compared after the last, so a write to the backup by any of them
// would show.
TEST(NotesCommandTest, WipeAndDeleteChangeOnlyTheWorkingCopies) {
    testsupport::TempDir dir;
    const std::string folder = dir.File("backup"), work = dir.File("work");
    WriteSample(folder, "10.3.1");
    const auto before = testsupport::Snapshot(folder);
    const std::string registry = " --registry " + Quote(work);
    // The working copy lies flat under "work", without the two-character subfolder the backup
    // uses.
    const std::string store = work + "/work/4f98687d8ab0d6d1a371110e6b7300f6e465bef2";

    CommandRun run = RunRavelbox("wipe notes " + Quote(folder) + registry + " --json");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("\"code\": 46, \"ok\": true"), std::string::npos) << run.out;
    // The text of the note marked for deletion must be gone from the bytes of the copy, which a
    // look at the remaining rows alone would not prove.
    EXPECT_FALSE(backupgen::FileHoldsMarker(store, backupgen::kSampleMarkedMarker));

    // Attachments have a numbering of their own. Number 0 belongs to note 2 of the notes listing,
    // while number 1 is a preview tied to no note, which the JSON form shows as a null note.
    run = RunRavelbox("delete notes " + Quote(folder) + registry + " --list-attachments");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "0  note 2  " + backupgen::kSamplePictureId + "  kind 0\n1  preview  " +
                           backupgen::kSamplePreviewId + "/Preview.png  kind 8\n");
    run = RunRavelbox("delete notes " + Quote(folder) + registry + " --list-attachments --json");
    EXPECT_NE(run.out.find("{\"index\": 1, \"note\": null, \"identifier\": \"" + backupgen::kSamplePreviewId),
              std::string::npos)
        << run.out;

    // The value is an index from the attachment listing, not a note's: 1 is the preview.
    run = RunRavelbox("delete notes " + Quote(folder) + registry + " --attachments 1");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("notes delete: done (code 46)"), std::string::npos) << run.out;
    // The message still counts two attachments although one was erased just before, so an earlier
    // run does not shift the numbers the user picks from.
    run = RunRavelbox("delete notes " + Quote(folder) + registry + " --attachments 7");
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("ravelbox: no attachment 7 (2 listed)"), std::string::npos) << run.err;

    // --select takes indexes of the notes listing, unlike --attachments above.
    run = RunRavelbox("delete notes " + Quote(folder) + registry + " --select 2");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("notes delete: done (code 46)"), std::string::npos) << run.out;
    run = RunRavelbox("delete notes " + Quote(folder) + registry + " --select 9");
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(testsupport::Snapshot(folder), before);
}

}  // namespace
