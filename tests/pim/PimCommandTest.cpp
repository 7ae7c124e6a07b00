// `ravelbox calendar`, `locations`, `bookmarks`, `history` and `voicememos` end to end: text and JSON
// Lines over both backup generations, the backup as it was afterwards (also read as a user who cannot
// write it), backups without the data, and the erasing commands by the listing's indexes.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "backupgen/Calendar.h"
#include "backupgen/LocationHistory.h"
#include "backupgen/Safari.h"
#include "backupgen/VoiceMemos.h"
#include "support/HostRun.h"
#include "support/JsonLines.h"
#include "support/OtherUser.h"
#include "support/TestSupport.h"
#include "support/WorkCopy.h"

using testsupport::CommandRun;
using testsupport::Quote;
using testsupport::RunRavelbox;

namespace {

// These ids name the databases in the registry's work folder and appear as the file id in the
// output of the erasing commands.
const char* const kCalendarId = "2041457d5fe04d39d0ab481178355df6781e6858";
const char* const kHistoryId = "e74113c185fd8297e140cfcf9c99436c5cc06b57";
const char* const kRecordingsId = "303e04f2a5b473c5ca2127d65365db4c3e055c05";

// Three assets but two points: a latitude of -180 lies outside the valid range of -90 to 90, and
// that asset is left out of the listing. The third asset therefore gets index 1. The half second
// in the first date does not show in the printed time.
const std::vector<backupgen::PhotoAsset> kAssets = {
    {"512733600.5", 52.5163, 13.3777}, {"512736000", -180, 13.0}, {"512740800", 48.8584, 2.2945}};

// A backup of the version with the sample calendar, photo library, Safari databases and voice memos.
std::string WriteSample(const testsupport::TempDir& dir, const std::string& name, const std::string& version) {
    // The checks are EXPECT and not ASSERT because gtest's fatal assertions need a function that
    // returns void. After a failure the path is still returned and the test fails further on.
    std::vector<backupgen::BackupFile> files;
    EXPECT_TRUE(backupgen::CalendarFiles(backupgen::SampleCalendar(), files));
    EXPECT_TRUE(backupgen::PhotosFiles(kAssets, files));
    EXPECT_TRUE(backupgen::BookmarksFiles(backupgen::SampleBookmarks(), files));
    EXPECT_TRUE(backupgen::HistoryFiles(backupgen::SampleHistory(), files));
    // The voice memo sample depends on the major version; atoi stops at the first dot, so "10.3.1"
    // gives 10.
    EXPECT_TRUE(backupgen::VoiceMemoFiles(backupgen::SampleVoiceMemos(std::atoi(version.c_str())), files));
    const std::string folder = dir.File(name);
    EXPECT_TRUE(backupgen::WriteBackupForVersion(folder, version, files));
    return folder;
}

// A newline at the end adds no empty line, so the size is the number of lines printed.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// What is expected of one command over the sample backup. The number of records includes restored
// ones but not the closing count line, which text output has and JSON output lacks.
struct Listing {
    const char* command;
    std::vector<const char*> flags;  // JSON booleans of every record
    size_t records;
    const char* countLine;
};
// The count line names restored records only where there are some: "2 points" has no bracket,
// while the five events include one restored.
const Listing kListings[] = {
    {"calendar", {"reminder", "deleted"}, 5, "5 events (1 restored)"},
    {"locations", {"deleted"}, 2, "2 points"},
    {"bookmarks", {"is_folder", "deleted"}, 8, "8 bookmarks (1 restored)"},
    {"history", {"deleted"}, 4, "4 visits (1 restored)"},
    {"voicememos", {"deleted"}, 3, "3 memos (1 restored)"},
};

// Runs every listing over a backup of each index generation, once as text and once as JSON, and
// checks the shape that all of them share. The exact contents of records are left to the next
// test.
TEST(PimCommandTest, ListingsInTextAndJsonLinesLeaveTheBackupAsItWas) {
    testsupport::TempDir dir;
    for (const char* version : {"9.3.5", "10.3.1"}) {
        SCOPED_TRACE(version);
        // The version also serves as the folder name, so the two backups lie side by side in the
        // same temporary folder.
        const std::string backup = WriteSample(dir, version, version);
        // One snapshot covers all ten runs over this backup.
        const auto before = testsupport::Snapshot(backup);
        for (const Listing& listing : kListings) {
            SCOPED_TRACE(listing.command);
            CommandRun text = RunRavelbox(std::string(listing.command) + " " + Quote(backup));
            ASSERT_EQ(text.exitCode, 0) << text.err;
            const std::vector<std::string> lines = Lines(text.out);
            // One line more than there are records, for the count. The check is fatal because the
            // loop below indexes into the lines.
            ASSERT_EQ(lines.size(), listing.records + 1) << text.out;
            // rfind with position 0 tests for a prefix. The two spaces belong to it, so index 1
            // would not match a line that starts with 10.
            for (size_t i = 0; i < listing.records; ++i) EXPECT_EQ(lines[i].rfind(std::to_string(i) + "  ", 0), 0u);
            EXPECT_EQ(lines.back(), listing.countLine);

            CommandRun json = RunRavelbox(std::string(listing.command) + " --json " + Quote(backup));
            ASSERT_EQ(json.exitCode, 0) << json.err;
            std::vector<testsupport::Json> objects;
            std::string error;
            ASSERT_TRUE(testsupport::ParseJsonLines(json.out, objects, error)) << error;
            // Without a count line, each JSON line has to be a record.
            ASSERT_EQ(objects.size(), listing.records);
            for (size_t i = 0; i < objects.size(); ++i) {
                EXPECT_EQ(testsupport::IntOf(objects[i].get(), "index"), static_cast<int>(i));
                EXPECT_EQ(testsupport::NonSnakeKeys(objects[i].get()), "");
                // The flags have to be JSON booleans, not the numbers 0 and 1 or strings.
                for (const char* flag : listing.flags) EXPECT_TRUE(testsupport::IsBool(objects[i].get(), flag)) << flag;
            }
        }
        EXPECT_EQ(testsupport::Snapshot(backup), before);
    }
}

// Compares single lines in full, so a change of spacing, field order, number format or key name in
// any listing shows up here. The second half repeats the JSON listings as a user who cannot write
// to the backup.
TEST(PimCommandTest, RecordsAsTheyArePrinted) {
    testsupport::TempDir dir;
    const std::string backup = WriteSample(dir, "backup", "10.3.1");
    // The line is counted from 0 and equals the record's index, since the records come before the
    // count.
    struct Case {
        const char* arguments;
        size_t line;
        std::string printed;
    };
    const std::string memo = "/86/86b3c6ef993636225dd846a4f4f79dda284bcc4b";  // Media/Recordings/20170401 100000.m4a
    // Dates are seconds since 2001-01-01 UTC: 512700000 is 2017-04-01T00:40:00Z, and the end 10000
    // seconds later is 03:26:40Z. A date of 0 is printed as "unknown" in text and as null in JSON,
    // next to the raw 0. A dash stands for an empty text field. Events are not sorted by start, as
    // the first begins at 10:00 and the second at 00:40; the restored record comes last.
    const Case cases[] = {
        {"calendar", 0, "0  2017-04-01T10:00:00Z  Team meeting  Room 4"},
        {"calendar", 1, "1  2017-04-01T00:40:00Z  Call the bank  - [reminder]"},
        {"calendar", 3, "3  unknown  Someday  -"},
        {"calendar", 4, "4  2017-04-03T00:00:00Z  DELETED-HOLIDAY-3c1e  - (restored)"},
        {"calendar --json", 1,
         "{\"index\": 1, \"summary\": \"Call the bank\", \"location\": \"\", \"description\": \"\", \"start\": "
         "512700000, \"start_utc\": \"2017-04-01T00:40:00Z\", \"end\": 512710000, \"end_utc\": "
         "\"2017-04-01T03:26:40Z\", \"start_tz\": \"_float\", \"all_day\": \"0\", \"calendar_id\": 1, \"reminder\": "
         "true, \"rowid\": 2, \"deleted\": false}"},
        {"calendar --json", 3, "{\"index\": 3, \"summary\": \"Someday\", \"location\": \"\", \"description\": \"\", "
                               "\"start\": 0, \"start_utc\": null, \"end\": 512800000, \"end_utc\": "
                               "\"2017-04-02T04:26:40Z\", \"start_tz\": \"Europe/Berlin\", \"all_day\": \"0\", "
                               "\"calendar_id\": 1, \"reminder\": false, \"rowid\": 4, \"deleted\": false}"},
        {"locations", 0, "0  2017-04-01T10:00:00Z  52.516300  13.377700"},
        {"locations --json", 1,
         "{\"index\": 1, \"date\": 512740800, \"date_utc\": \"2017-04-01T12:00:00Z\", \"latitude\": 48.8584, "
         "\"longitude\": 2.2945, \"deleted\": false}"},
        {"bookmarks", 4, "4  Work  Docs  https://docs.example.org/start"},
        {"bookmarks", 5, "5  -  com.apple.ReadingList  - [folder]"},
        {"bookmarks --json", 2, "{\"index\": 2, \"title\": \"Work\", \"url\": \"\", \"folder\": \"BookmarksBar\", "
                                "\"is_folder\": true, \"deleted\": false}"},
        {"history", 3, "3  2017-04-01T00:40:00Z  DELETED-VISIT-5b2e  - (restored)"},
        {"history --json", 0,
         "{\"index\": 0, \"url\": \"https://news.example.com/\", \"title\": \"Evening news\", \"visit_time\": "
         "512744400, \"visit_time_utc\": \"2017-04-01T13:00:00Z\", \"visit_count\": 2, \"history_item_id\": 1, "
         "\"redirect_source\": 2, \"redirect_destination\": 0, \"deleted\": false}"},
        {"voicememos", 1, "1  2017-04-01T10:00:00Z  12 s  Lecture  " + backup + memo},
        {"voicememos --json", 1,
         "{\"index\": 1, \"label\": \"Lecture\", \"date\": 512733600, \"date_utc\": \"2017-04-01T10:00:00Z\", "
         "\"duration\": 12, \"audio_path\": \"" + backup + memo + "\", \"deleted\": false}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        // The option, where there is one, stands before the folder here; other tests put it
        // behind, and both orders must work.
        CommandRun run = RunRavelbox(std::string(c.arguments) + " " + Quote(backup));
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::vector<std::string> lines = Lines(run.out);
        // Fatal, so that a listing that is too short fails here instead of reading past the end of
        // the vector.
        ASSERT_GT(lines.size(), c.line);
        EXPECT_EQ(lines[c.line], c.printed);
    }
    // The path printed for the memo must lead to a real file inside the backup, so a user can open
    // it directly.
    EXPECT_TRUE(std::filesystem::is_regular_file(backup + memo));

    // A skip ends the test at once, so it stands after the checks that any user can run.
    if (!testsupport::CanRunAsOtherUser()) GTEST_SKIP() << "needs root and setpriv to read as a user who cannot write";
    // The reference output is read before the permissions change.
    const CommandRun mine = RunRavelbox("history --json " + Quote(backup));
    testsupport::OpenToOthers(backup);
    testsupport::MakeReadOnly(backup, true);
    // Taken after both permission changes, so the comparison below sees only what the five reads
    // did.
    const auto readOnly = testsupport::Snapshot(backup);
    for (const char* command : {"calendar", "locations", "bookmarks", "history", "voicememos"}) {
        CommandRun other = RunRavelbox(std::string(command) + " --json " + Quote(backup), testsupport::kAsNobody);
        EXPECT_EQ(other.exitCode, 0) << command << ": " << other.err;
        // Output is compared for the history alone; for the other four commands the exit code has
        // to do.
        if (std::string(command) == "history") {
            EXPECT_EQ(other.out, mine.out);
        }
    }
    EXPECT_EQ(testsupport::Snapshot(backup), readOnly);
    // Write permission is given back before the temporary folder is removed at the end of the
    // test.
    testsupport::MakeReadOnly(backup, false);
}

// Four of the listings answer a backup without their data with code 1 and a single error line.
// Locations differ: no photo library and a library without located assets both count as zero
// points with code 0, and only a listed library that cannot be read is an error, with code 2.
TEST(PimCommandTest, BackupsWithoutTheDataAndPhotoLibrariesWithoutPoints) {
    testsupport::TempDir dir;
    const std::string empty = dir.File("empty");
    ASSERT_TRUE(backupgen::WriteBackupForVersion(empty, "10.3.1", {}));
    for (const char* noun : {"calendar", "bookmarks", "history", "voicememos"}) {
        CommandRun run = RunRavelbox(std::string(noun) + " " + Quote(empty));
        EXPECT_EQ(run.exitCode, 1) << noun;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(testsupport::HostErrorLines(run.err), 1) << run.err;
    }
    // No photo library listed: no points, no error.
    CommandRun none = RunRavelbox("locations " + Quote(empty));
    EXPECT_EQ(none.exitCode, 0) << none.err;
    EXPECT_EQ(none.out, "0 points\n");

    // A library of the later layout has no located assets for this reader.
    std::vector<backupgen::BackupFile> files;
    // The same three assets as in the sample, so it is the layout and not the data that leaves the
    // listing empty.
    ASSERT_TRUE(backupgen::PhotosFiles(kAssets, files, backupgen::PhotoLayout::kAsset));
    const std::string later = dir.File("later");
    ASSERT_TRUE(backupgen::WriteBackupForVersion(later, "14.4", files));
    CommandRun asset = RunRavelbox("locations --json " + Quote(later));
    EXPECT_EQ(asset.exitCode, 0) << asset.err;
    // No records means no JSON lines at all, whereas the text form still prints its count of 0.
    EXPECT_EQ(asset.out, "");
    EXPECT_EQ(RunRavelbox("locations " + Quote(later)).out, "0 points\n");

    // One that is listed but empty cannot be read.
    const std::string stored = later + "/12/12b144c0bd44f2b3dffd9186d3f9c05b917cee25";
    // The index still lists the library while its stored file now holds no bytes. The file lies in
    // a subfolder named by the first two characters of its id.
    testsupport::WriteText(stored, "");
    CommandRun zero = RunRavelbox("locations " + Quote(later));
    EXPECT_EQ(zero.exitCode, 2);
    EXPECT_EQ(zero.out, "");
    EXPECT_EQ(testsupport::HostErrorLines(zero.err), 1) << zero.err;
    EXPECT_NE(zero.err.find("ravelbox: the photo library cannot be read"), std::string::npos) << zero.err;
}

// Indexes from the listings are given to the erasing commands, and the rows left in the working
// copies show what they hit. The steps share one registry folder. The snapshot of the backup from
// before the first step is compared after the last, so it covers the refused commands as well.
TEST(PimCommandTest, ErasingByTheListingsIndexesChangesOnlyCopies) {
    testsupport::TempDir dir;
    const std::string backup = WriteSample(dir, "backup", "12.4"), registry = dir.File("registry");
    const auto before = testsupport::Snapshot(backup);
    // Builds the full command from its first two words: "wipe calendar" is followed by the quoted
    // backup folder and the registry option.
    auto erase = [&](const std::string& arguments) {
        return RunRavelbox(arguments.substr(0, arguments.find(' ')) + " " +
                           arguments.substr(arguments.find(' ') + 1) + " " + Quote(backup) + " --registry " +
                           Quote(registry));
    };
    // Indexes 0 and 2 of `ravelbox calendar`: rowids 1 and 3.
    CommandRun calendar = RunRavelbox("delete calendar " + Quote(backup) + " --registry " + Quote(registry) +
                                      " --select 0,2 --json");
    ASSERT_EQ(calendar.exitCode, 0) << calendar.err;
    // The whole output is compared: a single JSON object with the result code and one entry for
    // the changed database.
    EXPECT_EQ(calendar.out, std::string("{\"category\": \"calendar\", \"action\": \"delete\", \"code\": 40, \"ok\": "
                                        "true, \"entries\": [{\"file_id\": \"") +
                                kCalendarId +
                                "\", \"execute_type\": 0, \"domain\": \"HomeDomain\", \"full_name\": "
                                "\"Calendar.sqlitedb\", \"parent\": \"\", \"note\": \"No note\"}]}\n");
    const std::string calendarCopy = registry + "/work/" + kCalendarId;
    // Rowids 1 to 4 are the live events, at indexes 0 to 3. With indexes 0 and 2 erased, rows 2
    // and 4 remain; an index mistaken for a rowid would have left others.
    EXPECT_EQ(testsupport::WorkQuery(calendarCopy, "SELECT ROWID FROM CalendarItem ORDER BY ROWID"), "2,4");

    CommandRun wiped = erase("wipe calendar");
    ASSERT_EQ(wiped.exitCode, 0) << wiped.err;
    // The text form prints one tab-separated line per entry with the type, file id, domain and
    // name that JSON gives as fields. The code is 40 for the wipe as for the delete, so it stands
    // for the category and not for the action.
    EXPECT_EQ(wiped.out, std::string("calendar wipe: done (code 40)\n0\t") + kCalendarId + "\tHomeDomain\tCalendar.sqlitedb\n");
    // The listing could restore this deleted event from leftovers in the database. After the wipe
    // its text must be gone from the bytes of the copy.
    EXPECT_FALSE(backupgen::FileHoldsMarker(calendarCopy, "DELETED-HOLIDAY-3c1e"));

    // Visit 0 ("Evening news") takes every visit of its page with it.
    CommandRun history = RunRavelbox("delete history " + Quote(backup) + " --registry " + Quote(registry) + " --select 0");
    ASSERT_EQ(history.exitCode, 0) << history.err;
    EXPECT_EQ(history.out, std::string("history delete: done (code 48)\n0\t") + kHistoryId +
                               "\tAppDomain-com.apple.mobilesafari\tLibrary/Safari/History.db\n");
    // Of the three live visits one remains: the chosen page had a visit count of 2, and both of
    // its rows are gone.
    EXPECT_EQ(testsupport::WorkQuery(registry + "/work/" + kHistoryId, "SELECT id FROM history_visits ORDER BY id"), "2");

    CommandRun bookmarks = erase("wipe bookmarks");
    ASSERT_EQ(bookmarks.exitCode, 0) << bookmarks.err;
    // Only the result line is compared; the entries listed after it are not checked here.
    EXPECT_EQ(bookmarks.out.substr(0, bookmarks.out.find('\n')), "bookmarks wipe: done (code 38)");
    CommandRun memos = erase("wipe voicememos");
    ASSERT_EQ(memos.exitCode, 0) << memos.err;
    EXPECT_EQ(memos.out, std::string("voicememos wipe: done (code 52)\n0\t") + kRecordingsId +
                             "\tMediaDomain\tMedia/Recordings/Recordings.db\n");
    // As with the calendar, the title of the deleted memo may no longer occur in the copy.
    EXPECT_FALSE(backupgen::FileHoldsMarker(registry + "/work/" + kRecordingsId, "DELETED-MEMO-7d41"));

    CommandRun stub = RunRavelbox("delete bookmarks " + Quote(backup) + " --registry " + Quote(registry) + " --select 0");
    EXPECT_EQ(stub.exitCode, 2);  // bookmarks and voice memos have no delete
    // The calendar listing has five events, so its last index is 4 and 9 must be refused with one
    // error line.
    CommandRun beyond = RunRavelbox("delete calendar " + Quote(backup) + " --registry " + Quote(registry) + " --select 9");
    EXPECT_EQ(beyond.exitCode, 2);
    EXPECT_EQ(testsupport::HostErrorLines(beyond.err), 1) << beyond.err;
    EXPECT_EQ(testsupport::Snapshot(backup), before);
}

}  // namespace
