// Erasing calendar events on the registry's working copy: the wipe vacuums the restored event's bytes
// away, the delete removes the selected events in one transaction (all or nothing), records of another
// root are left out, and nothing is registered for work that failed.
#include "backupgen/Calendar.h"
#include "pim/CalendarManager.h"
#include "pim/PimTestFixture.h"

namespace {

using testsupport::RecordingCallback;

const std::string kMarker = "DELETED-HOLIDAY-3c1e";  // the sample's deleted event
const std::string kRegistered = "0|HomeDomain|Calendar.sqlitedb||No note";

class CalendarEraseTest
    : public pimtest::PimBackupTest<CCalendarManager, ICalendarManager, &IDevice::GetCalendarManager> {
protected:
    // A backup of the version with the sample calendar, its database copied into the work folder, and
    // the manager over the copy, loaded.
    void Prepare(const std::string& version) {
        std::vector<backupgen::BackupFile> files;
        ASSERT_TRUE(backupgen::CalendarFiles(backupgen::SampleCalendar(), files));
        Write(version, files);
        PrepareWork(version, {kCalendarDbFileId});
        ASSERT_NE(OpenWork(version), nullptr);
    }
    std::string Copy() const { return Work() + "/" + kCalendarDbFileId; }
    std::string Rows() const { return testsupport::WorkQuery(Copy(), "SELECT ROWID FROM CalendarItem ORDER BY ROWID"); }
    int Delete(std::vector<int> indexes, RecordingCallback& callback) {
        std::vector<CCalendar*> chosen;
        for (int i : indexes) chosen.push_back(i < 0 ? nullptr : manager->GetCalendarByIndex(i));
        return RunTask(manager->DeleteSeletedRecord(chosen, &callback), callback);
    }
};

TEST_F(CalendarEraseTest, WipeVacuumsTheCopyAndRegistersItOnce) {
    for (const char* version : {"9.3.5", "10.3.1"}) {
        SCOPED_TRACE(version);
        Prepare(version);
        const auto before = testsupport::Snapshot(Root());
        ASSERT_EQ(manager->LoadCalendar(), 1);
        ASSERT_TRUE(backupgen::FileHoldsMarker(Copy(), kMarker));
        testsupport::LogCapture log;
        RecordingCallback callback;
        EXPECT_EQ(RunTask(manager->WipeDeletedRecord(&callback), callback), 40);
        EXPECT_FALSE(backupgen::FileHoldsMarker(Copy(), kMarker));
        EXPECT_EQ(backupgen::IntegrityCheck(Copy()), "ok");
        EXPECT_EQ(Rows(), "1,2,3,4");
        EXPECT_EQ(registry.entries.size(), 1u);
        EXPECT_EQ(Entry(kCalendarDbFileId), kRegistered);
        EXPECT_EQ(testsupport::Snapshot(Root()), before);  // the backup itself is only read
        const std::string text = log.Text();
        for (const char* line : {"[CCalendarManager] WipeDeletedRecord task", "[CCalendarManager] WipeDeletedRecordWork begin",
                                 "[CCalendarManager] : WipeDeletedRecordWork calendar",
                                 "[CCalendarManager] WipeDeletedRecordWork end"})
            EXPECT_NE(text.find(line), std::string::npos) << line;
        Reset();
        std::filesystem::remove_all(Work());
    }
}

TEST_F(CalendarEraseTest, AWipeOrDeleteWithoutTheDatabaseFailsAndMakesNothing) {
    std::filesystem::create_directories(Work());
    index.manifestPath = Root() + "/Manifest.db";
    registry.index = &index;
    OpenWork("10.3.1");
    RecordingCallback callback;
    EXPECT_EQ(RunTask(manager->WipeDeletedRecord(&callback), callback), 41);
    EXPECT_TRUE(std::filesystem::is_empty(Work()));
    manager->records.push_back(new CCalendar());
    manager->KeepRoot(manager->records.back());
    testsupport::LogCapture log;
    EXPECT_EQ(Delete({0}, callback), 41);
    EXPECT_NE(log.Text().find("calendar db ["), std::string::npos);
    EXPECT_EQ(Delete({}, callback), 41);  // nothing selected
    EXPECT_TRUE(std::filesystem::is_empty(Work()));
    EXPECT_TRUE(registry.entries.empty());
}

TEST_F(CalendarEraseTest, DeleteRemovesTheSelectedEventsInOneTransaction) {
    Prepare("10.3.1");
    ASSERT_EQ(manager->LoadCalendar(), 1);
    RecordingCallback callback;
    testsupport::LogCapture log;
    EXPECT_EQ(Delete({0, -1, 2}, callback), 40);  // a null entry is skipped
    EXPECT_EQ(Rows(), "2,4");
    EXPECT_EQ(Entry(kCalendarDbFileId), kRegistered);
    EXPECT_TRUE(backupgen::FileHoldsMarker(Copy(), kMarker));  // no vacuum: the restored event's bytes stay
    EXPECT_NE(log.Text().find("DeleteSeletedRecordWork(count = 3)..."), std::string::npos);
    EXPECT_NE(log.Text().find("Nt_WipeCalendarSuccess!"), std::string::npos);
    // A restored event has rowid 0: its statement matches nothing, which is no failure.
    EXPECT_EQ(Delete({4}, callback), 40);
    EXPECT_EQ(Rows(), "2,4");
}

TEST_F(CalendarEraseTest, AFailingStatementRollsTheWholeRequestBack) {
    struct Case {
        const char* what;
        const char* sql;  // run on the copy after the load
        std::string rows;
    };
    const Case cases[] = {
        // The second DELETE is refused: the first one's row is back.
        {"a trigger refuses the second", "CREATE TRIGGER keep BEFORE DELETE ON CalendarItem WHEN old.ROWID = 2 "
                                         "BEGIN SELECT RAISE(ABORT, 'kept'); END",
         "1,2,3,4"},
        {"no calendaritem table", "DROP TABLE CalendarItem", "no such table: CalendarItem"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Prepare("10.3.1");
        ASSERT_EQ(manager->LoadCalendar(), 1);
        EXPECT_EQ(testsupport::WorkQuery(Copy(), c.sql), "");
        RecordingCallback callback;
        testsupport::LogCapture log;
        EXPECT_EQ(Delete({0, 1, 2}, callback), 41);
        EXPECT_EQ(Rows(), c.rows);
        EXPECT_TRUE(registry.entries.empty());
        EXPECT_NE(log.Text().find("sqlite3_exec [delete from calendaritem where rowid = "), std::string::npos);
        EXPECT_EQ(log.Text().find("Nt_WipeCalendarSuccess!"), std::string::npos);
        Reset();
        std::filesystem::remove_all(Work());
    }
}

TEST_F(CalendarEraseTest, RecordsOfAnotherRootAreLeftOut) {
    Prepare("10.3.1");
    std::vector<backupgen::BackupFile> files;
    ASSERT_TRUE(backupgen::CalendarFiles(backupgen::SampleCalendar(), files));
    Write("10.3.1", files, "second");
    manager->AddBackupFolder(Utf8ToWide(Root("second")));
    ASSERT_EQ(manager->LoadCalendar(), 1);
    ASSERT_EQ(manager->GetCount(), 10);
    RecordingCallback callback;
    // Index 7 is the second root's rowid 3, which names another event in the first root's file.
    EXPECT_EQ(Delete({7}, callback), 41);
    EXPECT_EQ(Rows(), "1,2,3,4");
    EXPECT_TRUE(registry.entries.empty());
    EXPECT_EQ(Delete({7, 0}, callback), 40);
    EXPECT_EQ(Rows(), "2,3,4");
}

}  // namespace
