// `ravelbox calls` end to end on generated backups of both index layouts.
#include <gtest/gtest.h>

#include <string>

#include "backupgen/CallHistory.h"
#include "support/HostRun.h"
#include "support/TestSupport.h"

namespace {

using testsupport::Quote;

// The snapshot taken before the first run is compared only after both runs, so neither output
// format may change a byte of the backup folder or leave a file in it.
TEST(CallsCommandTest, ListsLiveAndRestoredCallsInTextAndJson) {
    testsupport::TempDir dir;
    const std::string folder = dir.File("backup");
    std::string error;
    ASSERT_TRUE(backupgen::WriteCallHistoryBackup(folder, backupgen::SampleCallHistory(10), &error)) << error;
    const auto before = testsupport::Snapshot(folder);

    testsupport::CommandRun text = testsupport::RunRavelbox("calls " + Quote(folder));
    ASSERT_EQ(text.exitCode, 0) << text.err;
    // Calls come newest first, and the leading number is the position in this list, not the
    // database key: index 3 is the call with record_id 12. Flags 0 and 1 add nothing to a text
    // line, while a value such as 4 is printed as "(flags 4)".
    EXPECT_EQ(text.out,
              "0  2017-04-01T13:00:00Z  +15550100002  0 s  incoming\n"
              "1  2017-04-01T12:00:00Z  friend@example.com  61 s  outgoing\n"
              "2  2017-04-01T11:00:00Z  +8613800000001  12 s  incoming\n"
              "3  2017-04-01T10:00:00Z  +8613800000000  150 s  outgoing\n"
              "4  2017-04-01T00:40:00Z  +8613900000099  42 s  outgoing (restored)\n"
              "5 calls (1 restored)\n");

    // JSON gives one object per call and no closing count line. It also carries flags and
    // record_id, which the text leaves out here; the restored call has record_id 0.
    testsupport::CommandRun json = testsupport::RunRavelbox("calls " + Quote(folder) + " --json");
    ASSERT_EQ(json.exitCode, 0);
    EXPECT_EQ(json.out,
              "{\"index\": 0, \"address\": \"+15550100002\", \"date\": \"2017-04-01T13:00:00Z\", \"duration\": 0, "
              "\"originated\": false, \"flags\": 0, \"record_id\": 31, \"deleted\": false}\n"
              "{\"index\": 1, \"address\": \"friend@example.com\", \"date\": \"2017-04-01T12:00:00Z\", \"duration\": 61, "
              "\"originated\": true, \"flags\": 1, \"record_id\": 30, \"deleted\": false}\n"
              "{\"index\": 2, \"address\": \"+8613800000001\", \"date\": \"2017-04-01T11:00:00Z\", \"duration\": 12, "
              "\"originated\": false, \"flags\": 0, \"record_id\": 7, \"deleted\": false}\n"
              "{\"index\": 3, \"address\": \"+8613800000000\", \"date\": \"2017-04-01T10:00:00Z\", \"duration\": 150, "
              "\"originated\": true, \"flags\": 1, \"record_id\": 12, \"deleted\": false}\n"
              "{\"index\": 4, \"address\": \"+8613900000099\", \"date\": \"2017-04-01T00:40:00Z\", \"duration\": 42, "
              "\"originated\": true, \"flags\": 1, \"record_id\": 0, \"deleted\": true}\n");
    EXPECT_EQ(testsupport::Snapshot(folder), before);
}

TEST(CallsCommandTest, OldLayoutsListBothDatabasesAndAnUnreadableOneIsOneErrorLine) {
    testsupport::TempDir dir;
    const std::string folder = dir.File("backup");
    std::string error;
    ASSERT_TRUE(backupgen::WriteCallHistoryBackup(folder, backupgen::SampleCallHistory(9), &error)) << error;
    testsupport::CommandRun listed = testsupport::RunRavelbox("calls " + Quote(folder));
    ASSERT_EQ(listed.exitCode, 0);
    // Takes the first line with its newline. If there were no newline, npos + 1 wraps to 0 and the
    // comparison fails on an empty string.
    EXPECT_EQ(listed.out.substr(0, listed.out.find('\n') + 1),
              "0  2016-03-18T13:20:00Z  +8613700000001  35 s  incoming (flags 4)\n");
    // The newline in front ties the count to the start of a line, so "17 calls" would not match.
    EXPECT_NE(listed.out.find("\n7 calls (2 restored)\n"), std::string::npos) << listed.out;

    // Overwrites one of the two databases with 4096 letters, which lack the SQLite file header.
    // The other database is untouched, yet no partial listing may be printed: output stays empty
    // and the exit code is 2.
    testsupport::WriteText(folder + "/5a4935c78a5255723f707230a451d79c540d2741", std::string(4096, 'x'));
    testsupport::CommandRun failed = testsupport::RunRavelbox("calls " + Quote(folder));
    EXPECT_EQ(failed.exitCode, 2);
    EXPECT_EQ(failed.out, "");
    EXPECT_EQ(testsupport::HostErrorLines(failed.err), 1) << failed.err;
}

}  // namespace
