// Loading calls: which databases each iOS version reads and where, the live and restored fields,
// restored cells of every store layout, ".mddata", a stopped load and unreadable files.
#include <cmath>
#include <cstring>

#include "messages/CallTestFixture.h"
#include "ravelbox/ConfigureTool.h"

using backupgen::CallHistoryPlan;
using backupgen::CallStoreLayout;
using calltest::Call;
using calltest::kBaseDate;

namespace {

// Builds generated iPhone backups, loads their call history and compares the result, line by line,
// with expected text. A typical test writes a plan under Root(), opens a manager for an iOS
// version, calls LoadCCalllog and checks the strings from Listed(). A manager loads once, so a
// test that needs another load calls Reset and Open first. The version given to Open decides which
// databases are read, while the plan decides which files exist, and the two can differ on purpose.
// Snapshots taken around some loads show that the backup stays unchanged.
class CallLogLoadTest : public calltest::CallBackupTest {
protected:
    // The plan's files in "xx/" sub-folders with Manifest.db, whatever the version says.
    void WriteNested(const CallHistoryPlan& plan, const std::string& productVersion) {
        backupgen::BackupPlan backup;
        // The generator's message is streamed into the assertion. A failed ASSERT leaves just this
        // helper, so the calling test goes on and fails again at its own checks.
        std::string error;
        ASSERT_TRUE(backupgen::CallHistoryItems(plan, backup.files, &error)) << error;
        backup.device.productVersion = productVersion;
        ASSERT_TRUE(backupgen::WriteBackup(Root(), backup));
    }

    // This is the flat path, without an "xx/" sub-folder, so it suits the iOS 9 plans whose tests
    // rename or replace the store.
    std::string StorePath() const { return Root() + "/" + kCallStoreFileId; }
};

// A line holds address, date in whole seconds, duration, originated flag and record id. The dates
// fall from 512744400 to 512733600 while the ids run 31, 30, 7, 12, so live calls come newest
// first and not by key.
const std::vector<std::string> kStoreCalls = {"+15550100002 512744400 0 0 31", "friend@example.com 512740800 61 1 30",
                                              "+8613800000001 512737200 12 0 7", "+8613800000000 512733600 150 1 12"};
// A restored call has record id 0, because its key is not recovered, and ends in "restored".
const std::string kStoreRestored = "+8613900000099 512700000 42 1 0 restored";

// Keeps the order of the parts and any duplicates, so an expected list also pins the order in
// which the databases are read.
std::vector<std::string> Join(std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

TEST_F(CallLogLoadTest, EachVersionReadsItsDatabasesWhereItsLayoutKeepsThem) {
    // The call dated 480000000 is older than every store call and still comes first, because
    // call_history.db is read before the store.
    const std::vector<std::string> ios9 =
        Join({{"+8613700000001 480000000 35 4 1"}, kStoreCalls, {"+8613700000002 480003600 20 5 0 restored"},
              {kStoreRestored}});
    const std::vector<std::string> ios10 = Join({kStoreCalls, {kStoreRestored}});
    enum class Files { kAsVersion, kNested };
    struct Case {
        const char* version;
        // Picks the sample databases to write, apart from the version the manager is told. The
        // pair "10.3.1" and 9 leaves an old database in a backup whose version must ignore it.
        int planMajor;
        Files files;
        bool registry;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        // call_history.db keeps Unix seconds and the raw flags; its ROWID is the record id.
        {"7.1.2", 7, Files::kAsVersion, false,
         {"+15550100002 512744400 0 4 31", "friend@example.com 512740800 61 5 30", "+8613800000001 512737200 12 4 7",
          "+8613800000000 512733600 150 5 12", "+8613900000099 512700000 42 5 0 restored"}},
        // Live calls of both databases, then the restored ones of each: nothing is merged or sorted.
        {"9.3.5", 9, Files::kAsVersion, false, ios9},
        {"9.3.5", 9, Files::kNested, false, ios9},  // flat first, then "xx/"
        {"10.3.1", 10, Files::kAsVersion, false, ios10},
        {"11.2.5", 11, Files::kAsVersion, false, ios10},
        {"10.3.1", 9, Files::kNested, false, ios10},  // call_history.db lies there but is never read
        {"10.3.1", 10, Files::kAsVersion, true, {}},  // with a registry only the flat path is read
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.version) + (c.files == Files::kNested ? " nested" : "") +
                     (c.registry ? " registry" : ""));
        std::error_code ec;
        // All rounds share one Root(). Flat files left from the first 9.3.5 round would let the
        // nested round pass without its "xx/" files being read.
        std::filesystem::remove_all(Root(), ec);
        CallHistoryPlan plan = backupgen::SampleCallHistory(c.planMajor);
        // atoi stops at the first dot, so "10.3.1" gives 10. This replaces the sample's own
        // layout, which follows planMajor and would be wrong for the 10.3.1 row built from plan 9.
        plan.layout = backupgen::CallStoreLayoutFor(std::atoi(c.version));  // the store of the version
        if (c.files == Files::kNested)
            WriteNested(plan, c.version);
        else
            Write(plan);
        const auto before = testsupport::Snapshot(Root());
        ConfigureTool registry;
        Open(c.version, c.registry ? &registry : nullptr);
        // The result is 0 in the registry round too, where no database is found: an absent file
        // gives an empty list and not an error.
        EXPECT_EQ(manager->LoadCCalllog(), 0);
        EXPECT_EQ(Listed(), c.expected);
        EXPECT_EQ(testsupport::Snapshot(Root()), before);  // reading wrote nothing into the backup
        for (const CCallHistory* record : manager->records) {
            // at() throws for a record without a source entry, so a record the loader forgot to
            // note fails the test here.
            const CallRecordSource source = manager->sources.at(record);
            EXPECT_EQ(source.root, 0u);
            // Old rows carry 4 or 5 where store rows carry 0 or 1, so the flag alone tells which
            // database a sample record came from.
            const bool old = record->originated >= 4;  // the flags values of call_history.db
            EXPECT_EQ(source.database, old ? CallDatabase::kCallHistoryDb : CallDatabase::kCallStore);
        }
        // Ends the round while registry is still in scope, as the manager was opened with its
        // address.
        Reset();
    }
}

TEST_F(CallLogLoadTest, LaterRootsFollowTheFirstAndTheirRecordsNoteTheirRoot) {
    Write(backupgen::SampleCallHistory(10), "one");
    Write(backupgen::SampleCallHistory(10), "two");
    Open("10.3.1", nullptr, Root("one"));
    // The folder has to be added before the load, since a later LoadCCalllog reads nothing more.
    manager->AddBackupFolder(Utf8ToWide(Root("two")));
    ASSERT_EQ(manager->LoadCCalllog(), 0);
    ASSERT_EQ(manager->GetCount(), 10);
    // Each root gives four live calls and one restored, so index 4 is the last record of the first
    // root and index 5 the first of the second.
    EXPECT_EQ(manager->sources.at(manager->records[4]).root, 0u);
    EXPECT_EQ(manager->sources.at(manager->records[5]).root, 1u);
    EXPECT_EQ(manager->GetCallHistoryByIndex(9), manager->records[9]);
    EXPECT_EQ(manager->GetCallHistoryByIndex(10), nullptr);
    EXPECT_EQ(manager->GetCallHistoryByIndex(-1), nullptr);
    // Loaded once.
    EXPECT_EQ(manager->LoadCCalllog(), 0);
    // A second read of both roots would have made this 20.
    EXPECT_EQ(manager->GetCount(), 10);
}

// Integers are big-endian and signed, so 00 96 is 150 and FF is -1. The column type matters at
// eight bytes, where a FLOAT column holds a double. A shorter cell in such a column is still an
// integer, because SQLite stores whole REAL values that way to save space.
TEST(CallCellTest, RestoredCellsDecodeByLengthAndColumnType) {
    auto doubleBytes = [](double value) {
        uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        std::vector<unsigned char> out(8);
        // Writes the highest byte first, as SQLite does: i = 0 shifts by 56 and i = 7 by 0, so
        // 12.5 becomes 40 29 followed by six zero bytes.
        for (int i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
        return out;
    };
    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
        bool real;
        // The decoder's return value: false means that the cell gives no number, as for NaN or a
        // length of three.
        bool used;
        int64_t value;
    };
    const Case cases[] = {
        {"150 s stored in two bytes, first byte 0", {0x00, 0x96}, true, true, 150},
        {"one byte", {0x05}, false, true, 5},
        {"negative byte", {0xFF}, false, true, -1},
        {"four bytes", {0x1E, 0x8F, 0x8A, 0xA0}, false, true, 512723616},
        {"eight-byte integer", {0, 0, 0, 1, 0, 0, 0, 0}, false, true, 4294967296},
        {"12.5 s in a FLOAT column", doubleBytes(12.5), true, true, 12},
        {"a fractional date", doubleBytes(512733600.75), true, true, 512733600},
        {"a negative fraction goes toward zero", doubleBytes(-2.5), true, true, -2},
        {"not a number", doubleBytes(std::nan("")), true, false, 0},
        {"three bytes", {0, 0, 1}, false, false, 0},
        {"empty", {}, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts at 0, the value the rejected rows expect, so a decoder that writes garbage before
        // it refuses a cell is caught.
        int64_t value = 0;
        // data() of an empty vector may or may not be null, so the empty case passes nullptr
        // explicitly.
        EXPECT_EQ(DecodeCallNumberCell(c.bytes.empty() ? nullptr : c.bytes.data(), static_cast<int32_t>(c.bytes.size()),
                                       c.real, &value),
                  c.used);
        EXPECT_EQ(value, c.value);
    }
    // A blob address has no NUL after it: only its own bytes are read (the sanitizer build sees any more).
    const std::vector<unsigned char> blob = {'+', '8', '6', '1', '3', '8'};
    EXPECT_EQ(DecodeCallAddressCell(blob.data(), static_cast<int32_t>(blob.size())), "+86138");
    const unsigned char cut[] = {'+', '1', 0, '9'};
    // The text ends at the first NUL inside the given length, so the 9 behind it is dropped.
    EXPECT_EQ(DecodeCallAddressCell(cut, 4), "+1");
    const unsigned char empty[] = {0, '1'};
    EXPECT_EQ(DecodeCallAddressCell(empty, 2), "");
    // A null pointer gives an empty address even when the length claims three bytes.
    EXPECT_EQ(DecodeCallAddressCell(nullptr, 3), "");
}

TEST_F(CallLogLoadTest, RestoredCallsKeepTheirValuesInEveryStoreLayout) {
    struct Case {
        const char* version;
        CallStoreLayout layout;
    };
    for (const Case& c : {Case{"9.3.5", CallStoreLayout::kIos8}, Case{"10.3.1", CallStoreLayout::kIos10},
                          Case{"11.2.5", CallStoreLayout::kLater}}) {
        SCOPED_TRACE(c.version);
        CallHistoryPlan plan;
        plan.iosMajor = std::atoi(c.version);
        plan.layout = c.layout;
        plan.productVersion = c.version;
        // The fractions test the cut to whole seconds: 61.75 becomes 61, and a date of kBaseDate +
        // 100.5 is listed as 512733700.
        plan.calls = {Call(1, "+8613800000001", kBaseDate + 3600.5, 61.75, 1),
                      Call(40, "+8613800000040", kBaseDate + 0.75, 150, 1, true),
                      Call(41, "friend@example.com", kBaseDate + 100.5, 12.5, 0, true)};
        Write(plan);
        Open(c.version);
        ASSERT_EQ(manager->LoadCCalllog(), 0);
        std::vector<std::string> restored;
        for (const std::string& line : Listed())
            if (line.find(" restored") != std::string::npos) restored.push_back(line);
        // The order in which deleted cells are found is not under test. After sorting, '+' comes
        // before 'f', which gives the expected order.
        std::sort(restored.begin(), restored.end());
        // Whole durations are kept as integers (00 96 for 150), fractional ones as doubles.
        EXPECT_EQ(restored, (std::vector<std::string>{"+8613800000040 512733600 150 1 0 restored",
                                                      "friend@example.com 512733700 12 0 0 restored"}));
        // Live calls precede restored ones, so the front line is the single live call with its key
        // 1.
        EXPECT_EQ(Listed().front(), "+8613800000001 512737200 61 1 1");
        Reset();
    }
}

TEST_F(CallLogLoadTest, AnEmptyStoreIsReadFromItsMddataByTheLiveReaderOnly) {
    Write(backupgen::SampleCallHistory(9));
    // The rename has to come before the empty file is written, or the database itself would be
    // emptied and then moved.
    std::filesystem::rename(StorePath(), StorePath() + ".mddata");
    testsupport::WriteText(StorePath(), "");
    Open("9.3.5");
    ASSERT_EQ(manager->LoadCCalllog(), 0);
    const std::vector<std::string> listed = Listed();
    // Deepsift gets the empty file and restores nothing from the store.
    EXPECT_EQ(listed, Join({{"+8613700000001 480000000 35 4 1"}, kStoreCalls,
                            {"+8613700000002 480003600 20 5 0 restored"}}));
}

TEST_F(CallLogLoadTest, AStoppedLoadReadsNothingAndDoesNotRunAgain) {
    Write(backupgen::SampleCallHistory(10));
    Open("10.3.1");
    std::unique_ptr<ITask> task(manager->CreateLoadTask());
    ASSERT_TRUE(task);
    // The stop is set before any load starts, so LoadCCalllog finds it at once. It still returns 0
    // and marks the manager as loaded, which is why the later Dowork adds no records.
    task->StopWork();
    EXPECT_EQ(manager->LoadCCalllog(), 0);
    EXPECT_EQ(manager->GetCount(), 0);
    EXPECT_EQ(manager->loaded, 1);
    task->Dowork();  // clears the stop, but the manager has loaded
    EXPECT_EQ(manager->stop, 0);
    EXPECT_EQ(manager->GetCount(), 0);
}

TEST_F(CallLogLoadTest, AnUnreadableDatabaseIsReportedAndTheOtherIsStillRead) {
    Write(backupgen::SampleCallHistory(9));
    const std::string old = Root() + "/" + kCallHistoryDbFileId;
    // The file exists but has no SQLite header. Unlike an absent file, this makes the load return
    // -1, though the store's calls are still listed.
    testsupport::WriteText(old, std::string(4096, 'x'));
    const auto before = testsupport::Snapshot(Root());
    Open("9.3.5");
    EXPECT_EQ(manager->LoadCCalllog(), -1);
    EXPECT_EQ(Listed(), Join({kStoreCalls, {kStoreRestored}}));
    EXPECT_EQ(testsupport::Snapshot(Root()), before);

    // A host that runs the load task learns it too.
    Reset();
    // A new manager is needed, because the first one counts as loaded and its task would not read
    // the files again.
    Open("9.3.5");
    std::unique_ptr<ITask> task(manager->CreateLoadTask());
    EXPECT_EQ(task->Dowork(), -1);
    EXPECT_EQ(Listed(), Join({kStoreCalls, {kStoreRestored}}));
}

TEST_F(CallLogLoadTest, AStoreLinkingOutOfItsBackupIsNotRead) {
    Write(backupgen::SampleCallHistory(9));
    const std::string outside = dir.File("outside.db");
    // The store moves intact and stays readable through the link, so its content cannot be the
    // reason for the refusal.
    std::filesystem::rename(StorePath(), outside);
    std::filesystem::create_symlink(outside, StorePath());
    Open("9.3.5");
    EXPECT_EQ(manager->LoadCCalllog(), -1);
    EXPECT_EQ(Listed(), (std::vector<std::string>{"+8613700000001 480000000 35 4 1",
                                                  "+8613700000002 480003600 20 5 0 restored"}));
}

TEST_F(CallLogLoadTest, CommitsOnlyInTheIndexedLogAreReadAndACallItDeletedIsRestored) {
    CallHistoryPlan plan = backupgen::SampleCallHistory(11);
    // The log adds call 50 and deletes call 31, the newest of the sample. A reader of the main
    // file alone would miss the first and still list the second as live.
    plan.walSql =
        "INSERT INTO ZCALLRECORD (Z_PK, Z_ENT, Z_OPT, ZDATE, ZDURATION, ZORIGINATED, ZADDRESS) "
        "VALUES (50, 2, 1, 512800000, 9, 1, CAST('+8613800000050' AS BLOB)); DELETE FROM ZCALLRECORD WHERE Z_PK=31;";
    Write(plan);
    const auto before = testsupport::Snapshot(Root());
    Open("11.2.5");
    ASSERT_EQ(manager->LoadCCalllog(), 0);
    const std::vector<std::string> listed = Listed();
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(listed.front(), "+8613800000050 512800000 9 1 50");
    // The call deleted in the log comes back exactly once, with id 0 in place of 31.
    EXPECT_EQ(std::count(listed.begin(), listed.end(), "+15550100002 512744400 0 0 0 restored"), 1);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), "+15550100002 512744400 0 0 31"), 0);
    // Opening a database with a log in place can make SQLite checkpoint it or leave a "-shm" file,
    // and either would show up here.
    EXPECT_EQ(testsupport::Snapshot(Root()), before);
}

}  // namespace
