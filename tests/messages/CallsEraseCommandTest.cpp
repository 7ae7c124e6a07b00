// `ravelbox wipe calls` and `ravelbox delete calls` end to end: the selected calls of the listing and
// every deleted call's bytes gone from the working copy, the registry pinned, the backup as it was.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <string>
#include <vector>

#include "backupgen/CallHistory.h"
#include "support/HostRun.h"
#include "support/TestSupport.h"

using testsupport::CommandRun;
using testsupport::Quote;
using testsupport::RunRavelbox;

namespace {

// File ids serve twice: they name the database in the printed registry entry and its working copy
// under the registry's work folder.
constexpr const char* kStoreId = "5a4935c78a5255723f707230a451d79c540d2741";
constexpr const char* kOldId = "2b2b0084a1bc3a5ac8c27afdf14afb42c61a19ca";
constexpr const char* kDeletedAddress = "+8613900000099";  // the sample's deleted call

// Returns the first column of each row. A file that cannot be opened or a statement that does not
// compile gives an empty list, so an expectation that names keys fails. Opening read-only also
// means a missing working copy is not created by the check itself.
std::vector<int64_t> Keys(const std::string& path, const char* sql) {
    std::vector<int64_t> keys;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK)
            while (sqlite3_step(stmt) == SQLITE_ROW) keys.push_back(sqlite3_column_int64(stmt, 0));
        // Harmless after a failed prepare, because finalizing a null statement does nothing.
        sqlite3_finalize(stmt);
    }
    // Runs after a failed open too, since SQLite usually hands out a handle even then and it must
    // be released.
    sqlite3_close(db);
    return keys;
}

TEST(CallsEraseCommandTest, DeleteRemovesTheListedCallsFromTheWorkingCopyAndPrintsTheRegistry) {
    testsupport::TempDir dir;
    const std::string backup = dir.File("backup"), registry = dir.File("registry");
    std::string error;
    ASSERT_TRUE(backupgen::WriteCallHistoryBackup(backup, backupgen::SampleCallHistory(10), &error)) << error;
    const auto before = testsupport::Snapshot(backup);

    // Indexes 3, 2 and 1 of `ravelbox calls` are the calls with keys 12, 7 and 30.
    CommandRun json =
        RunRavelbox("delete calls " + Quote(backup) + " --registry " + Quote(registry) + " --select 3,2,1 --json");
    ASSERT_EQ(json.exitCode, 0) << json.err;
    EXPECT_EQ(json.out, std::string("{\"category\": \"calls\", \"action\": \"delete\", \"code\": 42, \"ok\": true, "
                                    "\"entries\": [{\"file_id\": \"") +
                            kStoreId +
                            "\", \"execute_type\": 0, \"domain\": \"HomeDomain\", \"full_name\": "
                            "\"CallHistory.storedata\", \"parent\": \"\", \"note\": \"No note\"}]}\n");
    const std::string copy = registry + "/work/" + kStoreId;
    // Keys 12, 7 and 30 were selected, so of the four live calls only 31, at index 0, remains.
    EXPECT_EQ(Keys(copy, "SELECT Z_PK FROM ZCALLRECORD"), std::vector<int64_t>{31});
    // Searches the raw bytes, because a deleted row's text can linger in free space that no query
    // reaches. This call, index 4 of the listing, was not selected, so a delete must clear it as
    // well.
    EXPECT_EQ(testsupport::ReadText(copy).find(kDeletedAddress), std::string::npos);
    EXPECT_EQ(testsupport::Snapshot(backup), before);

    CommandRun text = RunRavelbox("wipe calls " + Quote(backup) + " --registry " + Quote(registry));
    ASSERT_EQ(text.exitCode, 0) << text.err;
    EXPECT_EQ(text.out, std::string("calls wipe: done (code 42)\n0\t") + kStoreId + "\tHomeDomain\tCallHistory.storedata\n");
    // The same registry folder is used again, yet all four live calls are back: the wipe starts
    // from the backup's database, not from the copy the delete had reduced, and it removes no live
    // call.
    EXPECT_EQ(Keys(copy, "SELECT Z_PK FROM ZCALLRECORD ORDER BY Z_PK"), (std::vector<int64_t>{7, 12, 30, 31}));

    // The listing has indexes 0 to 4, so 9 selects nothing that exists and is refused with exit
    // code 2.
    CommandRun bad = RunRavelbox("delete calls " + Quote(backup) + " --registry " + Quote(registry) + " --select 9");
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_EQ(testsupport::HostErrorLines(bad.err), 1) << bad.err;
    EXPECT_EQ(testsupport::Snapshot(backup), before);
}

TEST(CallsEraseCommandTest, OldVersionsEraseTheDatabaseTheirRegistryNames) {
    testsupport::TempDir dir;
    const std::string registry = dir.File("registry");
    std::string error;
    // iOS 7 keeps its calls in call_history.db, which the wipe changes and registers.
    const std::string seven = dir.File("seven");
    ASSERT_TRUE(backupgen::WriteCallHistoryBackup(seven, backupgen::SampleCallHistory(7), &error)) << error;
    CommandRun wiped = RunRavelbox("wipe calls " + Quote(seven) + " --registry " + Quote(registry));
    ASSERT_EQ(wiped.exitCode, 0) << wiped.err;
    EXPECT_EQ(wiped.out, std::string("calls wipe: done (code 42)\n0\t") + kOldId + "\tWirelessDomain\tcall_history.db\n");
    EXPECT_EQ(testsupport::ReadText(registry + "/work/" + kOldId).find(kDeletedAddress), std::string::npos);

    // On iOS 9 the first listed call comes from call_history.db, which the delete does not change.
    const std::string nine = dir.File("nine");
    ASSERT_TRUE(backupgen::WriteCallHistoryBackup(nine, backupgen::SampleCallHistory(9), &error)) << error;
    CommandRun left = RunRavelbox("delete calls " + Quote(nine) + " --registry " + Quote(registry) + " --select 0");
    // Exit code 1 with code 43 reports an erase that failed, unlike the exit code 2 of an index
    // outside the list.
    EXPECT_EQ(left.exitCode, 1);
    EXPECT_EQ(left.out, "calls delete: failed (code 43)\n");
    // Indexes count through the merged listing of both databases. Index 4 falls on the call with
    // key 12 in the store, the one missing from the keys below, and the failed attempt before it
    // does not block this delete in the same registry.
    CommandRun deleted = RunRavelbox("delete calls " + Quote(nine) + " --registry " + Quote(registry) + " --select 4");
    ASSERT_EQ(deleted.exitCode, 0) << deleted.err;
    EXPECT_EQ(Keys(registry + "/work/" + kStoreId, "SELECT Z_PK FROM ZCALLRECORD ORDER BY Z_PK"),
              (std::vector<int64_t>{7, 30, 31}));
}

}  // namespace
