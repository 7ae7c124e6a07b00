// The frame every category manager shares: construction from the host, the loaded-once load with its
// stop flag, item by index and the shared counts, the lazily made worker with its wipe and delete
// tasks, the vacuum that never creates, the lookup by file id in both layouts, the Deepsift pass and
// the decoding of its cells.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Common/Digest.h"
#include "Common/GeneralFunction.h"
#include "Common/SqliteChange.h"
#include "Common/TaskWorker.h"
#include "Win32Compat.h"
#include "backupgen/AppDb.h"
#include "deepsift/DbFileClass.h"
#include "device/ManagerFrame.h"
#include "device/ManagerHost.h"
#include "messages/DeletedCells.h"
#include "ravelbox/ConfigureTool.h"
#include "ravelbox/MbdbIndex.h"
#include "ravelbox/Ravelbox.h"
#include "support/TestHost.h"
#include "support/TestSupport.h"

using testsupport::RecordingCallback;
using testsupport::TempDir;
using testsupport::TestHost;

namespace {

// Drives the shared manager frame through a small manager, CProbeManager, whose methods record
// what the frame passes to them. Loads visit the backup roots one by one, while wipe and delete
// work is wrapped in tasks that can run on a worker and report through a callback. FrameTest
// supplies the temporary folder, the host and a device that has to be released. Managers built
// without a device get their roots from AddBackupFolder, which keeps most tests free of a real
// backup. The later tests call the free helpers for lists, statements, cells, file lookup and
// database opening directly.
const LogPlace kPlace{"CProbeManager::Probe", "ProbeManager"};
const char* const kRefusal = "[Ravelbox] : CProbeManager GetProbeByIndex failed for index too large";
const std::string kProbeId = "2041457d5fe04d39d0ab481178355df6781e6858";
// Searched for in the raw bytes of the database file as well as in recovered rows, so it has to be
// a text that occurs nowhere else in the file.
const std::string kMarker = "MARKER-DELETED-ROW-7f3a";
// The probe borrows the calendar's pair of result codes. The wipe reports one of the two.
constexpr int kDone = kCalendarCodes.done, kFailed = kCalendarCodes.failed;

// A category manager as the category issues write them: its interface would come first.
class CProbeManager : public CManagerFrame {
public:
    CProbeManager(IDevice* device, ConfigureTool* registry, CTaskWorker* worker, const std::string& version,
                  FrameOrigin origin = FrameOrigin::AtConstruction)
        : CManagerFrame(device, registry, worker, version, origin) {}

    // The frame calls the lambda once for each root. It notes the root and the layout, then
    // applies whichever of the three switches a test has set, so a change, a stop or a fault
    // happens in the middle of the loop.
    int Load() {
        return RunLoad({kPlace, "[Ravelbox] : CProbeManager LoadProbe", "[Ravelbox] : CProbeManager LoadProbe end"},
                       [&](const std::wstring& root, bool flat) {
                           visited.push_back(root);
                           flats.push_back(flat);
                           if (addRootWhileLoading) backupRoots.push_back(L"/added");
                           if (stopWhileLoading) stop = true;
                           // Throws an int and not a std::exception, so a handler for standard
                           // exceptions alone would let it through.
                           if (throwWhileLoading) throw 1;
                       });
    }
    int LoadWith(int argument) {
        arguments.push_back(argument);
        return 0;
    }
    // Stores whether there was a callback as 1 or 0, which a test can compare without knowing the
    // pointer.
    int LoadWithCallback(CCallBack* callback) {
        arguments.push_back(callback ? 1 : 0);
        return 0;
    }
    // Notes its place in the sequence and the worker in use, then leaves the vacuum, the report
    // and the registration to the frame. The result is 0 with the done code, or -1 with the failed
    // code.
    int WipeDeletedRecordWork(CCallBack* callback) {
        order.push_back(static_cast<int>(order.size()));
        workers.push_back(worker);
        return RunWipeWork(callback, {kPlace, "[CProbeManager] WipeDeletedRecordWork begin",
                                      "[CProbeManager] WipeDeletedRecordWork end", kDone, kFailed,
                                      [&] { return VacuumDatabase(kProbeId, kPlace, nullptr); },
                                      &ConfigureTool::RegisterCalendarDb});
    }
    // Copies the selection as it stands when the work runs, not when the task was made. That
    // difference is what the delete test looks at.
    int DeleteSeletedRecordWork(CCallBack* callback) {
        seen.push_back(selection);
        ReportCode(callback, kDone);
        return 0;
    }

    // Filled together with flats, one entry per visited root, so the same index in both belongs to
    // the same visit.
    std::vector<std::wstring> visited;
    std::vector<bool> flats;
    bool addRootWhileLoading = false, stopWhileLoading = false, throwWhileLoading = false;
    std::vector<int> order, arguments;
    std::vector<CTaskWorker*> workers;
    // The one slot that all delete tasks of this manager share. ProbeDeleteTask names it as a
    // template argument.
    std::vector<int*> selection;
    std::vector<std::vector<int*>> seen;
};

using ProbeLoadTask = CFrameLoadTask<CProbeManager, &CProbeManager::Load>;
using ProbeWipeTask = CFrameWorkTask<CProbeManager, &CProbeManager::WipeDeletedRecordWork>;
using ProbeDeleteTask =
    CFrameDeleteTask<CProbeManager, int, &CProbeManager::selection, &CProbeManager::DeleteSeletedRecordWork>;

const TaskTexts kTaskTexts{kPlace, "[Ravelbox] : CProbeLoadTask dowork", "[Ravelbox] : CProbeLoadTask Stopwork"};

// A database iOS-like enough for the vacuum: WAL header, one live row, one row deleted with its marker.
backupgen::AppDatabase CalendarLike() {
    backupgen::AppDatabase db;
    db.domain = "HomeDomain";
    db.relativePath = "Library/Calendar/Calendar.sqlitedb";
    db.schema = {"CREATE TABLE CalendarItem (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, summary TEXT, "
                 "start_date REAL, all_day INTEGER)"};
    db.rows = {"INSERT INTO CalendarItem VALUES (1, 'live meeting', 600000000.5, 0)",
               "INSERT INTO CalendarItem VALUES (2, '" + kMarker + "', 600000100.0, 1)"};
    // Runs after the inserts. The deleted row leaves its bytes in the file, which both the wipe
    // test and the recovery test need.
    db.deleteAfter = {"DELETE FROM CalendarItem WHERE ROWID = 2"};
    return db;
}

struct FrameTest : ::testing::Test {
    FrameTest() : exe(dir.path()) {}
    // Fills the host before the factory reads it. The member device is simply overwritten, so a
    // caller that asks for a second device must release the first one itself.
    IDevice* Device(const std::string& version, bool encrypted = false) {
        host.backupPath = Utf8ToWide(dir.path());
        host.productVersion = version;
        host.encrypted = encrypted;
        device = CRavelboxFactory::GetInstance(&host, false);
        return device;
    }
    ~FrameTest() override {
        // The body of the destructor runs before the members are destroyed, so the host and the
        // folder still exist during the release.
        if (device) device->Release(&host);
    }
    TempDir dir;
    testsupport::ScopedExeFolder exe;
    TestHost host;
    IDevice* device = nullptr;
};

TEST_F(FrameTest, ConstructionReadsRootsAndMajorFromTheHost) {
    struct Case {
        std::string version;
        int major;
        bool flat;
    };
    // The major number is read up to the dot. "11" and the empty text have no dot and fall back to
    // 9, and the flat layout goes with that 9. Both 10 and 6 are read as not flat.
    for (const Case& c : {Case{"10.3.1", 10, false}, Case{"9.3.5", 9, true}, Case{"6.1", 6, false},
                          Case{"11", 9, true}, Case{"", 9, true}}) {
        IDevice* made = Device(c.version);
        // The version argument is "9.0" in every round, yet the expected major follows the host,
        // so the argument does not override a device.
        CProbeManager probe(made, nullptr, nullptr, "9.0");
        EXPECT_EQ(probe.iosMajor, c.major) << c.version;
        EXPECT_EQ(probe.FlatReaders(), c.flat) << c.version;
        ASSERT_EQ(probe.backupRoots.size(), 1u);
        EXPECT_EQ(probe.backupRoots[0], Utf8ToWide(dir.path()));
        made->Release(&host);
        // Cleared after the release, or the fixture would release the same device again.
        device = nullptr;
    }
    CProbeManager encrypted(Device("9.3.5", true), nullptr, nullptr, "9.0");
    ASSERT_EQ(encrypted.backupRoots.size(), 1u);
    // For an encrypted backup the root is the folder with the decrypted copy and not the backup
    // itself.
    EXPECT_EQ(encrypted.backupRoots[0], Utf8ToWide(dir.path()) + L"\\zelmora");
    device->Release(&host);  // the next Device() would leave it unreleased
    device = nullptr;

    CProbeManager alone(nullptr, nullptr, nullptr, "9.0");
    EXPECT_TRUE(alone.backupRoots.empty());
    EXPECT_EQ(alone.iosMajor, 9);
    // With no roots the load still succeeds and returns 1, without a single visit.
    EXPECT_EQ(alone.Load(), 1);
    EXPECT_TRUE(alone.visited.empty());
    // Without a device the version argument decides: "8.4" gives major 8.
    CProbeManager older(nullptr, nullptr, nullptr, "8.4");
    EXPECT_EQ(older.iosMajor, 8);

    // A manager that reads its origin later has no root and major 9 until it asks for them.
    CProbeManager later(Device("10.3.1"), nullptr, nullptr, "9.0", FrameOrigin::Later);
    EXPECT_TRUE(later.backupRoots.empty());
    EXPECT_EQ(later.iosMajor, 9);
    // Only this call reads the host, and it fills the roots and the major number together.
    later.TakeOrigin();
    EXPECT_EQ(later.iosMajor, 10);
    ASSERT_EQ(later.backupRoots.size(), 1u);
    EXPECT_EQ(later.backupRoots[0], Utf8ToWide(dir.path()));
}

TEST_F(FrameTest, LoadsOnceRootsCountedOnceAndStopsBetweenRoots) {
    CProbeManager probe(nullptr, nullptr, nullptr, "9.0");
    probe.AddBackupFolder(L"/a");  // the same folder twice is read twice
    probe.AddBackupFolder(L"/a");
    probe.addRootWhileLoading = true;
    // Each visit appends another root while the loop is running. The number of roots is fixed
    // beforehand, so "/added" is not visited and the loop ends after two.
    EXPECT_EQ(probe.Load(), 1);
    EXPECT_EQ(probe.visited, (std::vector<std::wstring>{L"/a", L"/a"}));
    EXPECT_EQ(probe.flats, (std::vector<bool>{true, true}));
    // A second load returns 0 and visits nothing, even though the list of roots has grown
    // meanwhile.
    EXPECT_EQ(probe.Load(), 0);
    EXPECT_EQ(probe.visited.size(), 2u);

    // Stopped on entry: nothing runs and the manager is not yet loaded; the task's Dowork clears it.
    CProbeManager stopped(nullptr, nullptr, nullptr, "10.0");
    stopped.AddBackupFolder(L"/r1");
    stopped.AddBackupFolder(L"/r2");
    ProbeLoadTask task(&stopped, kTaskTexts);
    task.StopWork();
    // The result is 0 as for a repeated load. The loaded mark tells them apart: it stays false
    // here, so a later load can still run.
    EXPECT_EQ(stopped.Load(), 0);
    EXPECT_FALSE(stopped.loaded);
    stopped.stopWhileLoading = true;
    // Dowork clears the stop set above, so the load begins. The first visit sets it again, and
    // "/r2" is not reached.
    EXPECT_EQ(task.Dowork(), 0);
    EXPECT_EQ(stopped.visited, std::vector<std::wstring>{L"/r1"});  // the stop ends the loop
    EXPECT_EQ(stopped.flats, std::vector<bool>{false});
    stopped.stopWhileLoading = false;
    task.Dowork();  // loaded once, also after a stopped load
    EXPECT_EQ(stopped.visited.size(), 1u);

    CProbeManager faulty(nullptr, nullptr, nullptr, "9.0");
    faulty.AddBackupFolder(L"/x");
    faulty.AddBackupFolder(L"/y");
    // The first root throws, so the second is not visited. The load still returns 1.
    faulty.throwWhileLoading = true;
    EXPECT_EQ(faulty.Load(), 1);  // the fault ends the loop, nothing leaves
    EXPECT_EQ(faulty.visited.size(), 1u);

    // A task without a manager must get through both Dowork and StopWork without a fault.
    ProbeLoadTask orphan(nullptr, kTaskTexts);
    EXPECT_EQ(orphan.Dowork(), 0);
    orphan.StopWork();

    // A task made with an int hands it to the load.
    CProbeManager located(nullptr, nullptr, nullptr, "9.0");
    CFrameArgLoadTask<CProbeManager, &CProbeManager::LoadWith> withArgument(&located, kTaskTexts, 7);
    // Set first to show that Dowork clears the stop before it calls the load with the argument.
    withArgument.StopWork();
    EXPECT_EQ(withArgument.Dowork(), 0);
    EXPECT_FALSE(located.stop);
    EXPECT_EQ(located.arguments, std::vector<int>{7});
    CFrameCallbackLoadTask<CProbeManager, &CProbeManager::LoadWithCallback> withCallback(&located, kTaskTexts);
    EXPECT_EQ(withCallback.Dowork(), 0);
    EXPECT_EQ(located.arguments, (std::vector<int>{7, 0}));  // run from the task: no callback
}

// Has just the GetCount that MessageCountOf calls on each entry.
struct Thread {
    int messages;
    int GetCount() const { return messages; }
};

TEST(FrameSlots, ItemByIndexCountsAndStub) {
    testsupport::LogCapture log;
    int a = 1, b = 2, c = 3;
    std::vector<int*> records{&a, &b, &c};
    EXPECT_EQ(CountOf(records), 3);
    EXPECT_EQ(EntryAt(records, 2, &kPlace, kRefusal), &c);
    // The place and the refusal text may be left out.
    EXPECT_EQ(EntryAt(records, 0), &a);
    EXPECT_EQ(log.Text().find(kRefusal), std::string::npos);
    // Index 3 equals the count and is the first one past the end. It gives null and writes the
    // refusal, which the valid lookups above did not.
    EXPECT_EQ(EntryAt(records, 3, &kPlace, kRefusal), nullptr);
    EXPECT_NE(log.Text().find(kRefusal), std::string::npos);
    EXPECT_EQ(EntryAt(records, -1), nullptr);
    EXPECT_EQ(EntryAt(std::vector<int*>(), 0), nullptr);

    Thread three{3}, none{0}, five{5};
    // A null entry is skipped and adds nothing: 3 + 0 + 5 = 8.
    EXPECT_EQ(MessageCountOf(std::vector<Thread*>{&three, &none, nullptr, &five}), 8);
    EXPECT_EQ(MessageCountOf(std::vector<Thread*>()), 0);

    std::vector<int*> selection(1000, &a);
    // The stub takes the whole selection and makes no task, so callers get null.
    EXPECT_EQ(DeleteSeletedRecordStub(std::move(selection), nullptr), nullptr);
}

// The database placed flat under a root, as write-back mode keeps its copies.
std::string PlaceFlat(const std::string& root, const std::string& bytes) {
    const std::string path = root + "/" + kProbeId;
    backupgen::WriteFileBytes(path, bytes);
    return path;
}

TEST_F(FrameTest, WipeVacuumsAwayDeletedBytesAndNeverCreatesAFile) {
    std::string bytes;
    ASSERT_TRUE(backupgen::AppDatabaseBytes(CalendarLike(), bytes));
    const std::string path = PlaceFlat(dir.path(), bytes);
    // Checks the starting point. If the marker were already gone, its absence after the wipe would
    // prove nothing.
    ASSERT_TRUE(backupgen::FileHoldsMarker(path, kMarker));  // the deleted row is still in free space

    CProbeManager probe(nullptr, nullptr, nullptr, "9.0");
    probe.AddBackupFolder(Utf8ToWide(dir.path()));
    RecordingCallback callback;
    EXPECT_EQ(probe.WipeDeletedRecordWork(&callback), 0);
    EXPECT_EQ(callback.Codes(), std::vector<int>{kDone});
    // Deleting a row leaves its bytes in free space. The vacuum rebuilds the file from the live
    // rows alone, so the marker disappears.
    EXPECT_FALSE(backupgen::FileHoldsMarker(path, kMarker));
    EXPECT_EQ(backupgen::IntegrityCheck(path), "ok");
    // No write-ahead log may stay beside the file, as it could hold old pages.
    EXPECT_FALSE(std::filesystem::exists(path + "-wal"));

    // Missing: the failure code, no file made, nothing registered.
    TempDir empty;
    MbdbIndex index;
    ConfigureTool registry;
    // With an index set, a successful wipe would have something to register in, so the empty
    // entries below do mean that registration was left out.
    registry.index = &index;
    CProbeManager missing(nullptr, &registry, nullptr, "9.0");
    missing.AddBackupFolder(Utf8ToWide(empty.path()));
    RecordingCallback failed;
    EXPECT_EQ(missing.WipeDeletedRecordWork(&failed), -1);
    EXPECT_EQ(failed.Codes(), std::vector<int>{kFailed});
    // SQLite creates a missing database when opened in its default mode. The wipe must not leave
    // such an empty file in the backup.
    EXPECT_TRUE(std::filesystem::is_empty(empty.path()));
    EXPECT_TRUE(registry.entries.empty());

    CProbeManager rootless(nullptr, nullptr, nullptr, "9.0");
    EXPECT_EQ(rootless.VacuumDatabase(kProbeId, kPlace, nullptr), -1);
    EXPECT_EQ(rootless.WipeDeletedRecordWork(nullptr), -1);  // no callback: nothing reported, no fault
}

TEST_F(FrameTest, TwoWipesWithoutADeviceWorkerShareOneWorkerInOrder) {
    std::string bytes;
    ASSERT_TRUE(backupgen::AppDatabaseBytes(CalendarLike(), bytes));
    PlaceFlat(dir.path(), bytes);
    // On the heap because the test must destroy it at a chosen point, after the tasks that point
    // to it.
    auto* probe = new CProbeManager(nullptr, nullptr, nullptr, "9.0");
    probe->AddBackupFolder(Utf8ToWide(dir.path()));
    RecordingCallback callback;
    // No device handed over a worker, so making the first task creates one. The second task finds
    // it and uses the same.
    CAsynTask* first = MakeWipeTask<ProbeWipeTask>(probe, &callback, kPlace, "[CProbeManager] WipeDeletedRecord task");
    CAsynTask* second = MakeWipeTask<ProbeWipeTask>(probe, &callback, kPlace, nullptr);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->worker, nullptr);
    EXPECT_EQ(first->worker, second->worker);
    EXPECT_EQ(first->Dowork(), 1);
    EXPECT_EQ(second->Dowork(), 1);
    // The work runs on the worker and not inside Dowork, so the results can be read only after
    // both reports have arrived.
    ASSERT_TRUE(callback.WaitForCount(2));
    EXPECT_EQ(probe->order, (std::vector<int>{0, 1}));
    EXPECT_EQ(probe->workers[0], probe->workers[1]);
    delete first;
    delete second;
    delete probe;  // stops and frees its own worker (the sanitizer build sees a leak otherwise)

    // A worker the device handed over is used unchanged and not freed with the manager.
    CTaskWorker* shared = new CTaskWorker();
    {
        CProbeManager borrowing(nullptr, nullptr, shared, "9.0");
        EXPECT_EQ(borrowing.EnsureWorker(), shared);
    }
    // The borrowing manager is gone by now and the worker still takes tasks. The test owns it and
    // has to stop it itself.
    EXPECT_TRUE(shared->Accepting());
    CTaskWorker::Stop(shared);
}

TEST_F(FrameTest, ADeleteTaskKeepsItsOwnSelection) {
    CProbeManager probe(nullptr, nullptr, nullptr, "9.0");
    int a = 1, b = 2;
    RecordingCallback callback;
    // Making a task also writes its list into the manager's shared slot. The second call
    // overwrites the first list before either task has run.
    CAsynTask* first = MakeDeleteTask<ProbeDeleteTask>(&probe, probe.selection, std::vector<int*>{&a}, &callback,
                                                       kPlace, nullptr);
    CAsynTask* second = MakeDeleteTask<ProbeDeleteTask>(&probe, probe.selection, std::vector<int*>{&b, &a},
                                                        &callback, kPlace, nullptr);
    EXPECT_EQ(probe.selection, (std::vector<int*>{&b, &a}));
    first->Dowork();
    second->Dowork();
    ASSERT_TRUE(callback.WaitForCount(2));
    // Each task puts its own list back before its work runs. Otherwise the first would have worked
    // on the second's two records.
    EXPECT_EQ(probe.seen, (std::vector<std::vector<int*>>{{&a}, {&b, &a}}));
    delete first;
    delete second;
}

TEST(FrameStatements, BothForms) {
    // 8589934592 is 2 to the power of 33, so an id cut to 32 bits would come out as 0.
    EXPECT_EQ(StatementForId("DELETE FROM ZWACHATSESSION WHERE Z_PK =", 8589934592LL),
              "DELETE FROM ZWACHATSESSION WHERE Z_PK =8589934592");
    EXPECT_EQ(StatementForIds("delete from history_visits where history_item in(", {3, -1, 12}),
              "delete from history_visits where history_item in(3,-1,12)");
    // An empty list gives an empty statement and not one ending in "in()", so there is nothing to
    // run.
    EXPECT_EQ(StatementForIds("delete from t where id in(", {}), "");
}

// Returns pointers into a static vector. The reserve keeps them valid, because up to 64 cells can
// be added without moving the earlier ones. A cell only points at the bytes, so the caller's
// vector must outlive it.
DbFileCell* Cell(std::vector<unsigned char>& bytes) {
    static std::vector<DbFileCell> cells;
    cells.reserve(64);
    cells.push_back({bytes.empty() ? nullptr : bytes.data(), static_cast<int32_t>(bytes.size())});
    return &cells.back();
}

TEST(FrameCells, DecodeByLengthAndLeaveDefaultsOtherwise) {
    // Numbers are stored with the high byte first. 01 02 is 258, and the eight bytes with 02 in
    // the fourth place are 2 times 2 to the power of 32, or 8589934592.
    std::vector<unsigned char> one{0xFF}, two{0x01, 0x02}, four{0x80, 0, 0, 0}, eight{0, 0, 0, 0x02, 0, 0, 0, 0},
        three{1, 2, 3}, none, nulFirst{0, 'x'}, text{'a', 'b', 'c'}, textNul{'h', 'i', 0, 'z'},
        real{0x41, 0xC1, 0xE1, 0xA3, 0x00, 0x40, 0, 0};
    DbFileRow row;
    row.rowid = 1;
    // The order of this list gives the column numbers used below, from 0 for one to 9 for real.
    // Column 10 is then a null cell and column 11 a cell with a length but no data.
    for (auto* bytes : {&one, &two, &four, &eight, &three, &none, &nulFirst, &text, &textNul, &real})
        row.cells.push_back(Cell(*bytes));
    row.cells.push_back(nullptr);
    DbFileCell broken{nullptr, 4};
    row.cells.push_back(&broken);

    struct IntCase {
        size_t column;
        bool ok;
        int64_t value;
    };
    // Lengths 1, 2, 4 and 8 are decoded with their sign: FF becomes -1. Three bytes, no bytes, a
    // null cell, a cell without data and a column past the end are all refused.
    for (const IntCase& c : {IntCase{0, true, -1}, IntCase{1, true, 0x0102}, IntCase{2, true, INT32_MIN},
                             IntCase{3, true, 8589934592LL}, IntCase{4, false, 77}, IntCase{5, false, 77},
                             IntCase{10, false, 77}, IntCase{11, false, 77}, IntCase{12, false, 77}}) {
        // 77 is a default that no cell holds, so it shows whether a refused read left the caller's
        // value alone.
        int64_t value = 77;
        EXPECT_EQ(CellInteger(&row, c.column, value), c.ok) << c.column;
        EXPECT_EQ(value, c.value) << c.column;
    }
    std::string out = "default";
    // Text that begins with a zero byte counts as no text, like a cell without bytes, and the
    // default stays.
    EXPECT_FALSE(CellText(&row, 6, out));
    EXPECT_FALSE(CellText(&row, 5, out));
    EXPECT_EQ(out, "default");
    EXPECT_TRUE(CellText(&row, 7, out));
    EXPECT_EQ(out, "abc");  // no terminator inside its length: read no further
    EXPECT_TRUE(CellText(&row, 8, out));
    // Reading stops at the zero byte inside the cell, so the 'z' behind it is dropped.
    EXPECT_EQ(out, "hi");
    double real8 = 0;
    EXPECT_TRUE(CellReal(&row, 9, real8));
    EXPECT_DOUBLE_EQ(real8, 600000000.5);
    EXPECT_TRUE(CellReal(&row, 1, real8));  // a whole value the file kept as an integer
    EXPECT_DOUBLE_EQ(real8, 258.0);
    EXPECT_FALSE(CellText(nullptr, 0, out));

    // The readers of the contacts and SMS restores decode integers the same way: sign-extended.
    EXPECT_EQ(IntegerCell(CellAt(&row, 0)), -1);
    EXPECT_EQ(IntegerCell(CellAt(&row, 2)), INT32_MIN);
    // This reader has no way to report a refusal, so the three-byte cell comes back as 0.
    EXPECT_EQ(IntegerCell(CellAt(&row, 4)), 0);
    // The cell exists but has no data, and it is treated like a missing one.
    EXPECT_EQ(CellAt(&row, 11), nullptr);
}

TEST(FrameHelpers, Atol32AndMd5Hex) {
    struct Case {
        const char* text;
        int32_t value;
    };
    // Leading blanks and a sign are accepted, and reading stops at the first character that is not
    // a digit. Values out of range are clamped, not wrapped: 4294967297 cut to 32 bits would be 1,
    // but the largest value is expected.
    for (const Case& c : {Case{"42", 42}, Case{"  -17xyz", -17}, Case{"+8", 8}, Case{"abc", 0}, Case{"", 0},
                          Case{nullptr, 0}, Case{"2147483648", INT32_MAX}, Case{"-99999999999", INT32_MIN},
                          Case{"4294967297", INT32_MAX}})
        EXPECT_EQ(Atol32(c.text), c.value) << (c.text ? c.text : "null");
    EXPECT_EQ(Md5Hex("abc", 3), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(Md5Hex("", 0), "d41d8cd98f00b204e9800998ecf8427e");
    // A quote inside an identifier is doubled, so it cannot end the quoted name early.
    EXPECT_EQ(QuoteIdentifier("a\"b"), "\"a\"\"b\"");
}

TEST_F(FrameTest, FileIdLookupTriesTheImpliedLayoutThenTheOther) {
    // The nested layout puts the file in a folder named after the first two characters of its id,
    // here "20".
    const std::string flat = dir.File(kProbeId), nested = dir.File(kProbeId.substr(0, 2) + "/" + kProbeId);
    // The folder exists from the start but is empty, so the first lookup has to test for the file
    // and not for the folder.
    std::filesystem::create_directories(dir.File(kProbeId.substr(0, 2)));
    const std::wstring root = Utf8ToWide(dir.path());
    IDevice* ios10 = Device("10.3.1");
    CProbeManager reader(ios10, nullptr, nullptr, "9.0");
    MbdbIndex index;
    ConfigureTool registry;
    registry.index = &index;
    CProbeManager writeBack(ios10, &registry, nullptr, "9.0");
    CProbeManager flatReader(nullptr, nullptr, nullptr, "9.0");
    FoundDatabase found;
    // Turns a lookup into one string, the native path or "none", so each step below is a single
    // comparison.
    auto Found = [&](CProbeManager& m, bool mddata) {
        return m.FindDatabase(root, kProbeId, mddata, found, kPlace, "failed for not file") ? NativePathW(found.path)
                                                                                          : std::string("none");
    };
    EXPECT_EQ(Found(reader, false), "none");
    backupgen::WriteFileBytes(flat, "flat");  // an old flat backup given to the iOS 10 readers
    EXPECT_EQ(Found(reader, false), flat);
    EXPECT_EQ(Found(flatReader, false), flat);
    backupgen::WriteFileBytes(nested, "nested");
    EXPECT_EQ(Found(reader, false), nested);
    // The same iOS 10 device as reader, and the nested file exists. The registry with its index is
    // what makes the flat file win.
    EXPECT_EQ(Found(writeBack, false), flat);  // write-back mode works on flat copies
    EXPECT_EQ(Found(flatReader, false), flat);
    std::filesystem::remove(flat);
    // With the flat file gone, the fallback also works in the other direction.
    EXPECT_EQ(Found(flatReader, false), nested);

    // A 0-byte file stands for its ".mddata" where the reader asks for that.
    backupgen::WriteFileBytes(flat, "");
    EXPECT_EQ(Found(flatReader, false), flat);
    // The nested file is still there, but an empty flat file without its ".mddata" ends the search
    // and does not fall through to it.
    EXPECT_EQ(Found(flatReader, true), "none");
    backupgen::WriteFileBytes(flat + ".mddata", "data");
    EXPECT_EQ(Found(flatReader, true), flat + ".mddata");

    // "../" and the remaining 37 characters make 40, the length of a real id. Checking the length
    // alone would therefore let this path out of the root.
    EXPECT_FALSE(reader.FindDatabase(root, "../" + kProbeId.substr(3), false, found, kPlace, nullptr));
}

TEST_F(FrameTest, DeepsiftPassRecoversDeletedRowsAndReadsTabletNames) {
    std::string bytes;
    ASSERT_TRUE(backupgen::AppDatabaseBytes(CalendarLike(), bytes));
    const std::string path = PlaceFlat(dir.path(), bytes);
    const auto before = testsupport::Snapshot(dir.path());
    {
        // The database has no table with the ".mipadqq" suffix. Asking for it must give the rows
        // of CalendarItem, stored under the name that was asked for.
        for (const char* name : {"CalendarItem", "CalendarItem.mipadqq"}) {
            RecoveredTables tables({Utf8ToWide(path), ""}, Utf8ToWide(dir.path()), nullptr, {name, "absent"}, false);
            ASSERT_TRUE(tables.ok());
            const std::vector<DbFileRow*>& rows = tables.Rows(name);
            // One row, the deleted one. The live meeting is not part of the result.
            ASSERT_EQ(rows.size(), 1u) << name;
            std::string summary;
            EXPECT_TRUE(CellText(rows[0], 1, summary));
            EXPECT_EQ(summary, kMarker);
            int64_t allDay = 0;
            EXPECT_TRUE(CellInteger(rows[0], 3, allDay));
            EXPECT_EQ(allDay, 1);
            EXPECT_TRUE(tables.Rows("absent").empty());
            // A name that was not requested gives an empty list, the same as a requested table
            // that does not exist.
            EXPECT_TRUE(tables.Rows("never added").empty());
            EXPECT_EQ(tables.parser()->GetColumnIndex(name, "all_day"), 3);
        }
    }
    EXPECT_EQ(testsupport::Snapshot(dir.path()), before);  // read, nothing written beside it

    RecoveredTables missing({Utf8ToWide(dir.File("nothing")), ""}, Utf8ToWide(dir.path()), nullptr, {"CalendarItem"},
                            false);
    EXPECT_FALSE(missing.ok());
    // After a failed opening the rows can still be asked for and are empty.
    EXPECT_TRUE(missing.Rows("CalendarItem").empty());
}

TEST(ChangeOpener, NeverCreatesAndOpensExistingReadWrite) {
    TempDir dir;
    ChangeDb db;
    EXPECT_EQ(OpenForChange(dir.File("absent.db"), db), kChangeMissing);
    EXPECT_FALSE(db);
    backupgen::WriteFileBytes(dir.File("empty.db"), "");
    // A file of zero bytes would open as a new, empty database, so it is answered as missing. A
    // folder gets the same answer.
    EXPECT_EQ(OpenForChange(dir.File("empty.db"), db), kChangeMissing);
    EXPECT_EQ(OpenForChange(dir.path(), db), kChangeMissing);
    EXPECT_FALSE(std::filesystem::exists(dir.File("absent.db")));
    // Nothing has been opened yet, so a statement returns the misuse code and does not fault.
    EXPECT_EQ(db.Exec("VACUUM"), SQLITE_MISUSE);

    std::string bytes;
    ASSERT_TRUE(backupgen::AppDatabaseBytes(CalendarLike(), bytes));
    backupgen::WriteFileBytes(dir.File("cal.db"), bytes);
    std::filesystem::create_symlink(dir.File("cal.db"), dir.File("link.db"));
    EXPECT_EQ(OpenForChange(dir.File("link.db"), db), kChangeMissing) << "a link is refused, not followed";
    // The same object that was refused several times can still be opened.
    ASSERT_EQ(OpenForChange(dir.File("cal.db"), db), kChangeOk);
    EXPECT_EQ(db.Exec("DELETE FROM CalendarItem"), SQLITE_OK);
    EXPECT_NE(db.Exec("DELETE FROM nowhere"), SQLITE_OK);
    EXPECT_FALSE(db.error().empty());
    TableRows rows(db.get(), "SELECT count(*), NULL FROM CalendarItem");
    ASSERT_TRUE(rows.ok());
    // Cells come back as text, so the count is "0". SQL NULL and a row past the end both come back
    // as a null pointer.
    EXPECT_STREQ(rows.cell(0, 0), "0");
    EXPECT_EQ(rows.cell(0, 1), nullptr);
    EXPECT_EQ(rows.cell(1, 0), nullptr);
    TableRows bad(db.get(), "SELECT nothing FROM nowhere");
    EXPECT_FALSE(bad.ok());
    // A statement that cannot be prepared gives no rows, so a loop over the result simply does
    // nothing.
    EXPECT_EQ(bad.rows(), 0);
}

}  // namespace
