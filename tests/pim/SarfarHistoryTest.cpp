// Safari history: visits newest first with their pages in both backup generations, restored visits
// after their root's live ones, a visit only in the indexed log, and the erasing work on the working
// copy: the wipe, and the delete of whole history items that commits all or nothing before it wipes.
#include "backupgen/Safari.h"
#include "pim/PimTestFixture.h"
#include "pim/SarfarHistoryManager.h"

namespace {

using backupgen::HistoryPlan;
using testsupport::RecordingCallback;

// This text is the title of the sample's deleted visit. It serves twice: as the title a restored
// visit must show, and as raw bytes looked for in the database file to tell whether a wipe really
// removed them.
const std::string kMarker = "DELETED-VISIT-5b2e";
// The registry entry expected once a wipe has succeeded. Tests that expect failure check instead
// that the registry holds no entry at all.
const std::string kRegistered = "0|AppDomain-com.apple.mobilesafari|Library/Safari/History.db||No note";

// Load tests read the backup itself through Open, while erasing tests go through Prepare and work
// on the flat copy in the work folder. That split lets them compare a snapshot of the backup
// before and after.
class SarfarHistoryTest
    : public pimtest::PimBackupTest<CSarfarHistoryManager, ISarfarHistoryManager, &IDevice::GetSarfarHistoryManager> {
protected:
    std::vector<backupgen::BackupFile> Files(const HistoryPlan& plan) {
        std::vector<backupgen::BackupFile> files;
        std::string error;
        EXPECT_TRUE(backupgen::HistoryFiles(plan, files, &error)) << error;
        return files;
    }
    // Each visit as "title|url|time|count|item|source|destination", "|restored" for a restored one.
    std::vector<std::string> Listed() const {
        std::vector<std::string> out;
        for (int i = 0; i < manager->GetCount(); ++i) {
            const CSarfarHistory* h = manager->GetSarfarHistoryByIndex(i);
            out.push_back(h->title + "|" + h->url + "|" + std::to_string(h->visitTime) + "|" +
                          std::to_string(h->visitCount) + "|" + std::to_string(h->historyItemId) + "|" +
                          std::to_string(h->redirectSource) + "|" + std::to_string(h->redirectDestination) +
                          (h->deleted ? "|restored" : ""));
        }
        return out;
    }
    // A backup of the version with the sample history copied into the work folder, the manager over
    // the copy, loaded.
    void Prepare(const std::string& version) {
        Write(version, Files(backupgen::SampleHistory()));
        PrepareWork(version, {kSafariHistoryDbFileId});
        ASSERT_NE(OpenWork(version), nullptr);
        ASSERT_EQ(manager->LoadSarfarHistory(), 1);
    }
    std::string Copy() const { return Work() + "/" + kSafariHistoryDbFileId; }
    // Visit ids, a semicolon, then item ids, read straight from the copy and not from the
    // manager's list. The untouched sample gives "1,2,3;1,2,3". A query that fails contributes its
    // error text, which the rollback test relies on.
    std::string Visits() const {
        return testsupport::WorkQuery(Copy(), "SELECT id FROM history_visits ORDER BY id") + ";" +
               testsupport::WorkQuery(Copy(), "SELECT id FROM history_items ORDER BY id");
    }
    // Indexes are positions in the manager's loaded list, not database ids, and a negative one
    // puts a null entry into the selection. The result is the task's callback code, or 0 when no
    // task was made or no code came.
    int Delete(std::vector<int> indexes, RecordingCallback& callback) {
        std::vector<CSarfarHistory*> chosen;
        for (int i : indexes) chosen.push_back(i < 0 ? nullptr : manager->GetSarfarHistoryByIndex(i));
        return RunTask(manager->DeleteSeletedRecord(chosen, &callback), callback);
    }
};

// The sample as loaded. "Evening news" and "Morning news" are two visits of item 1, so both show a
// count of 2. The redirect fields hold visit ids: "Evening news" comes from visit 2, and "Cart",
// which is visit 2, leads to visit 3. Times descend among the live visits only.
const std::vector<std::string> kListed = {
    "Evening news|https://news.example.com/|512744400|2|1|2|0",
    "Cart|https://shop.example.org/cart|512740800|1|2|0|3",
    "Morning news|https://news.example.com/|512733600|2|1|0|0",
    kMarker + "||512700000|0|0|0|0|restored",  // the REAL time cut to whole seconds
};

TEST_F(SarfarHistoryTest, VisitsNewestFirstThenRestoredOnesInBothGenerations) {
    HistoryPlan plan = backupgen::SampleHistory();
    plan.items.push_back({9, "https://late.example.com/", 1, false, true});
    plan.visits.push_back({9, 9, "512750000", "Only in the log", 0, 0, false, true});
    std::vector<std::string> expected = kListed;
    // Time 512750000 is later than 512744400, the newest sample visit, so the visit found only in
    // the log belongs at the front and not after the rows of the main database file.
    expected.insert(expected.begin(), "Only in the log|https://late.example.com/|512750000|1|9|0|0");
    for (const char* version : {"9.3.5", "10.3.1"}) {
        SCOPED_TRACE(version);
        Write(version, Files(plan));
        Write(version, Files(backupgen::SampleHistory()), "second");
        const auto before = testsupport::Snapshot(Root());
        testsupport::LogCapture log;
        Open(version);
        manager->AddBackupFolder(Utf8ToWide(Root("second")));
        ITask* task = manager->CreateLoadTask();
        // The load task answers 0 where a direct LoadSarfarHistory call answers 1. The caller owns
        // the task and deletes it while the manager is still alive.
        EXPECT_EQ(task->Dowork(), 0);
        delete task;
        std::vector<std::string> both = expected;
        // Roots are appended whole and not merged by time. The second root's "Evening news"
        // therefore follows the first root's restored visit, although it is far newer.
        both.insert(both.end(), kListed.begin(), kListed.end());  // the second root after the first
        EXPECT_EQ(Listed(), both);
        // Reading must leave the backup folder as it was, even with a log beside the database, so
        // the snapshot is taken after writing and before the device is opened.
        EXPECT_EQ(testsupport::Snapshot(Root()), before);
        const std::string text = log.Text();
        for (const char* line : {"[Ravelbox] : CSarfarHistoryManager load memo", "[Ravelbox] : GetSarfarHistoryFromSqliteTable End",
                                 "[Ravelbox] : GetDeletedSarfarHistoryFromSqliteFile",
                                 "[Ravelbox] : CSarfarHistoryoManager load memo end"})
            EXPECT_NE(text.find(line), std::string::npos) << line;
        // The list holds 5 + 4 = 9 visits, indexes 0 to 8, so 10 lies past the end. The answer is
        // null plus a log line.
        EXPECT_EQ(manager->GetSarfarHistoryByIndex(10), nullptr);
        EXPECT_NE(log.Text().find("[Ravelbox] : CSarfarHistoryManager GetMemoByIndex failed for index too large"),
                  std::string::npos);
        Reset();
    }
}

TEST_F(SarfarHistoryTest, WipeVacuumsTheCopyAndAMissingOneFails) {
    Prepare("10.3.1");
    const auto before = testsupport::Snapshot(Root());
    testsupport::LogCapture log;
    RecordingCallback callback;
    // Checks the starting state: without the marker in the copy, its absence after the wipe would
    // prove nothing.
    ASSERT_TRUE(backupgen::FileHoldsMarker(Copy(), kMarker));
    // The erasing tasks here report 48 for success and 49 for failure through the callback.
    EXPECT_EQ(RunTask(manager->WipeDeletedRecord(&callback), callback), 48);
    EXPECT_FALSE(backupgen::FileHoldsMarker(Copy(), kMarker));
    EXPECT_EQ(backupgen::IntegrityCheck(Copy()), "ok");
    EXPECT_EQ(Entry(kSafariHistoryDbFileId), kRegistered);
    EXPECT_EQ(testsupport::Snapshot(Root()), before);
    EXPECT_NE(log.Text().find(" WipeDeletedRecordWork sarfarhistory"), std::string::npos);

    // The manager keeps its loaded visits, so index 0 is still a valid selection below and the
    // failure comes from the absent file. Clearing the entries makes a wrongly added registration
    // visible.
    std::filesystem::remove(Copy());
    registry.entries.clear();
    EXPECT_EQ(RunTask(manager->WipeDeletedRecord(&callback), callback), 49);
    EXPECT_EQ(Delete({0}, callback), 49);
    // SQLite can create a missing database when it opens one. A failed task must not leave such an
    // empty file behind.
    EXPECT_FALSE(std::filesystem::exists(Copy()));
    EXPECT_TRUE(registry.entries.empty());
}

TEST_F(SarfarHistoryTest, DeletingAVisitDeletesItsWholeItemThenWipes) {
    Prepare("10.3.1");
    RecordingCallback callback;
    testsupport::LogCapture log;
    EXPECT_EQ(Delete({0}, callback), 48);  // "Evening news": every visit of news.example.com goes
    // Visits 1 and 3 belonged to item 1, so both are gone together with the item, although only
    // one of them was selected. Visit 2 stays with its item 2, and item 3 stays too.
    EXPECT_EQ(Visits(), "2;2,3");
    EXPECT_FALSE(backupgen::FileHoldsMarker(Copy(), kMarker));  // and the wipe that follows vacuums
    EXPECT_EQ(Entry(kSafariHistoryDbFileId), kRegistered);
    EXPECT_NE(log.Text().find("[CSarfarHistoryManager] DeleteSeletedRecord"), std::string::npos);
    EXPECT_NE(log.Text().find("[CSarfarHistoryManager] DeleteSeletedRecordWork begin"), std::string::npos);
}

TEST_F(SarfarHistoryTest, RestoredNullAndOtherRootSelections) {
    Prepare("10.3.1");
    std::vector<backupgen::BackupFile> files = Files(backupgen::SampleHistory());
    RecordingCallback callback;
    // A restored visit names item 0, which matches nothing: the outcome is the wipe's.
    EXPECT_EQ(Delete({3}, callback), 48);
    EXPECT_EQ(Visits(), "1,2,3;1,2,3");
    registry.entries.clear();
    // Only null entries: as nothing selected, nothing opened.
    EXPECT_EQ(Delete({-1, -1}, callback), 49);
    EXPECT_EQ(Delete({}, callback), 49);
    EXPECT_TRUE(registry.entries.empty());
    Reset();

    Write("10.3.1", files, "second");
    PrepareWork("10.3.1", {kSafariHistoryDbFileId});
    OpenWork("10.3.1");
    manager->AddBackupFolder(Utf8ToWide(Root("second")));
    ASSERT_EQ(manager->LoadSarfarHistory(), 1);
    ASSERT_EQ(manager->GetCount(), 8);
    // The loaded list is four visits per root, so index 5 is position 1 of the second root. Its
    // item number 2 also exists in the first root's copy. Deleting by number alone would remove
    // the wrong page there, so a selection with nothing from the first root counts as a failure.
    EXPECT_EQ(Delete({5}, callback), 49);  // the second root's "Cart": item 2 of another file
    EXPECT_EQ(Visits(), "1,2,3;1,2,3");
    EXPECT_TRUE(registry.entries.empty());
    // Index 1 is the first root's own "Cart". One usable visit is enough for the task to go on:
    // item 2 and its visit are deleted from the copy, and the foreign entry does not stop it.
    EXPECT_EQ(Delete({5, 1}, callback), 48);
    EXPECT_EQ(Visits(), "1,3;1,3");
}

TEST_F(SarfarHistoryTest, AFailingStatementRollsBothBackAndNothingIsWiped) {
    struct Case {
        const char* what;
        const char* sql;
        std::string visits;
    };
    // The first case breaks the delete on history_visits. The second lets that one run and aborts
    // the delete on history_items, so visits 1 and 3 must come back through the rollback.
    const Case cases[] = {
        {"no history_visits table", "DROP TABLE history_visits", "no such table: history_visits;1,2,3"},
        {"a trigger refuses the second statement",
         "CREATE TRIGGER keep BEFORE DELETE ON history_items BEGIN SELECT RAISE(ABORT, 'kept'); END", "1,2,3;1,2,3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Prepare("10.3.1");
        EXPECT_EQ(testsupport::WorkQuery(Copy(), c.sql), "");
        // Read after the schema change, since that statement alters the file itself. From here on
        // any difference would come from the delete task.
        const std::string bytes = testsupport::ReadText(Copy());
        RecordingCallback callback;
        EXPECT_EQ(Delete({0}, callback), 49);
        EXPECT_EQ(Visits(), c.visits);
        // A byte comparison also catches a vacuum, which the id lists would not show. Comparing
        // inside EXPECT_TRUE keeps a failure from printing two whole binary files.
        EXPECT_TRUE(testsupport::ReadText(Copy()) == bytes);  // rolled back, and not vacuumed
        EXPECT_TRUE(registry.entries.empty());
        Reset();
        // The dropped table or the trigger lives in this copy, so the folder is removed before the
        // next case prepares its own.
        std::filesystem::remove_all(Work());
    }
}

}  // namespace
