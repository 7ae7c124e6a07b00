// The frame as a category manager uses it end to end, over a sample manager: what its readers meet
// (nothing there, a database that is not one, a layout they do not know, rows only in the indexed log),
// the delete transaction that commits all or nothing, the vacuum of a found path, removals registered
// only after success, and the walk over recovered rows.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Common/GeneralFunction.h"
#include "backupgen/AppDb.h"
#include "device/ManagerFrame.h"
#include "device/MbdbParser.h"
#include "ravelbox/ConfigureTool.h"
#include "ravelbox/MbdbIndex.h"
#include "ravelbox/Ravelbox.h"
#include "support/TestHost.h"
#include "support/TestSupport.h"

using testsupport::RecordingCallback;
using testsupport::TempDir;

namespace {

// Drives a small manager built on CManagerFrame against generated backups on disk. Load hands
// ReadRoot to RunLoad; ReadRoot finds the database and puts its live rows, then the recovered
// ones, into one items list. DeleteWork runs a transaction over the records in selection and ends
// in FinishErase. The fixture writes the backup and holds the device, while WorkFolder lays out
// the flat copy and the registry for the erasing tests. The backup has to be written first, then
// the WorkFolder where one is used, and the device and its manager last.
const LogPlace kPlace{"CSampleManager::Read", "SampleManager"};
const char* const kDomain = "HomeDomain";
const char* const kPath = "Library/Sample/sample.db";
constexpr ErasingCodes kCodes = kCalendarCodes;

// The id of a file the sample's rows point to.
std::string AttachmentId(int64_t id) { return std::string(39, 'a') + std::to_string(id % 10); }

// A live row has deleted 0 and its own id. A recovered one has deleted 1 and keeps id 0, because
// ReadRoot copies just its name, so it cannot serve as a target for the delete by id.
struct Item {
    int64_t id = 0;
    std::string name;
    int deleted = 0;
};

// A manager as the category issues write them: one database found by domain and path, its live rows
// and its deleted ones, a delete by id.
class CSampleManager : public CManagerFrame {
public:
    CSampleManager(IDevice* device, ConfigureTool* registry) : CManagerFrame(device, registry, nullptr, "9.0") {}
    ~CSampleManager() {
        for (Item* item : items) delete item;
    }

    int Load(const LoadAnswers& answers = LoadAnswers()) {
        return RunLoad({kPlace, "[Ravelbox] : CSampleManager Load", "[Ravelbox] : CSampleManager Load end"},
                       [&](const std::wstring& root, bool) { ReadRoot(root); }, answers);
    }

    void ReadRoot(const std::wstring& root) {
        FoundDatabase found;
        // Without a database the root is left before any reading opens, and the load still counts
        // as good: the "absent" case expects 1 and no items.
        if (!FindDatabaseByPath(root, kDomain, kPath, false, found, kPlace, "[Ravelbox] : sample not file")) return;
        {
            // The inner block ends the reading's life before RecoveredTables is made on the same
            // found database.
            FrameReading reading(loadTally, kPlace, "sample.db");
            // Leaving here skips the recovery as well, so a file that is not a database yields no
            // items at all, neither live nor restored.
            if (reading.Open(found, root) != ReadResult::Read) return;
            for (const char* sql : statements) {
                sqlite3_stmt* stmt = nullptr;
                // A statement that does not prepare is passed over and the next one tried. With
                // "SELECT id, label" first and "SELECT id, name" second, the second still brings
                // both live rows and the load answers 1.
                if (reading.Prepare(sql, &stmt) != SQLITE_OK) continue;
                int rc;
                while ((rc = sqlite3_step(stmt)) == SQLITE_ROW && !stop) {
                    auto* item = new Item();
                    item->id = sqlite3_column_int64(stmt, 0);
                    const unsigned char* name = sqlite3_column_text(stmt, 1);
                    // SQLite gives a null pointer for an SQL NULL, and a std::string must not be
                    // assigned from one, so such a name becomes empty.
                    item->name = name ? reinterpret_cast<const char*>(name) : "";
                    items.push_back(item);
                    // Ties the item to the root being read, which DeleteWork and the tests later
                    // ask recordRoots about by pointer. Items are therefore allocated one by one;
                    // a vector of values would move them as it grew.
                    KeepRoot(item);
                }
                // When stop ends the loop, sqlite3_step has already run and rc still holds
                // SQLITE_ROW. That is no error, so it is noted as SQLITE_DONE; other codes go
                // through unchanged.
                reading.NoteStepEnd(rc == SQLITE_ROW ? SQLITE_DONE : rc);
                sqlite3_finalize(stmt);
            }
        }
        // Recovery runs after the live rows are in, so restored items follow them in the list. It
        // also runs when no statement could be prepared, which is why "unknown layout" still
        // yields two restored names.
        RecoveredTables tables(found, root, nullptr, {"items"}, registry != nullptr);
        WalkRecoveredRows(tables.Rows("items"), 2, stop, [&](const DbFileRow* row) {
            auto* item = new Item();
            item->deleted = 1;
            // Column 1 is name, in the order of the CREATE TABLE in SampleDb.
            CellText(row, 1, item->name);
            items.push_back(item);
            KeepRoot(item);
            // The walk was handed the same flag, so it ends after this row. The row itself is
            // kept, since it was added before the flag went up.
            if (stopAfterFirstRestored) stop = true;
        });
    }

    // Deletes the selection's rows from the first root's flat copy; each deleted row owes a removal.
    int DeleteWork(CCallBack* callback) {
        // Ids are unique just within one database. A record with id 1 from a second root would
        // otherwise delete row 1 of the first root's copy, which is a different record.
        const std::vector<Item*> chosen = recordRoots.FirstRootOnly(selection, kPlace);
        // With nothing left to delete no transaction is opened; the callback gets the failed code
        // and the caller -1.
        if (chosen.empty()) return FinishErase(callback, false, kCodes, nullptr, kPlace);
        const bool committed =
            RunDeleteTransaction(FlatDatabasePath(GetBackupFileHash(kDomain, kPath)), kPlace, [&](ChangeTransaction& t) {
                for (Item* item : chosen) {
                    // The lambda returns nothing, so a failing statement affects the outcome
                    // through t alone. If id 1 is deleted and id 2 is refused, the transaction
                    // ends uncommitted and row 1 is back too.
                    t.Run("DELETE FROM items WHERE id = ?", {item->id});
                    // Noted while the outcome is still open. The registry gets the removal after a
                    // commit; after a failure the list is emptied with nothing registered.
                    pendingRemovals.Note({AttachmentId(item->id), "MediaDomain", "file of " + item->name, "parent"});
                }
                // SQLite turns a COMMIT into a rollback when the commit hook returns nonzero, so
                // here the statements succeed and the commit alone fails.
                if (refuseCommit) sqlite3_commit_hook(t.db(), [](void*) { return 1; }, nullptr);
            });
        return FinishErase(callback, committed, kCodes, &ConfigureTool::RegisterCalendarDb, kPlace);
    }

    std::vector<const char*> statements{"SELECT id, name FROM items ORDER BY id"};
    std::vector<Item*> items;
    // Borrowed pointers out of items; the destructor frees the records through items, so they must
    // not be freed here as well.
    std::vector<Item*> selection;
    bool stopAfterFirstRestored = false;
    bool refuseCommit = false;
};

backupgen::AppDatabase SampleDb() {
    backupgen::AppDatabase db;
    db.domain = kDomain;
    db.relativePath = kPath;
    db.schema = {"CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT)", "CREATE TABLE extra (x INTEGER)"};
    db.rows = {"INSERT INTO items VALUES (1, 'first live')", "INSERT INTO items VALUES (2, 'second live')",
               "INSERT INTO items VALUES (3, 'gone from the file')", "INSERT INTO items VALUES (4, 'gone too')"};
    // Rows 3 and 4 are inserted and then deleted, so their bytes stay in the file's free space for
    // recovery while 1 and 2 remain live.
    db.deleteAfter = {"DELETE FROM items WHERE id = 3", "DELETE FROM items WHERE id = 4"};
    return db;
}

// The suffix lets one comparison check names, order and origin together: a live row gives "first
// live", a recovered one "gone too (restored)".
std::vector<std::string> Names(const std::vector<Item*>& items) {
    std::vector<std::string> names;
    for (const Item* item : items) names.push_back(item->name + (item->deleted ? " (restored)" : ""));
    return names;
}

struct FrameWorkTest : ::testing::Test {
    FrameWorkTest() : exe(dir.path()) {}
    // The destructor's body runs before the members are destroyed, so host still exists when the
    // device is released with it.
    ~FrameWorkTest() override { Release(); }
    void Release() {
        if (device) device->Release(&host);
        device = nullptr;
    }
    std::string Backup() const { return dir.File("backup"); }
    void Write(const backupgen::AppDatabase& db, const std::string& version = "10.3.1") {
        // Cases in a loop damage or replace the database, so each Write starts from an empty
        // place.
        std::filesystem::remove_all(Backup());
        std::vector<backupgen::BackupFile> files;
        std::string error;
        ASSERT_TRUE(backupgen::AppDatabaseFiles(db, files, &error)) << error;
        ASSERT_TRUE(backupgen::WriteBackupForVersion(Backup(), version, files));
    }
    // Releases the device of the previous call, so a pointer from that call is dead afterwards and
    // a manager built on it must be gone by then. The host is filled first because the new device
    // is made from it.
    IDevice* Device(const std::string& folder, const std::string& version = "10.3.1") {
        Release();
        host.backupPath = Utf8ToWide(folder);
        host.productVersion = version;
        device = CRavelboxFactory::GetInstance(&host, false);
        return device;
    }
    // The place depends on the version, so ask with the one the backup was written for.
    std::string DbFile(const std::string& version = "10.3.1") const {
        backupgen::BackupFile file;
        file.domain = kDomain;
        file.relativePath = kPath;
        return Backup() + "/" + backupgen::FilePlace(version, file);
    }

    // dir has to stay ahead of exe: members are built in declaration order, and exe takes
    // dir.path().
    TempDir dir;
    testsupport::ScopedExeFolder exe;
    testsupport::TestHost host;
    IDevice* device = nullptr;
};

TEST_F(FrameWorkTest, TheLoadAnswersForWhatItsReadersMet) {
    struct Case {
        const char* what;
        // An empty string leaves the generated database as it is.
        std::string content;                 // of the database file; "-" none
        std::vector<const char*> statements;
        int answer;
        std::vector<std::string> names;
        const char* logged;  // a line the log must hold
    };
    // Deleted rows come in the order Deepsift finds them in free space.
    const std::vector<std::string> all{"first live", "second live", "gone too (restored)",
                                       "gone from the file (restored)"};
    // One statement that fits is enough for 1, and so is a missing database. A file that is no
    // database, or one that no statement fits, gives -1, and recovered rows do not lift that:
    // "unknown layout" has two items and still -1.
    const std::vector<Case> cases = {
        {"read", "", {"SELECT id, name FROM items ORDER BY id"}, 1, all, nullptr},
        {"absent", "-", {"SELECT id, name FROM items"}, 1, {}, nullptr},
        {"not a database", std::string(4096, 'x'), {"SELECT id, name FROM items"}, -1, {}, "sample.db cannot be read"},
        {"unknown layout", "", {"SELECT id, name FROM things"}, -1, {"gone too (restored)", "gone from the file (restored)"},
         "sample.db has no table things"},
        {"one reader of two knows the layout", "",
         {"SELECT id, label FROM items", "SELECT id, name FROM items ORDER BY id"}, 1, all,
         "sample.db has no column label"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Write(SampleDb());
        if (c.content == "-") {
            std::filesystem::remove(DbFile());
        } else if (!c.content.empty()) {
            testsupport::WriteText(DbFile(), c.content);
        }
        // Taken after the case has changed the file and before the load, so the comparison at the
        // end shows that loading left the backup untouched.
        const auto before = testsupport::Snapshot(Backup());
        testsupport::LogCapture log;
        CSampleManager manager(Device(Backup()), nullptr);
        manager.statements = c.statements;
        EXPECT_EQ(manager.Load(), c.answer);
        EXPECT_EQ(Names(manager.items), c.names);
        if (c.logged) {
            EXPECT_NE(log.Text().find(c.logged), std::string::npos) << log.Text();
        }
        EXPECT_EQ(testsupport::Snapshot(Backup()), before);
    }

    // Where the load's -1 already says something else, an unreadable database answers -2.
    testsupport::WriteText(DbFile(), std::string(4096, 'x'));
    CSampleManager notes(Device(Backup()), nullptr);
    LoadAnswers answers;
    answers.alreadyLoaded = -1;
    answers.ran = 0;
    answers.unreadable = -2;
    EXPECT_EQ(notes.Load(answers), -2);
    // The first load counts as done although it failed, so the second answers alreadyLoaded, -1,
    // and not -2 again.
    EXPECT_EQ(notes.Load(answers), -1);
}

TEST_F(FrameWorkTest, RowsOnlyInTheIndexedLogAreReadLiveAndRestoredDeleted) {
    // Backups of version 9 keep their index in Manifest.mbdb and those of version 10 in
    // Manifest.db; the log has to be found through either.
    for (const char* version : {"9.3.5", "10.3.1"}) {
        SCOPED_TRACE(version);
        backupgen::AppDatabase db = SampleDb();
        // Both changes exist in the log alone. A reader that ignored it would list rows 1 and 2 as
        // live; with it they are 1 and 5, and row 2 turns up as deleted.
        db.walSql = "INSERT INTO items VALUES (5, 'only in the log'); DELETE FROM items WHERE id = 2;";
        Write(db, version);
        // SQLite can create a shared-memory file or checkpoint the log when it opens and closes
        // such a database, and either would show up as a difference here.
        const auto before = testsupport::Snapshot(Backup());
        CSampleManager manager(Device(Backup(), version), nullptr);
        EXPECT_EQ(manager.Load(), 1);
        const std::vector<std::string> names = Names(manager.items);
        EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 2),
                  (std::vector<std::string>{"first live", "only in the log"}));
        EXPECT_NE(std::find(names.begin(), names.end(), "second live (restored)"), names.end())
            << "a row the log deleted comes back";
        // Row 5 is live through the log, so finding it there must not bring it back a second time
        // as deleted.
        EXPECT_EQ(std::find(names.begin(), names.end(), "only in the log (restored)"), names.end());
        EXPECT_EQ(testsupport::Snapshot(Backup()), before);
    }
}

TEST_F(FrameWorkTest, ARecoveredRowWalkStopsWhenAskedTo) {
    Write(SampleDb());
    CSampleManager manager(Device(Backup()), nullptr);
    manager.stopAfterFirstRestored = true;
    manager.Load();
    // Were the flag ignored, "gone from the file (restored)" would follow as a fourth name.
    EXPECT_EQ(Names(manager.items), (std::vector<std::string>{"first live", "second live", "gone too (restored)"}));
}

// The registry and work folder a host makes before it erases: the database copied flat.
struct WorkFolder {
    explicit WorkFolder(const std::string& base, const std::string& backup) : work(base + "/work"), keep(base + "/keep") {
        std::filesystem::create_directories(work);
        std::filesystem::create_directories(keep);
        index.manifestPath = backup + "/Manifest.db";
        registry.workFolder = work;
        registry.keepFolder = keep;
        registry.backupFolder = backup;
        registry.iosMajor = 10;
        // The registry points at the sibling member, so a copied WorkFolder would still refer to
        // the index of its source. index is declared before registry and so outlives it.
        registry.index = &index;
        // The call names just the target folder and the hash, so the registry's fields have to be
        // filled before it.
        registry.CopyFileToDevicesDirectory(work, GetBackupFileHash(kDomain, kPath));
        // The files the sample's rows point to, which the registry keeps before it registers their removal.
        std::filesystem::create_directories(backup + "/aa");
        // AttachmentId(1) is 39 times "a" and then "1", so its file belongs in "aa", the folder
        // named by the first two characters.
        for (int id : {1, 2}) backupgen::WriteFileBytes(backup + "/aa/" + AttachmentId(id), "attachment bytes");
    }
    std::string Db() const { return work + "/" + GetBackupFileHash(kDomain, kPath); }
    std::string work, keep;
    MbdbIndex index;
    ConfigureTool registry;
};

// Joins the first column of the rows with commas and leaves out NULLs. group_concat over an
// emptied table gives one NULL row, so the answer is then an empty string, as "both rows go"
// expects.
std::string Query(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    std::string out;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
        while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
            const unsigned char* text = sqlite3_column_text(stmt, 0);
            if (text) out += (out.empty() ? "" : ",") + std::string(reinterpret_cast<const char*>(text));
        }
        sqlite3_finalize(stmt);
    }
    // SQLite usually hands back a handle even when opening fails, so the close stands outside the
    // branch.
    sqlite3_close(db);
    return out;
}

TEST_F(FrameWorkTest, ADeleteCommitsAllOrNothingAndRegistersOnlyAfterSuccess) {
    struct Case {
        const char* what;
        const char* trigger;  // installed in the copy first
        bool refuseCommit;
        int code;
        const char* ids;
        size_t entries;
    };
    // Two entries are one removal for each deleted row. In the failing cases "1,2" shows that the
    // deletes were undone, including that of row 1, which had succeeded before row 2 was refused.
    for (const Case& c : {Case{"both rows go", nullptr, false, kCodes.done, "", 2},
                          Case{"the second statement fails", "CREATE TRIGGER refuse BEFORE DELETE ON items WHEN old.id = 2 "
                                                             "BEGIN SELECT RAISE(ABORT, 'refused'); END",
                               false, kCodes.failed, "1,2", 0},
                          Case{"the commit is refused", nullptr, true, kCodes.failed, "1,2", 0}}) {
        SCOPED_TRACE(c.what);
        Write(SampleDb());
        // A new folder for each case: the file kept by the first case would otherwise still be
        // there when the later ones check that nothing was kept.
        TempDir base;
        WorkFolder folder(base.path(), Backup());
        if (c.trigger) {
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open_v2(folder.Db().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(db, c.trigger, nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close(db);
        }
        CSampleManager manager(Device(folder.work), &folder.registry);
        ASSERT_EQ(manager.Load(), 1);
        ASSERT_GE(manager.items.size(), 2u);
        // Live rows are read first and sorted by id, so these two are rows 1 and 2.
        manager.selection = {manager.items[0], manager.items[1]};
        manager.refuseCommit = c.refuseCommit;
        RecordingCallback callback;
        EXPECT_EQ(manager.DeleteWork(&callback), c.code == kCodes.done ? 0 : -1);
        EXPECT_EQ(callback.Codes(), std::vector<int>{c.code});
        EXPECT_EQ(Query(folder.Db(), "SELECT group_concat(id) FROM items"), c.ids);
        EXPECT_EQ(folder.registry.entries.size(), c.entries);
        EXPECT_EQ(std::filesystem::exists(folder.keep + "/" + AttachmentId(1)), c.entries > 0);
        // Holds after a failure too; a removal left pending could be registered by a later success
        // although its row still exists.
        EXPECT_TRUE(manager.pendingRemovals.empty());
    }
}

TEST_F(FrameWorkTest, RecordsOfAnotherRootAreLeftOutOfADelete) {
    Write(SampleDb());
    TempDir base;
    WorkFolder folder(base.path(), Backup());
    CSampleManager manager(Device(folder.work), &folder.registry);
    manager.AddBackupFolder(Utf8ToWide(Backup()));  // the backup itself, read second
    ASSERT_EQ(manager.Load(), 1);
    Item* second = nullptr;
    // Both roots deliver an item with id 1, and only the root kept for the pointer tells them
    // apart. Recovered items have id 0 and drop out.
    for (Item* item : manager.items)
        if (!manager.recordRoots.InFirstRoot(item) && item->id == 1) second = item;
    ASSERT_NE(second, nullptr);
    manager.selection = {second};
    RecordingCallback callback;
    EXPECT_EQ(manager.DeleteWork(&callback), -1);
    EXPECT_EQ(callback.Codes(), std::vector<int>{kCodes.failed});
    EXPECT_EQ(Query(folder.Db(), "SELECT group_concat(id) FROM items"), "1,2");
    EXPECT_TRUE(folder.registry.entries.empty());
}

TEST_F(FrameWorkTest, AVacuumOfAFoundPathStaysInTheFirstRootAndAWipeRegistersAfterIt) {
    Write(SampleDb());
    TempDir base;
    WorkFolder folder(base.path(), Backup());
    // The deleted text must be in the copy beforehand, or its absence after the vacuum would prove
    // nothing.
    ASSERT_TRUE(backupgen::FileHoldsMarker(folder.Db(), "gone from the file"));
    CSampleManager manager(Device(folder.work), &folder.registry);
    // The device was opened on the work folder, so the database in the backup lies outside the
    // first root and must keep its deleted text.
    EXPECT_EQ(manager.VacuumDatabaseAt(Utf8ToWide(DbFile()), kPlace, nullptr), -1) << "outside the first root";
    EXPECT_TRUE(backupgen::FileHoldsMarker(DbFile(), "gone from the file"));

    manager.pendingRemovals.Note({AttachmentId(1), "MediaDomain", "file", "parent"});
    RecordingCallback callback;
    EXPECT_EQ(manager.RunWipeWork(&callback, {kPlace, "begin", "end", kCodes.done, kCodes.failed,
                                              [&] { return manager.VacuumDatabaseAt(Utf8ToWide(folder.Db()), kPlace, nullptr); },
                                              &ConfigureTool::RegisterCalendarDb}),
              0);
    EXPECT_FALSE(backupgen::FileHoldsMarker(folder.Db(), "gone from the file"));
    EXPECT_EQ(callback.Codes(), std::vector<int>{kCodes.done});
    EXPECT_EQ(folder.registry.entries.size(), 1u) << "the removal (the index holds no calendar to register)";

    // A failed vacuum registers nothing and drops what was pending.
    manager.pendingRemovals.Note({AttachmentId(1), "MediaDomain", "file", "parent"});
    // Cleared so that the empty check below sees just what the failed wipe adds.
    folder.registry.entries.clear();
    RecordingCallback failed;
    EXPECT_EQ(manager.RunWipeWork(&failed, {kPlace, "begin", "end", kCodes.done, kCodes.failed, [] { return -1; },
                                            &ConfigureTool::RegisterCalendarDb}),
              -1);
    EXPECT_TRUE(folder.registry.entries.empty());
    EXPECT_TRUE(manager.pendingRemovals.empty());
}

}  // namespace
