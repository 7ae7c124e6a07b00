// `ravelbox contacts` end to end on generated backups of both index layouts and on a vCard folder.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "backupgen/AddressBook.h"
#include "support/HostRun.h"
#include "support/TestSupport.h"

namespace {

// Keeps the two streams apart: listings are compared with standard output alone, while error lines
// are picked out of standard error.
struct CommandRun {
    int code = -1;
    std::string out, err;
};

// The arguments travel as one string, so callers put single quotes around each path they pass.
CommandRun Ravelbox(const std::string& arguments, const testsupport::TempDir&) {
    const testsupport::CommandRun run = testsupport::RunRavelbox(arguments);
    return {run.exitCode, run.out, run.err};
}

// The library's own trace lines go to the standard error too; the command's own lines start so.
std::string CommandLines(const std::string& err) {
    // Each match of the prefix is copied up to and including its newline, and the search resumes
    // at that newline, so one line is taken once. From "trace\nravelbox: x\ntrace\n" the result is
    // "ravelbox: x\n". The prefix counts wherever it stands in a line; text before it on that line
    // is left out.
    std::string lines;
    size_t at = 0;
    while ((at = err.find("ravelbox: ", at)) != std::string::npos) {
        size_t end = err.find('\n', at);
        lines += err.substr(at, end - at + 1);
        at = end;
    }
    return lines;
}

TEST(ContactsCommandTest, ListsTheContactsOfGeneratedBackups) {
    // Each major gets a folder of its own, and the trace names the one that failed. What comes
    // back of the deleted person also differs between them, so one check below branches on major.
    for (int major : {9, 10}) {
        SCOPED_TRACE(major);
        testsupport::TempDir dir;
        const std::string folder = dir.File("backup");
        std::string error;
        ASSERT_TRUE(backupgen::WriteContactsBackup(folder, backupgen::SampleContactsBackup(major), &error)) << error;

        CommandRun text = Ravelbox("contacts '" + folder + "'", dir);
        ASSERT_EQ(text.code, 0) << text.err;
        // The live people first, pinned; then the deleted person, as the address book's free space gives it.
        const std::string live =
                  "0  Dr Ann Lee Smith Jr  Acme\n"
                  "    phone mobile +86 138 0000 0000\n"
                  "    email work ann@example.com\n"
                  "    url homepage https://example.com/ann\n"
                  "1  Harbor Books\n"
                  "    phone main +1 555 0100\n"
                  "    phone custom +1 555 0109\n"
                  "2  Sam\n"
                  "    phone iphone +1 555 0101\n"
                  "    email home sam@example.com\n"
                  "    phone other +1 555 0102\n";
        // This has to stop the test on a mismatch: equality shows that the output is at least as
        // long as live, which the substr on the next line needs in order not to throw.
        ASSERT_EQ(text.out.substr(0, live.size()), live);
        const std::string restored = text.out.substr(live.size());
        // A find result of 0 means "starts with". The restored person takes index 3, right after
        // the live 0 to 2.
        EXPECT_EQ(restored.find("3  Old Friend (restored)\n"), 0u) << restored;
        // The same person's number comes back differently: major 10 gives +15550199 under the
        // label other, major 9 keeps the spaces and the label home.
        EXPECT_NE(restored.find(major >= 10 ? "    phone other +15550199\n" : "    phone home +1 555 0199\n"),
                  std::string::npos)
            << restored;
        EXPECT_NE(restored.find("old.friend@example.com\n"), std::string::npos) << restored;
        // A restored title has a space between name and mark, as in "4  Sam (restored)", while a
        // live title ends with the name. So this catches a live contact that is brought back a
        // second time as deleted.
        EXPECT_EQ(restored.find(" Sam "), std::string::npos) << restored;
        // The summary counts what was listed.
        size_t marks = 0;
        // Stepping one past each match keeps find from returning it again. The summary itself is
        // not counted, since it has a number between the bracket and the word.
        for (size_t at = 0; (at = restored.find("(restored)\n", at)) != std::string::npos; ++at) ++marks;
        // Three live contacts plus the marks: one mark gives "4 contacts (1 restored)". How many
        // are restored is left open; only the agreement of listing and summary is checked.
        const std::string summary = std::to_string(3 + marks) + " contacts (" + std::to_string(marks) + " restored)\n";
        EXPECT_EQ(restored.substr(restored.size() - summary.size()), summary) << restored;

        const std::string photos = dir.File("photos");
        // Here --json stands before the folder and --photos after it, so both positions of an
        // option are exercised.
        CommandRun json = Ravelbox("contacts --json '" + folder + "' --photos '" + photos + "'", dir);
        ASSERT_EQ(json.code, 0);
        // One object per line. The index is the place in the list, while row_id comes from the
        // address book and also names the photo file, hence 12.jpg. Missing texts are empty
        // strings but a missing image is null. The first field carries the title too ("Dr Ann"),
        // and last repeats the middle name and adds the suffix ("Lee Smith Jr"). A contact that is
        // only an organization has that name in first as well.
        const std::string liveJson =
                  "{\"index\": 0, \"row_id\": 12, \"name\": \"Dr Ann Lee Smith Jr\", \"first\": \"Dr Ann\", \"middle\": \"Lee\", \"last\": \"Lee Smith Jr\", "
                  "\"organization\": \"Acme\", \"department\": \"Research\", \"display_name\": \"Annie\", "
                  "\"job_title\": \"Chemist\", \"image\": \"" + photos + "/12.jpg\", \"deleted\": false, \"values\": ["
                  "{\"kind\": \"phone\", \"label\": \"mobile\", \"value\": \"+86 138 0000 0000\"}, "
                  "{\"kind\": \"email\", \"label\": \"work\", \"value\": \"ann@example.com\"}, "
                  "{\"kind\": \"url\", \"label\": \"homepage\", \"value\": \"https://example.com/ann\"}]}\n"
                  "{\"index\": 1, \"row_id\": 13, \"name\": \"Harbor Books\", \"first\": \"Harbor Books\", \"middle\": \"\", \"last\": \"\", "
                  "\"organization\": \"Harbor Books\", \"department\": \"\", \"display_name\": \"\", \"job_title\": \"\", "
                  "\"image\": null, \"deleted\": false, \"values\": ["
                  "{\"kind\": \"phone\", \"label\": \"main\", \"value\": \"+1 555 0100\"}, "
                  "{\"kind\": \"phone\", \"label\": \"custom\", \"value\": \"+1 555 0109\"}]}\n"
                  "{\"index\": 2, \"row_id\": 14, \"name\": \"Sam\", \"first\": \"Sam\", \"middle\": \"\", \"last\": \"\", "
                  "\"organization\": \"\", \"department\": \"\", \"display_name\": \"\", \"job_title\": \"\", "
                  "\"image\": null, \"deleted\": false, \"values\": ["
                  "{\"kind\": \"phone\", \"label\": \"iphone\", \"value\": \"+1 555 0101\"}, "
                  "{\"kind\": \"email\", \"label\": \"home\", \"value\": \"sam@example.com\"}, "
                  "{\"kind\": \"phone\", \"label\": \"other\", \"value\": \"+1 555 0102\"}]}\n";
        ASSERT_EQ(json.out.substr(0, liveJson.size()), liveJson);
        const std::string restoredJson = json.out.substr(liveJson.size());
        EXPECT_EQ(restoredJson.find("{\"index\": 3, "), 0u) << restoredJson;
        EXPECT_NE(restoredJson.find("\"first\": \"Old\", \"middle\": \"\", \"last\": \"Friend\""), std::string::npos);
        // Every line after the live ones has to be marked as deleted, so not one of them may carry
        // the value false.
        EXPECT_EQ(restoredJson.find("\"deleted\": false"), std::string::npos) << restoredJson;
        EXPECT_EQ(testsupport::ReadText(photos + "/12.jpg"), backupgen::SampleContactsBackup(major).book.people[0].photo);
        // The text form names the photo under its contact; without --photos there is none.
        CommandRun withPhotos = Ravelbox("contacts '" + folder + "' --photos '" + photos + "'", dir);
        ASSERT_EQ(withPhotos.code, 0) << withPhotos.err;
        // The expected piece runs on into the next contact, which pins the photo line as the last
        // one under contact 0.
        EXPECT_NE(withPhotos.out.find("    url homepage https://example.com/ann\n    photo " + photos + "/12.jpg\n1  Harbor"),
                  std::string::npos)
            << withPhotos.out;
        EXPECT_EQ(text.out.find("    photo "), std::string::npos) << text.out;
    }
}

TEST(ContactsCommandTest, AProtocolBackupTakesThePlaceOfTheAddressBook) {
    testsupport::TempDir dir;
    const std::string folder = dir.File("backup");
    // The address book is complete and readable, so its contacts would show up in the output if
    // the folder of cards were merely added to it.
    ASSERT_TRUE(backupgen::WriteContactsBackup(folder, backupgen::SampleContactsBackup(10)));
    std::filesystem::create_directories(dir.File("cards"));
    // N holds the family name before the given name, so "Wu;Mei" is listed as "Mei Wu". Of ORG
    // only the first part is shown, and TYPE=CELL becomes the label mobile.
    testsupport::WriteText(dir.File("cards/mei.vcf"),
                           "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Wu;Mei;;;\r\nORG:Tea House;Kitchen\r\n"
                           "TEL;TYPE=CELL:+86 139 0000 0000\r\nEND:VCARD\r\n");
    CommandRun run = Ravelbox("contacts '" + folder + "' --protocol-backup '" + dir.File("cards") + "'", dir);
    ASSERT_EQ(run.code, 0);
    // The whole output is compared, which also pins the singular "1 contact" in the summary.
    EXPECT_EQ(run.out,
              "0  Mei Wu  Tea House\n"
              "    phone mobile +86 139 0000 0000\n"
              "1 contact (0 restored)\n");
}

TEST(ContactsCommandTest, ADamagedAddressBookIsOneErrorLine) {
    testsupport::TempDir dir;
    const std::string folder = dir.File("backup");
    backupgen::ContactsBackupPlan plan = backupgen::SampleContactsBackup(10);
    plan.withImages = false;  // the listing test alone writes the program's photo files
    ASSERT_TRUE(backupgen::WriteContactsBackup(folder, plan));
    const std::string id = backupgen::FileId(backupgen::kAddressBookDomain, backupgen::kAddressBookRelativePath);
    // This layout stores a file in a subfolder named after the first two characters of its id, so
    // the write replaces the address book in place. The new content is not empty but lacks the
    // header that a SQLite file starts with.
    testsupport::WriteText(folder + "/" + id.substr(0, 2) + "/" + id, std::string(4096, 'x'));
    CommandRun run = Ravelbox("contacts --json '" + folder + "'", dir);
    // Unreadable data gives exit code 2, a backup with nothing to list gives 1. Standard output
    // stays empty even with --json, so a reader of it gets no partial listing.
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(CommandLines(run.err),
              "ravelbox: the address book cannot be read: AddressBook.sqlitedb is not a SQLite database\n");

    // A backup without an address book has nothing to list: one line and exit 1.
    std::filesystem::remove(folder + "/" + id.substr(0, 2) + "/" + id);
    CommandRun empty = Ravelbox("contacts '" + folder + "'", dir);
    EXPECT_EQ(empty.code, 1);
    EXPECT_EQ(empty.out, "");
    EXPECT_EQ(CommandLines(empty.err), "ravelbox: no address book in this backup\n");
}

}  // namespace
