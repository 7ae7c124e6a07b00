// Wipe and delete of the call history over the registry's work folder: the selected rows and every
// deleted call's bytes gone from the working copy, one registration, records of another database
// left out, and failures that change, register and create nothing.
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "mbdb/RegistryFixture.h"
#include "messages/CallTestFixture.h"
#include "ravelbox/ConfigureTool.h"
#include "ravelbox/MbdbIndex.h"

using backupgen::CallHistoryPlan;
using calltest::Call;
using calltest::kBaseDate;
using Dictionary = std::map<std::string, boost::any>;

namespace {

// Deletes and wipes calls in a copy of the databases, then looks for what is left, both through
// SQLite and as raw bytes. Prepare writes a backup, has the registry copy the databases to the
// work folder, opens the manager there and loads it. The tests then run a task, check its code and
// inspect the work folder, the registry's entries and sometimes the backup. Addresses carry a
// marker because a row can vanish from its table while its bytes stay in the file. Adding 1000
// keeps a marker from being the start of another, as 3 would be of 30.
std::string Marker(int64_t rowId) { return "+86MARK" + std::to_string(1000 + rowId); }

// Four calls with marked addresses, and a deleted one.
std::vector<backupgen::CallRow> MarkedCalls() {
    // The keys 12, 7, 30 and 31 follow neither rising nor falling order, so a result in selection
    // order cannot come from a sort by key. Call 5 is written as deleted, so it can be loaded only
    // as a restored record.
    return {Call(12, Marker(12), kBaseDate + 40, 150, 1), Call(7, Marker(7), kBaseDate + 30, 12.5, 0),
            Call(30, Marker(30), kBaseDate + 20, 61, 1), Call(31, Marker(31), kBaseDate + 10, 5, 0),
            Call(5, Marker(5), kBaseDate, 42, 1, true)};
}

// Adds the registry side to the call fixture: a work folder that tasks change, and a backup that
// must stay as it was written.
class CallLogWipeTest : public calltest::CallBackupTest {
protected:
    CallLogWipeTest() {
        std::filesystem::create_directories(work);
        std::filesystem::create_directories(keep);
    }

    // Writes the backup, points the registry at it and copies the call databases flat into the work
    // folder, as the host does before it opens a device there.
    void Prepare(const CallHistoryPlan& plan, const std::string& version, bool copyBoth = false) {
        // The order matters: the registry needs the written manifest before it can copy, and the
        // copies must exist before the manager loads. A failed ASSERT returns from here alone, not
        // from the test.
        Write(plan);
        index = std::make_unique<MbdbIndex>();  // an index loads once: a new one per backup
        index->manifestPath = Root() + (plan.iosMajor <= 9 ? "/Manifest.mbdb" : "/Manifest.db");
        registry.workFolder = work;
        registry.keepFolder = keep;
        registry.backupFolder = Root();
        registry.iosMajor = static_cast<uint32_t>(plan.iosMajor);
        registry.index = index.get();
        // Before iOS 8 call_history.db is the one database copied. Later versions get the store,
        // and copyBoth adds the old file for the iOS 9 case.
        const bool old = plan.iosMajor < 8;
        if (old || copyBoth) {
            // The copy reports failure as an empty path.
            ASSERT_FALSE(registry.CopyFileToDevicesDirectory(work, kCallHistoryDbFileId).empty());
        }
        if (!old) {
            ASSERT_FALSE(registry.CopyFileToDevicesDirectory(work, kCallStoreFileId).empty());
        }
        backupBefore = testsupport::Snapshot(Root());
        // The manager's root is the work folder and not the backup, so what it deletes is deleted
        // from the copies.
        Open(version, &registry, work);
        ASSERT_EQ(manager->LoadCCalllog(), 0);
    }

    // Restored records have id 0, so ById(0, 1) gives the first of them. With both databases
    // loaded an id can name two records, and this returns the first; tests of that case search by
    // address instead.
    CCallHistory* ById(int32_t recordId, int32_t deleted = 0) {
        for (CCallHistory* c : manager->records)
            if (c->recordId == recordId && c->deleted == deleted) return c;
        return nullptr;
    }

    // Keys left in the working copy's table.
    std::vector<int64_t> Keys(const std::string& file, const char* sql) {
        std::vector<int64_t> keys;
        sqlite3* db = nullptr;
        // Opened read-only, so that the check itself cannot change the file it judges.
        EXPECT_EQ(sqlite3_open_v2((work + "/" + file).c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr), SQLITE_OK);
        while (sqlite3_step(stmt) == SQLITE_ROW) keys.push_back(sqlite3_column_int64(stmt, 0));
        sqlite3_finalize(stmt);
        // Deleting rows and clearing free space rewrites pages, so the file must also still be
        // sound. SQLite answers with the single row "ok" when it finds no damage.
        sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr);
        EXPECT_EQ(sqlite3_step(stmt), SQLITE_ROW);
        EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "ok");
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        return keys;
    }

    // Whether any file of the work folder holds the bytes.
    bool WorkHolds(const std::string& bytes) {
        // Searches whole files, not just tables, so bytes left in free pages or in a journal or
        // log beside the database count as well.
        for (const auto& [name, content] : registrytest::Snapshot(work))
            if (content.find(bytes) != std::string::npos) return true;
        return false;
    }

    std::string work = dir.File("work");
    std::string keep = dir.File("keep");
    // Prepare replaces this and at once gives the registry the new address, as the registry holds
    // a plain pointer to it.
    std::unique_ptr<MbdbIndex> index;
    ConfigureTool registry;
    testsupport::RecordingCallback callback;
    std::map<std::string, std::string> backupBefore;
};

TEST_F(CallLogWipeTest, DeletingThreeOfFourCallsLeavesTheFourthAndNoTraceOfTheOthers) {
    struct Case {
        const char* version;
        int major;
        std::string fileId;
        const char* keys;
        std::string registered;  // the file the registry names for the version
    };
    for (const Case& c : {Case{"10.3.1", 10, kCallStoreFileId, "SELECT Z_PK FROM ZCALLRECORD", kCallStoreFileId},
                          Case{"7.1.2", 7, kCallHistoryDbFileId, "SELECT ROWID FROM call", kCallHistoryDbFileId}}) {
        SCOPED_TRACE(c.version);
        CallHistoryPlan plan;
        plan.iosMajor = c.major;
        plan.layout = backupgen::CallStoreLayoutFor(c.major);
        (c.major >= 8 ? plan.calls : plan.oldCalls) = MarkedCalls();
        Prepare(plan, c.version);
        ASSERT_EQ(manager->GetCount(), 5);
        // Without this check the later absence of call 5 would prove nothing, since its bytes
        // might never have been in the copy.
        ASSERT_TRUE(WorkHolds(Marker(5)));  // the deleted call is still in free space
        const std::vector<CCallHistory*> chosen = {ById(12), ById(7), ById(30)};
        // The ids keep the order of the selection: 12, 7, 30.
        EXPECT_EQ(JoinRecordIds(chosen), "12,7,30");
        EXPECT_EQ(calltest::RunTask(manager->DeleteSeletedRecord(chosen, &callback), callback, tasks), kCodeCallsWiped);
        EXPECT_EQ(Keys(c.fileId, c.keys), std::vector<int64_t>{31});
        // Call 5 was not selected, yet its bytes must go too, because a delete also wipes what was
        // deleted earlier.
        for (int64_t gone : {12, 7, 30, 5}) EXPECT_FALSE(WorkHolds(Marker(gone))) << gone;
        // Guards against a wipe that passes the check above by destroying the calls that should
        // stay.
        EXPECT_TRUE(WorkHolds(Marker(31)));
        ASSERT_EQ(registry.entries.size(), 1u);
        // The key is worked out from domain and path, so the entry is tied to the place the file
        // has on the device and not just to the constant used for the copy.
        EXPECT_EQ(registry.entries.count(backupgen::FileId(c.major >= 8 ? "HomeDomain" : "WirelessDomain",
                                                           c.major >= 8 ? "Library/CallHistoryDB/CallHistory.storedata"
                                                                        : "Library/CallHistory/call_history.db")),
                  1u);
        EXPECT_EQ(manager->GetCount(), 5);  // the list stays as loaded
        EXPECT_EQ(testsupport::Snapshot(Root()), backupBefore);

        // A second wipe is done again and leaves the registration as it was.
        EXPECT_EQ(calltest::RunTask(manager->WipeDeletedRecord(&callback), callback, tasks), kCodeCallsWiped);
        EXPECT_EQ(registry.entries.size(), 1u);
        Reset();
        // The registry outlives the round. An entry kept from 10.3.1 would make the count 2 in the
        // 7.1.2 round.
        registry.entries.clear();
        // The old store still holds the marker of call 31, which would satisfy the next round's
        // search whatever its own database held.
        std::filesystem::remove_all(work);
        std::filesystem::create_directories(work);
    }
}

TEST_F(CallLogWipeTest, SelectionsOfRestoredOrNullRecordsOnlyWipe) {
    CallHistoryPlan plan;
    plan.calls = MarkedCalls();
    Prepare(plan, "10.3.1");
    // The only selected record is already deleted and has no row to remove, so the task goes
    // straight to the wipe and succeeds.
    EXPECT_EQ(calltest::RunTask(manager->DeleteSeletedRecord({ById(0, 1)}, &callback), callback, tasks),
              kCodeCallsWiped);
    EXPECT_FALSE(WorkHolds(Marker(5)));
    // A null entry is skipped in the same way. This differs from an empty selection, which fails
    // without a wipe.
    EXPECT_EQ(calltest::RunTask(manager->DeleteSeletedRecord({nullptr}, &callback), callback, tasks), kCodeCallsWiped);
    EXPECT_EQ(Keys(kCallStoreFileId, "SELECT Z_PK FROM ZCALLRECORD ORDER BY Z_PK"),
              (std::vector<int64_t>{7, 12, 30, 31}));
}

TEST_F(CallLogWipeTest, RecordsOfTheOtherDatabaseAreLeftOut) {
    // iOS 9 keeps call_history.db beside the store; its ROWIDs would name unrelated store rows.
    CallHistoryPlan plan = backupgen::SampleCallHistory(9);
    plan.calls = MarkedCalls();
    // Keys 12 and 31 exist in both databases on purpose: a delete by number alone would hit the
    // wrong call in the store.
    plan.oldCalls = {Call(12, "+8613700000012", 480000000, 35, 4), Call(31, "+8613700000031", 480000100, 20, 5)};
    Prepare(plan, "9.3.5", true);
    // Searches by address, because ById(12) could return the record of either database.
    auto byAddress = [&](const std::string& address) -> CCallHistory* {
        for (CCallHistory* c : manager->records)
            if (c->address == address) return c;
        return nullptr;
    };
    CCallHistory* old = byAddress("+8613700000012");
    ASSERT_NE(old, nullptr);
    const auto workBefore = registrytest::Snapshot(work);
    // A selection with nothing but foreign records fails. It does not turn into a plain wipe, as a
    // selection of restored records does.
    EXPECT_EQ(calltest::RunTask(manager->DeleteSeletedRecord({old}, &callback), callback, tasks), kCodeCallsWipeFailed);
    EXPECT_EQ(registrytest::Snapshot(work), workBefore);
    EXPECT_TRUE(registry.entries.empty());

    // Beside a store record, the old one is left out and the store record alone goes.
    EXPECT_EQ(calltest::RunTask(manager->DeleteSeletedRecord({old, byAddress(Marker(31))}, &callback), callback, tasks),
              kCodeCallsWiped);
    EXPECT_EQ(Keys(kCallStoreFileId, "SELECT Z_PK FROM ZCALLRECORD ORDER BY Z_PK"), (std::vector<int64_t>{7, 12, 30}));
    // Row 31 is still here although the store's row 31 has just been deleted, so the delete
    // touched one database.
    EXPECT_EQ(Keys(kCallHistoryDbFileId, "SELECT ROWID FROM call ORDER BY ROWID"), (std::vector<int64_t>{12, 31}));
}

TEST_F(CallLogWipeTest, RecordsOfAnotherRootAreLeftOut) {
    // A second root holds a copy of the same store: its call 12 names the first root's row 12 too.
    CallHistoryPlan plan;
    plan.calls = MarkedCalls();
    Prepare(plan, "10.3.1");
    // The manager from Prepare has already loaded one root, so a new one is opened to load both.
    Reset();
    const std::string second = dir.File("second");
    std::filesystem::create_directories(second);
    // Copied before any task runs, so both stores hold the same rows and only the root tells their
    // records apart.
    std::filesystem::copy_file(work + "/" + kCallStoreFileId, second + "/" + kCallStoreFileId);
    Open("10.3.1", &registry, work);
    manager->AddBackupFolder(Utf8ToWide(second));
    ASSERT_EQ(manager->LoadCCalllog(), 0);
    std::vector<CCallHistory*> twelves;
    for (CCallHistory* c : manager->records)
        if (c->recordId == 12 && c->deleted == 0) twelves.push_back(c);
    ASSERT_EQ(twelves.size(), 2u);
    const auto workBefore = registrytest::Snapshot(work);
    // Roots load in order, so twelves[1] belongs to the second folder. Matching by key alone would
    // delete row 12 from the first root's store.
    EXPECT_EQ(calltest::RunTask(manager->DeleteSeletedRecord({twelves[1]}, &callback), callback, tasks),
              kCodeCallsWipeFailed);
    EXPECT_EQ(registrytest::Snapshot(work), workBefore);
    EXPECT_TRUE(registry.entries.empty());
    // The same key from the first root is accepted, so the refusal above came from the root and
    // not from the row.
    EXPECT_EQ(calltest::RunTask(manager->DeleteSeletedRecord({twelves[0]}, &callback), callback, tasks), kCodeCallsWiped);
    EXPECT_EQ(Keys(kCallStoreFileId, "SELECT Z_PK FROM ZCALLRECORD ORDER BY Z_PK"), (std::vector<int64_t>{7, 30, 31}));
}

TEST_F(CallLogWipeTest, FailuresReportAndChangeRegisterAndCreateNothing) {
    CallHistoryPlan plan;
    plan.calls = MarkedCalls();
    const std::string store = work + "/" + kCallStoreFileId;
    struct Case {
        const char* what;
        // Runs after Prepare, so the manager has loaded good records before the file is removed,
        // spoilt or held.
        std::function<void()> arrange;
        bool deleteSelection;  // a delete of call 12 rather than a wipe
    };
    sqlite3* holder = nullptr;
    const Case cases[] = {
        {"missing file, wipe", [&] { std::filesystem::remove(store); }, false},
        {"missing file, delete", [&] { std::filesystem::remove(store); }, true},
        {"not a database", [&] { testsupport::WriteText(store, std::string(8192, 'x')); }, false},
        {"not a database, delete", [&] { testsupport::WriteText(store, std::string(8192, 'x')); }, true},
        {"held by a writer",
         [&] {
             ASSERT_EQ(sqlite3_open_v2(store.c_str(), &holder, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
             ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Prepare(plan, "10.3.1");
        // Taken before the file is disturbed, so the delete cases have a valid selection and can
        // fail only because of the file.
        CCallHistory* twelve = ById(12);
        c.arrange();
        // Taken after the disturbance, so a task that creates a new database in place of the
        // missing one is noticed.
        const auto workBefore = registrytest::Snapshot(work);
        CAsynTask* task = c.deleteSelection ? manager->DeleteSeletedRecord({twelve}, &callback)
                                            : manager->WipeDeletedRecord(&callback);
        EXPECT_EQ(calltest::RunTask(task, callback, tasks), kCodeCallsWipeFailed);
        EXPECT_EQ(registrytest::Snapshot(work), workBefore);  // nothing created or changed
        EXPECT_TRUE(registry.entries.empty());
        // The connection is closed before the folder is removed, and the pointer cleared so that
        // later rounds do not close it twice.
        if (holder) {
            sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(holder);
            holder = nullptr;
        }
        Reset();
        std::filesystem::remove_all(work);
        std::filesystem::create_directories(work);
    }
}

TEST_F(CallLogWipeTest, WithoutARootOrASelectionNothingRuns) {
    auto* bare = new CCalllogManager(nullptr, &registry, nullptr, "9.0");
    EXPECT_EQ(bare->iosMajor, 9);
    CCallHistory call;
    // The work methods are called directly, without a task, so their return value can be checked
    // beside the code sent to the callback.
    EXPECT_EQ(bare->WipeDeletedRecordWork(&callback), -1);
    // The delete reads its records from this field. It is filled so that the missing root, and not
    // an empty selection, causes the failure.
    bare->selection = {&call};
    EXPECT_EQ(bare->DeleteSeletedRecordWork(&callback), -1);
    // Two calls give exactly two codes, so a failure is reported once and not again on the way
    // out.
    EXPECT_EQ(callback.Codes(), (std::vector<int>{kCodeCallsWipeFailed, kCodeCallsWipeFailed}));
    bare->Release();

    CallHistoryPlan plan;
    plan.calls = MarkedCalls();
    Prepare(plan, "10.3.1");
    // An empty selection is refused even with a valid root and a readable store, so a caller who
    // chose nothing does not set off a wipe.
    EXPECT_EQ(calltest::RunTask(manager->DeleteSeletedRecord({}, &callback), callback, tasks), kCodeCallsWipeFailed);
    EXPECT_TRUE(WorkHolds(Marker(5)));  // no wipe ran
    EXPECT_TRUE(registry.entries.empty());
}

}  // namespace
