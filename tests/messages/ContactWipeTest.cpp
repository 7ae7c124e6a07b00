// The contacts wipe over a registry's working copy of the address book: a deleted person's bytes gone,
// the copy sound and registered once, one worker for every request; failures report 45, register
// nothing and create nothing.
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "messages/ContactTestFixture.h"
#include "ravelbox/ConfigureTool.h"
#include "ravelbox/MbdbIndex.h"

namespace {

using testsupport::ReadText;
using testsupport::RecordingCallback;

// Stored as the deleted person's first name and then searched for in the raw bytes of the file, so
// it has to be a text that occurs nowhere else in the address book.
constexpr const char* kMarker = "WIPE-MARKER-5e21b9c4";

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Returns the first column of the first row as text. On failure it returns SQLite's message or
// "<cannot open>", so that a failed comparison prints the cause. The statement must yield a
// non-null column, because the text pointer goes straight into a std::string.
std::string QueryOne(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    std::string out = "<cannot open>";
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        out = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW
                  ? reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))
                  : sqlite3_errmsg(db);
        // The column text belongs to the statement, so it is copied into out before this call.
        sqlite3_finalize(stmt);
    }
    // SQLite usually hands out a handle even when the open fails, so the close stands outside the
    // branch.
    sqlite3_close(db);
    return out;
}

// Prepare writes a backup with a marked deleted person and sets up a registry whose work folder
// gets a copy of the address book. OpenWork then makes a device over that work folder, so a wipe
// touches the copy and not the backup. The tests look at the copy's raw bytes, at the registry's
// entries and at the codes the callback received.
class ContactWipeTest : public contacttest::ContactBackupTest {
protected:
    // The registry and the index are members of this class and are destroyed before the base class
    // destructor runs, which would be too late to release the manager.
    ~ContactWipeTest() override { Reset(); }  // the manager's tasks use the registry: release it first

    std::string Work() const { return dir.File("work"); }
    std::string WorkBook() const { return Work() + "/" + contacttest::kBookId; }

    // A backup of this version with a deleted person carrying the marker, and a registry over it.
    void Prepare(int major, bool copyBook = true) {
        backupgen::ContactsBackupPlan plan = backupgen::SampleContactsBackup(major);
        backupgen::AbPerson marked = contacttest::Person(40, kMarker);
        marked.deleted = true;
        plan.book.people.push_back(marked);
        Write(plan);
        std::filesystem::create_directories(Work());
        std::filesystem::create_directories(dir.File("keep"));
        // The manifest is Manifest.db from major 10 on and Manifest.mbdb before.
        index.manifestPath = Root() + (major >= 10 ? "/Manifest.db" : "/Manifest.mbdb");
        registry.keepFolder = dir.File("keep");
        registry.workFolder = Work();
        registry.backupFolder = Root();
        registry.iosMajor = static_cast<uint32_t>(major);
        registry.index = &index;
        if (copyBook) {
            // An empty path means that no copy was made. With copyBook false the work folder
            // exists but holds no address book.
            ASSERT_FALSE(registry.CopyFileToDevicesDirectory(Work(), contacttest::kBookId).empty());
        }
    }

    // A device over the work folder, as a host that wipes makes one, and its contacts manager, loaded.
    CContactManager* OpenWork(const std::string& productVersion, ConfigureTool* with) {
        host.backupPath = Utf8ToWide(Work());
        host.productVersion = productVersion;
        host.iosMajor = std::atoi(productVersion.c_str());
        device = CRavelboxFactory::GetInstance(&host, false);
        IContactManager* made = nullptr;
        device->GetContactManager(&made, with);
        manager = static_cast<CContactManager*>(made);
        if (manager) manager->LoadContact();
        return manager;
    }

    // Polls for at most 500 times 10 ms, about five seconds, because the report may arrive after
    // Dowork has returned. On a timeout it returns the codes seen so far, and the caller's
    // comparison fails on the shorter list.
    static std::vector<int> WaitForCodes(RecordingCallback& callback, size_t count) {
        for (int i = 0; i < 500 && callback.Codes().size() < count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return callback.Codes();
    }

    // Renders the address book's entry as "ExecuteType|Domain|FullName", or an empty string when
    // there is none. The casts demand the exact stored types, and a missing key or another type
    // throws.
    std::string Entry() const {
        auto found = registry.entries.find(contacttest::kBookId);
        if (found == registry.entries.end()) return std::string();
        const auto& entry = boost::any_cast<const std::map<std::string, boost::any>&>(found->second);
        return std::to_string(boost::any_cast<int>(entry.at("ExecuteType"))) + "|" +
               boost::any_cast<std::string>(entry.at("Domain")) + "|" + boost::any_cast<std::string>(entry.at("FullName"));
    }

    // Declared before the registry, which points to it: members are destroyed in reverse order, so
    // the index outlives the registry.
    MbdbIndex index;
    ConfigureTool registry;
};

TEST_F(ContactWipeTest, WipeRemovesADeletedPersonFromTheWorkingCopyAndRegistersItOnce) {
    for (const char* version : {"11.4", "9.3.5"}) {
        SCOPED_TRACE(version);
        Reset();
        // The registry is a member of the fixture and keeps its entries from the previous
        // version's round.
        registry.entries.clear();
        Prepare(std::atoi(version));
        const auto backupBefore = testsupport::Snapshot(Root());
        ASSERT_NE(ReadText(WorkBook()).find(kMarker), std::string::npos) << "the fixture must leave the bytes";
        ASSERT_NE(OpenWork(version, &registry), nullptr);
        // Counted before the wipe and compared afterwards: the leftover bytes must go, but no row
        // may.
        const std::string people = QueryOne(WorkBook(), "SELECT count(*) FROM ABPerson");

        // Two requests on a manager made without a worker: one worker, two tasks, two reports.
        RecordingCallback callback;
        CAsynTask* first = manager->WipeDeletedRecord(&callback);
        CAsynTask* second = manager->WipeDeletedRecord(&callback);
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(first->worker, second->worker);
        // The return value of 1 is not the outcome of the wipe. That comes through the callback,
        // hence the wait on the next line.
        EXPECT_EQ(first->Dowork(), 1);
        EXPECT_EQ(WaitForCodes(callback, 1), std::vector<int>{kCodeContactsWiped});
        EXPECT_EQ(ReadText(WorkBook()).find(kMarker), std::string::npos);
        EXPECT_EQ(QueryOne(WorkBook(), "PRAGMA integrity_check"), "ok");
        EXPECT_EQ(QueryOne(WorkBook(), "SELECT count(*) FROM ABPerson"), people);
        ASSERT_EQ(registry.entries.size(), 1u);
        EXPECT_EQ(Entry(), "0|HomeDomain|AddressBook.sqlitedb");

        // The second task reports on its own, but the entry is stored under the file id, so the
        // registry still holds just one.
        EXPECT_EQ(second->Dowork(), 1);
        EXPECT_EQ(WaitForCodes(callback, 2), (std::vector<int>{kCodeContactsWiped, kCodeContactsWiped}));
        EXPECT_EQ(registry.entries.size(), 1u);
        for (const testsupport::CallbackEvent& e : callback.Events()) {
            EXPECT_EQ(e.current + e.total + e.extra, 0);
        }
        delete first;
        delete second;
        // The wipe works on the copy alone; the backup folder must match the snapshot taken before
        // it.
        EXPECT_EQ(testsupport::Snapshot(Root()), backupBefore);
    }
}

// Calls the work directly instead of through a task, with neither callback nor registry. The
// fixture's registry made the copy but was not given to the manager, so it must stay empty.
TEST_F(ContactWipeTest, WithoutARegistryTheCopyIsVacuumedOnly) {
    Prepare(11);
    ASSERT_NE(OpenWork("11.4", nullptr), nullptr);
    EXPECT_EQ(manager->WipeDeletedRecordWork(nullptr), 0);
    EXPECT_EQ(ReadText(WorkBook()).find(kMarker), std::string::npos);
    EXPECT_TRUE(registry.entries.empty());
}

TEST_F(ContactWipeTest, AWipeThatCannotVacuumReportsFailureRegistersNothingAndCreatesNothing) {
    struct Case {
        const char* what;
        const char* bytes;  // the working copy's content, or null for no copy at all
    };
    // SQLite opens an empty file as a valid database without tables, so that case must be turned
    // down explicitly and not pass as a successful vacuum.
    for (const Case& c : {Case{"no working copy", nullptr}, Case{"an empty file", ""},
                          Case{"not a database", "this is not a SQLite file at all, not even close"}}) {
        SCOPED_TRACE(c.what);
        Reset();
        registry.entries.clear();
        // Clears the copy of the previous round, which would otherwise be found in the case
        // without one.
        std::filesystem::remove_all(Work());
        Prepare(11, false);
        if (c.bytes) testsupport::WriteText(WorkBook(), c.bytes);
        ASSERT_NE(OpenWork("11.4", &registry), nullptr);
        RecordingCallback callback;
        EXPECT_EQ(manager->WipeDeletedRecordWork(&callback), -1);
        // The work runs in the calling thread and has reported by the time it returns, so no wait
        // is needed.
        EXPECT_EQ(callback.Codes(), std::vector<int>{kCodeContactsWipeFailed});
        EXPECT_TRUE(registry.entries.empty());
        // A missing copy must not be created, and an unreadable one must neither vanish nor
        // change.
        EXPECT_EQ(Exists(WorkBook()), c.bytes != nullptr);
        if (c.bytes) {
            EXPECT_EQ(ReadText(WorkBook()), c.bytes);
        }
        for (const char* suffix : {"-wal", "-shm", "-journal"}) EXPECT_FALSE(Exists(WorkBook() + suffix)) << suffix;
    }

    // A manager without backup roots has nothing to wipe.
    Reset();
    // Built without a device, so it gets no root. It is kept in manager so that the fixture's
    // Reset releases it.
    manager = new CContactManager(nullptr, &registry, nullptr, "11.0");
    RecordingCallback callback;
    EXPECT_EQ(manager->WipeDeletedRecordWork(&callback), -1);
    EXPECT_EQ(callback.Codes(), std::vector<int>{kCodeContactsWipeFailed});
}

}  // namespace
