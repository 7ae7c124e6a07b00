// Loading the calendar: events with their location and reminders with their own dates in both backup
// generations, events restored from free space, rows that live only in the indexed log, ".mddata",
// the file names of write-back mode, an encrypted backup's copy, and databases that cannot be read.
#include <cstring>
#include <thread>

#include "backupgen/Calendar.h"
#include "deepsift/DbFileClass.h"
#include "pim/CalendarManager.h"
#include "pim/PimTestFixture.h"
#include "ravelbox/ConfigureTool.h"
#include "ravelbox/MbdbIndex.h"

namespace {

using backupgen::CalendarItemRow;
using backupgen::CalendarPlan;

// Runs the calendar manager against generated backups. A test writes the backup for a version,
// opens a manager on it, loads, and compares the whole list as text lines, so order, defaults and
// the restored mark are checked together. Tests that go through several versions reset the fixture
// before the next pass writes and opens its own backup.
class CalendarLoadTest
    : public pimtest::PimBackupTest<CCalendarManager, ICalendarManager, &IDevice::GetCalendarManager> {
protected:
    // A failed build is reported with the generator's own message through EXPECT, because the
    // ASSERT macros need a function returning void. The caller therefore goes on with whatever
    // files were filled in.
    std::vector<backupgen::BackupFile> Files(const CalendarPlan& plan) {
        std::vector<backupgen::BackupFile> files;
        std::string error;
        EXPECT_TRUE(backupgen::CalendarFiles(plan, files, &error)) << error;
        return files;
    }

    // Each record as "summary|location|description|start|end|tz|all day|calendar|reminder|rowid", with
    // "|restored" for a restored one, in list order.
    std::vector<std::string> Listed() const {
        std::vector<std::string> out;
        for (int i = 0; i < manager->GetCount(); ++i) {
            const CCalendar* c = manager->GetCalendarByIndex(i);
            // The all-day value is joined as the text the record holds, unlike the numbers around
            // it, so a restored cell decoded as its raw byte instead of "1" would show up as a
            // different line.
            out.push_back(c->summary + "|" + c->location + "|" + c->description + "|" + std::to_string(c->start) +
                          "|" + std::to_string(c->end) + "|" + c->startTimeZone + "|" + c->allDay + "|" +
                          std::to_string(c->calendarId) + "|" + std::to_string(c->reminder) + "|" +
                          std::to_string(c->rowid) + (c->deleted ? "|restored" : ""));
        }
        return out;
    }
};

// The live rows come in rowid order. Columns without a value show as empty text or 0: "Someday"
// keeps its end but lists 0 as start, and the two reminders have the time zone "_float".
const std::vector<std::string> kLive = {
    "Team meeting|Room 4|Quarterly plan|512733600|512737200|Europe/Berlin|0|1|0|1",
    "Call the bank|||512700000|512710000|_float|0|1|1|2",  // a reminder: made and done
    "Buy stamps|||512740800|512744400|_float|0|1|1|3",     // a reminder without those dates
    "Someday|||0|512800000|Europe/Berlin|0|1|0|4",         // no start_date
};
// "1" as all day: the integer cell's value, not its byte.
const std::string kRestored = "DELETED-HOLIDAY-3c1e||gone but not forgotten|512870400|512956800|Europe/Berlin|1|0|0|0|restored";

TEST_F(CalendarLoadTest, EventsRemindersAndRestoredEventsInBothGenerations) {
    // The expected list is the four live rows followed by the restored one, which carries neither
    // a calendar number nor a rowid and so shows 0 for both.
    std::vector<std::string> all = kLive;
    all.push_back(kRestored);
    // The version says which readers run; 6.1 reads as iOS 10 and still finds a flat backup's file.
    for (const char* version : {"9.3.5", "10.3.1", "6.1"}) {
        SCOPED_TRACE(version);
        Write(version, Files(backupgen::SampleCalendar()));
        const auto before = testsupport::Snapshot(Root());
        testsupport::LogCapture log;
        Open(version);
        EXPECT_EQ(manager->LoadCalendar(), 1);
        EXPECT_EQ(Listed(), all);
        EXPECT_EQ(testsupport::Snapshot(Root()), before);  // reading wrote nothing into the backup
        const std::string text = log.Text();
        // The text was taken after one load of one root, so both lines belong to that single load;
        // the second call further down cannot add to this count.
        EXPECT_EQ(pimtest::Occurrences(text, "[Ravelbox] : CCalendarManager GetDeletedCalendarFromSqliteFile"), 2);
        EXPECT_NE(text.find("[Ravelbox] : CCalendarManager LoadCalendar end"), std::string::npos);
        // Loaded once.
        EXPECT_EQ(manager->LoadCalendar(), 0);
        // Four live records and one restored make five, so 0 to 4 are the valid indexes and 5 is
        // the first one refused. A second load that appended again would give ten.
        EXPECT_EQ(manager->GetCount(), 5);
        EXPECT_EQ(manager->GetCalendarByIndex(5), nullptr);
        EXPECT_EQ(manager->GetCalendarByIndex(-1), nullptr);
        // The log is read afresh here, since the copy in text was taken before the refused index
        // calls.
        EXPECT_NE(log.Text().find("[Ravelbox] : CCalendarManager GetCalendarByIndex failed for index large tsize"),
                  std::string::npos);
        Reset();
    }
}

TEST_F(CalendarLoadTest, AnEventOnlyInTheIndexedLogIsListedAndLaterRootsFollow) {
    CalendarPlan plan = backupgen::SampleCalendar();
    // This row sets a start but no end, so its line further down shows 0 as end. It lives in the
    // log alone, which means a reader that opens just the main database file would miss it.
    CalendarItemRow late;
    late.rowid = 9;
    late.summary = "Booked after the last checkpoint";
    late.start = "512990000";
    late.inLog = true;
    plan.items.push_back(late);
    for (const char* version : {"9.3.5", "10.3.1"}) {
        SCOPED_TRACE(version);
        Write(version, Files(plan));
        Write(version, Files(backupgen::SampleCalendar()), "second");
        const auto before = testsupport::Snapshot(Root());
        Open(version);
        manager->AddBackupFolder(Utf8ToWide(Root("second")));
        ASSERT_EQ(manager->LoadCalendar(), 1);
        const std::vector<std::string> listed = Listed();
        // The first root gives four live rows, the one from the log and the restored one, six in
        // all; the second gives the plain sample's five. Index 4 is thus the logged row, 5 the
        // first root's restored event and 6 the start of the second root.
        ASSERT_EQ(listed.size(), 11u);
        EXPECT_EQ(listed[4], "Booked after the last checkpoint|||512990000|0|Europe/Berlin|0|1|0|9");
        EXPECT_EQ(listed[5], kRestored);
        EXPECT_EQ(listed[6], kLive[0]);  // the second root's after the first's
        EXPECT_EQ(testsupport::Snapshot(Root()), before);
        Reset();
    }
}

TEST_F(CalendarLoadTest, RestoredRowsDecodeByColumnType) {
    // Cells as Deepsift hands them: texts with their length, integers and reals big-endian.
    struct Cells {
        // Three layers: bytes owns the data, cells points into bytes, and row points to cells.
        // Both vectors get their size in the constructor, and the pointers are made in Row()
        // alone, so returning a Cells by value before that call leaves nothing dangling.
        std::vector<std::vector<unsigned char>> bytes;
        std::vector<DbFileCell> cells;
        DbFileRow row;
        explicit Cells(size_t count) : bytes(count), cells(count) {}
        void Text(size_t i, const std::string& text) { bytes[i].assign(text.begin(), text.end()); }
        void Integer(size_t i, std::vector<unsigned char> value) { bytes[i] = std::move(value); }
        void Real(size_t i, double value) {
            // The double's bits are copied into an integer and emitted from the top byte down
            // (shifts 56, 48, ... 0), which gives big-endian bytes whatever the byte order of the
            // host.
            uint64_t bits;
            std::memcpy(&bits, &value, sizeof bits);
            bytes[i].clear();
            for (int b = 7; b >= 0; --b) bytes[i].push_back(static_cast<unsigned char>(bits >> (8 * b)));
        }
        // Call this after the last setter: a later Text, Integer or Real may move the bytes the
        // cells point to. The returned row stays usable as long as this object does. A cell that
        // was not set is handed over as a null pointer with size 0.
        const DbFileRow* Row() {
            row.cells.clear();
            for (size_t i = 0; i < bytes.size(); ++i) {
                cells[i] = {bytes[i].empty() ? nullptr : bytes[i].data(), static_cast<int32_t>(bytes[i].size())};
                row.cells.push_back(&cells[i]);
            }
            return &row;
        }
    };
    // Cells are found by position: 1 is the summary, 4 the description, 5 the start, 6 the time
    // zone, 7 the end, 9 all day and 36 the entity type. The count checks keep the shorter rows
    // from writing past their last cell.
    auto event = [](size_t count, std::vector<unsigned char> entity) {
        Cells c(count);
        c.Text(1, "Trip");
        c.Text(4, "by train");
        // The fraction is cut off, not rounded: 512870400.75 must come out as 512870400, where
        // rounding would give 512870401.
        c.Real(5, 512870400.75);
        c.Text(6, "Europe/Paris");
        // Read big-endian, 0x1E92C300 is 512934656, the end expected below. An end date must
        // decode from an integer cell as well as from a real one.
        c.Integer(7, {0x1E, 0x92, 0xC3, 0x00});  // a whole end date kept as an integer
        if (count > 9) c.Integer(9, {0x01});
        if (count > 36) c.Integer(36, std::move(entity));
        return c;
    };
    struct Case {
        const char* what;
        size_t cells;
        std::vector<unsigned char> entity;
        bool taken;
        int reminder;
    };
    // The cases sit on both sides of two limits. Nine cells are refused and ten accepted; with 37
    // cells the entity type at index 36 is present but not used, and from 38 on the value 3 makes
    // a reminder while 2 leaves an event.
    const Case cases[] = {
        {"9 cells: skipped", 9, {}, false, 0},
        {"10 cells: an event", 10, {}, true, 0},
        {"37 cells: entity_type 3 but no reminder", 37, {0x03}, true, 0},
        {"38 cells: a reminder", 38, {0x03}, true, 1},
        {"38 cells: an event", 38, {0x02}, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Cells cells = event(c.cells, c.entity);
        CCalendar record;
        EXPECT_EQ(RestoredCalendarItem(cells.Row(), record), c.taken);
        if (!c.taken) {
            // A refused row must not leave the record marked as restored. The remaining fields are
            // not compared for it.
            EXPECT_EQ(record.deleted, 0);
            continue;
        }
        EXPECT_EQ(record.summary, "Trip");
        EXPECT_EQ(record.description, "by train");
        EXPECT_EQ(record.start, 512870400);
        EXPECT_EQ(record.end, 512934656);
        EXPECT_EQ(record.startTimeZone, "Europe/Paris");
        EXPECT_EQ(record.allDay, "1");
        EXPECT_EQ(record.reminder, c.reminder);
        EXPECT_EQ(record.deleted, 1);
        EXPECT_EQ(record.rowid, 0);
    }
    // Unusable cells leave their fields at their defaults.
    Cells empty(10);
    CCalendar record;
    // Acceptance depends on the number of cells and not on their content, so ten empty cells still
    // make a record.
    ASSERT_TRUE(RestoredCalendarItem(empty.Row(), record));
    // The joined text is empty only if both fields are, so one comparison covers the two.
    EXPECT_EQ(record.summary + record.allDay, "");
    EXPECT_EQ(record.start, 0);
}

TEST_F(CalendarLoadTest, AnEmptyDatabaseIsReadFromItsMddataByTheFlatLiveReaderOnly) {
    const std::vector<backupgen::BackupFile> files = Files(backupgen::SampleCalendar());
    Write("9.3.5", files);
    // The same backup serves both halves of the test: the content now sits in the ".mddata" and
    // the plain database file is empty. What differs between the two loads is the version given to
    // Open.
    ASSERT_TRUE(backupgen::MoveIntoMddata(Root(), "9.3.5", files[0]));
    Open("9.3.5");
    ASSERT_EQ(manager->LoadCalendar(), 1);
    EXPECT_EQ(Listed(), kLive);  // Deepsift gets the empty file and restores nothing
    Reset();
    Open("10.3.1");  // the iOS 10 readers take no ".mddata": the empty file is no database to them
    EXPECT_EQ(manager->LoadCalendar(), -1);
    EXPECT_EQ(manager->GetCount(), 0);
}

TEST_F(CalendarLoadTest, WriteBackModeReadsTheFlatNameAndEncryptedBackupsTheirCopy) {
    // The flat copy holds one event, the "xx/" file the sample: with a registry only the copy is read.
    CalendarPlan copy;
    CalendarItemRow only;
    only.rowid = 7;
    only.summary = "In the working copy";
    only.start = "512000000";
    copy.items = {only};
    Write("10.3.1", Files(backupgen::SampleCalendar()));
    const std::vector<backupgen::BackupFile> flat = Files(copy);
    ASSERT_TRUE(backupgen::WriteFileBytes(Root() + "/" + kCalendarDbFileId, flat[0].content));
    MbdbIndex index;
    ConfigureTool registry;
    // Handing a registry to Open is what selects write-back mode. The registry keeps a plain
    // pointer to the index, so both are locals that outlive the manager opened on them.
    registry.index = &index;
    Open("10.3.1", &registry);
    ASSERT_EQ(manager->LoadCalendar(), 1);
    EXPECT_EQ(Listed(), std::vector<std::string>{"In the working copy|||512000000|0|Europe/Berlin|0|1|0|7"});
    Reset();

    for (const char* version : {"9.3.5", "10.3.1"}) {
        SCOPED_TRACE(version);
        std::error_code ec;
        // Clears out the flat copy from the first half, and on the second pass the other version's
        // backup, so that neither can be read in place of the encrypted one.
        std::filesystem::remove_all(Root(), ec);
        ASSERT_TRUE(backupgen::WriteEncryptedMarkedBackup(Root(), version, Files(backupgen::SampleCalendar())));
        host.encrypted = true;
        Open(version);
        ASSERT_EQ(manager->LoadCalendar(), 1);
        EXPECT_EQ(manager->GetCount(), 5);
        Reset();
        host.encrypted = false;
    }
}

TEST_F(CalendarLoadTest, ADatabaseThatCannotBeReadAnswersMinusOneAndSaysWhy) {
    struct Case {
        const char* what;
        std::string sql;  // empty: the bytes are no database at all
        const char* reason;
    };
    // In the third case CalendarItem has its columns and one row, so the load gets past the first
    // table check and the missing Location table alone decides the answer.
    const Case cases[] = {
        {"no database", "", "Calendar.sqlitedb cannot be read"},
        {"no calendar tables", "CREATE TABLE unrelated(x); INSERT INTO unrelated VALUES(1);",
         "Calendar.sqlitedb has no table calendaritem"},
        {"no location table",
         "CREATE TABLE CalendarItem(ROWID INTEGER PRIMARY KEY, summary TEXT, location_id INTEGER, description TEXT,"
         " start_date REAL, end_date REAL, start_tz TEXT, all_day INTEGER, calendar_id INTEGER, entity_type INTEGER,"
         " creation_date REAL, completion_date REAL); INSERT INTO CalendarItem(ROWID, summary) VALUES (1, 'x');",
         "Calendar.sqlitedb has no table location"},
    };
    backupgen::BackupFile file;
    file.domain = backupgen::kCalendarDomain;
    file.relativePath = backupgen::kCalendarPath;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.sql.empty()) {
            file.content = std::string(4096, 'z');
        } else {
            backupgen::AppDatabase db;
            db.schema = {c.sql};
            ASSERT_TRUE(backupgen::AppDatabaseBytes(db, file.content));
        }
        Write("10.3.1", {file});
        testsupport::LogCapture log;
        Open("10.3.1");
        // The load runs through the task here, so the -1 has to pass through Dowork unchanged. The
        // caller deletes the task.
        ITask* task = manager->CreateLoadTask();
        EXPECT_EQ(task->Dowork(), -1);  // the host running the task learns it too
        delete task;
        EXPECT_EQ(manager->GetCount(), 0);
        EXPECT_NE(log.Text().find(c.reason), std::string::npos) << log.Text();
        Reset();
    }
    // No calendar at all is no error.
    Write("10.3.1", {});
    Open("10.3.1");
    // A missing file counts as a successful load with no records, whereas a file that is there but
    // cannot be read gives -1.
    EXPECT_EQ(manager->LoadCalendar(), 1);
    EXPECT_EQ(manager->GetCount(), 0);
}

TEST_F(CalendarLoadTest, TwoLoadsAtOnceAgreeAndAStoppedLoadReadsNothing) {
    Write("10.3.1", Files(backupgen::SampleCalendar()));
    Open("10.3.1");
    ICalendarManager* other = nullptr;
    device->GetCalendarManager(&other, nullptr);
    ASSERT_NE(other, nullptr);
    int first = 0, second = 0;
    // Each thread loads its own manager and writes its own result variable; both are read after
    // the joins, so the comparisons need no lock.
    std::thread a([&] { first = manager->LoadCalendar(); });
    std::thread b([&] { second = other->LoadCalendar(); });
    a.join();
    b.join();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
    ASSERT_EQ(other->GetCount(), manager->GetCount());
    for (int i = 0; i < manager->GetCount(); ++i)
        EXPECT_EQ(other->GetCalendarByIndex(i)->summary, manager->GetCalendarByIndex(i)->summary);
    EXPECT_EQ(other->Release(), 1);

    ICalendarManager* stopped = nullptr;
    device->GetCalendarManager(&stopped, nullptr);
    ITask* task = stopped->CreateLoadTask();
    task->StopWork();
    // 0 is also what an already loaded manager answers, so this value alone does not show that
    // nothing was read. The count of five after Dowork does: a finished load would not have run
    // again.
    EXPECT_EQ(stopped->LoadCalendar(), 0);  // stopped on entry: not loaded yet
    EXPECT_EQ(task->Dowork(), 0);           // Dowork clears the flag and loads
    EXPECT_EQ(stopped->GetCount(), 5);
    delete task;
    stopped->Release();
}

}  // namespace
