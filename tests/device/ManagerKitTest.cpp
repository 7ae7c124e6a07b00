// The kit the category suites build on: an app database placed at its domain and path in backups of
// every index generation, a 0-byte file read through its ".mddata", and an encrypted-marked backup whose
// plain copy in "zelmora" is what the managers read; every read leaves the backup as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Common/GeneralFunction.h"
#include "Common/SqliteRead.h"
#include "Win32Compat.h"
#include "backupgen/AppDb.h"
#include "device/ManagerHost.h"
#include "pim/CalendarManager.h"
#include "ravelbox/IMemoManager.h"
#include "ravelbox/Ravelbox.h"
#include "support/TestHost.h"
#include "support/TestSupport.h"

using testsupport::TempDir;
using testsupport::TestHost;

namespace {

const std::string kCalendarId = "2041457d5fe04d39d0ab481178355df6781e6858";
const LogPlace kPlace{"CCalendarManager::LoadCalendar", "CalendarManager"};

backupgen::BackupFile CalendarFile() {
    backupgen::AppDatabase db;
    db.domain = "HomeDomain";
    db.relativePath = "Library/Calendar/Calendar.sqlitedb";
    db.schema = {"CREATE TABLE CalendarItem (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, summary TEXT)"};
    db.rows = {"INSERT INTO CalendarItem VALUES (1, 'dentist')"};
    backupgen::BackupFile file;
    EXPECT_TRUE(backupgen::AppDatabaseFile(db, file));
    return file;
}

struct KitTest : ::testing::Test {
    KitTest() : exe(work.path()) { std::filesystem::create_directories(backup); }
    IDevice* Open(const std::string& version, bool encrypted) {
        host.backupPath = Utf8ToWide(backup);
        host.productVersion = version;
        host.iosMajor = backupgen::MajorOfVersion(version);
        host.encrypted = encrypted;
        device = CRavelboxFactory::GetInstance(&host, false);
        return device;
    }
    ~KitTest() override {
        if (device) device->Release(&host);
    }
    // The calendar database as the manager's frame finds it, and its one live summary.
    std::string FoundSummary(bool mddata) {
        ICalendarManager* made = nullptr;
        device->GetCalendarManager(&made, nullptr);
        auto* manager = static_cast<CCalendarManager*>(made);
        FoundDatabase found;
        std::string summary = "not found";
        if (!manager->backupRoots.empty() &&
            manager->FindDatabase(manager->backupRoots[0], kCalendarId, mddata, found, kPlace, "not file")) {
            ReadDb db;
            summary = "unreadable";
            if (CManagerFrame::OpenFoundDatabase(found, manager->backupRoots[0], db) == kReadOk) {
                sqlite3_stmt* stmt = nullptr;
                sqlite3_prepare_v2(db.get(), "SELECT summary FROM CalendarItem", -1, &stmt, nullptr);
                if (stmt && sqlite3_step(stmt) == SQLITE_ROW)
                    summary = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
                sqlite3_finalize(stmt);
            }
        }
        made->Release();
        return summary;
    }

    TempDir work, root;
    std::string backup = root.File("backup");
    testsupport::ScopedExeFolder exe;
    TestHost host;
    IDevice* device = nullptr;
};

TEST_F(KitTest, EachGenerationPlacesTheDatabaseWhereItsReadersLook) {
    struct Case {
        const char* version;
        const char* index;
        bool nested;
    };
    for (const Case& c : {Case{"6.1", "Manifest.mbdb", false}, Case{"9.3.5", "Manifest.mbdb", false},
                          Case{"10.3.1", "Manifest.db", true}, Case{"12.4", "Manifest.db", true}}) {
        std::filesystem::remove_all(backup);
        const backupgen::BackupFile file = CalendarFile();
        ASSERT_TRUE(backupgen::WriteBackupForVersion(backup, c.version, {file})) << c.version;
        EXPECT_TRUE(std::filesystem::exists(backup + "/" + c.index)) << c.version;
        const std::string place = backupgen::FilePlace(c.version, file);
        EXPECT_EQ(place, c.nested ? kCalendarId.substr(0, 2) + "/" + kCalendarId : kCalendarId);
        EXPECT_TRUE(std::filesystem::exists(backup + "/" + place)) << c.version;
        const auto before = testsupport::Snapshot(backup);
        Open(c.version, false);
        // 6.1 is given the iOS 10 readers and still finds its flat file.
        EXPECT_EQ(FoundSummary(false), "dentist") << c.version;
        EXPECT_NE(FindFileByRelativePath(device, "Calendar.sqlitedb"), L"") << c.version;
        device->Release(&host);
        device = nullptr;
        EXPECT_EQ(testsupport::Snapshot(backup), before) << c.version;  // nothing beside the WAL database
    }
}

TEST_F(KitTest, AnEmptyFileIsReadThroughItsMddata) {
    const backupgen::BackupFile file = CalendarFile();
    ASSERT_TRUE(backupgen::WriteBackupForVersion(backup, "9.3.5", {file}));
    ASSERT_TRUE(backupgen::MoveIntoMddata(backup, "9.3.5", file));
    EXPECT_EQ(std::filesystem::file_size(backup + "/" + kCalendarId), 0u);
    Open("9.3.5", false);
    EXPECT_EQ(FoundSummary(true), "dentist");
    EXPECT_EQ(FoundSummary(false), "unreadable");  // a reader that does not ask for it gets the empty file
}

TEST_F(KitTest, AnEncryptedBackupIsReadFromItsPlainCopy) {
    for (const char* version : {"9.3.5", "10.3.1"}) {
        std::filesystem::remove_all(backup);
        const backupgen::BackupFile file = CalendarFile();
        ASSERT_TRUE(backupgen::WriteEncryptedMarkedBackup(backup, version, {file})) << version;
        const std::string place = backupgen::FilePlace(version, file);
        EXPECT_TRUE(backupgen::FileHoldsMarker(backup + "/" + place, backupgen::kNotDecrypted));
        const auto before = testsupport::Snapshot(backup);
        Open(version, true);
        EXPECT_EQ(FoundSummary(false), "dentist") << version;
        const std::string found = NativePathW(FindFileByRelativePath(device, "Calendar.sqlitedb"));
        EXPECT_NE(found.find("/zelmora/"), std::string::npos) << version << " " << found;
        EXPECT_FALSE(backupgen::FileHoldsMarker(found, backupgen::kNotDecrypted)) << version;
        device->Release(&host);
        device = nullptr;
        EXPECT_EQ(testsupport::Snapshot(backup), before) << version;
    }
}

TEST_F(KitTest, TheServicesAnswerFromTheDeviceAndNothingWithoutOne) {
    const backupgen::BackupFile file = CalendarFile();
    ASSERT_TRUE(backupgen::WriteBackupForVersion(backup, "10.3.1", {file}));
    Open("10.3.1", false);
    const std::vector<MbdbRecord*>* all = IndexRecords(device, IndexList::All);
    ASSERT_NE(all, nullptr);
    const MbdbRecord* calendar = nullptr;
    for (const MbdbRecord* record : *all)
        if (record->relativePath == file.relativePath) calendar = record;
    ASSERT_NE(calendar, nullptr);
    EXPECT_TRUE(IndexUsesSubfolders(device));
    const std::string path = NativePathW(IndexRecordPath(device, Utf8ToWide(backup), *calendar));
    EXPECT_EQ(path.substr(path.size() - 43), kCalendarId.substr(0, 2) + "/" + kCalendarId);
    EXPECT_NE(IndexRecords(device, IndexList::Kik), nullptr);
    EXPECT_EQ(DeviceWorker(device), nullptr);  // the factory was asked for none
    EXPECT_EQ(ManagersMade(device), 0u);
    IMemoManager* notes = nullptr;
    device->GetMemoManager(&notes, nullptr);
    EXPECT_EQ(ManagersMade(device), 0x20u);
    notes->Release();
    CTaskWorker* made = DeviceWorkerMadeOnce(device);
    EXPECT_NE(made, nullptr);
    EXPECT_EQ(DeviceWorker(device), made);  // the device owns it and ends it at its release

    EXPECT_EQ(IndexRecords(nullptr, IndexList::All), nullptr);
    EXPECT_FALSE(IndexUsesSubfolders(nullptr));
    EXPECT_EQ(FindFileByRelativePath(nullptr, "Calendar"), L"");
    EXPECT_EQ(FindWechatFile(nullptr, "MM.sqlite", false, ""), L"");
    EXPECT_EQ(DeviceWorkerMadeOnce(nullptr), nullptr);
    EXPECT_EQ(ManagersMade(nullptr), 0u);
}

TEST(KitChecks, MarkerAndIntegrity) {
    TempDir dir;
    backupgen::AppDatabase db;
    db.schema = {"CREATE TABLE t (a TEXT)"};
    db.rows = {"INSERT INTO t VALUES ('keep-me')", "INSERT INTO t VALUES ('gone-but-there')"};
    db.deleteAfter = {"DELETE FROM t WHERE a = 'gone-but-there'"};
    std::string bytes;
    ASSERT_TRUE(backupgen::AppDatabaseBytes(db, bytes));
    EXPECT_EQ(bytes.substr(18, 2), std::string("\x02\x02", 2));  // the WAL header iOS leaves
    const std::string path = dir.File("t.db");
    backupgen::WriteFileBytes(path, bytes);
    EXPECT_TRUE(backupgen::FileHoldsMarker(path, "gone-but-there"));
    EXPECT_FALSE(backupgen::FileHoldsMarker(path, "never-written"));
    const auto before = testsupport::Snapshot(dir.path());
    EXPECT_EQ(backupgen::IntegrityCheck(path), "ok");
    EXPECT_EQ(testsupport::Snapshot(dir.path()), before);
    backupgen::WriteFileBytes(path, bytes.substr(0, 100) + std::string(4000, 'x'));
    EXPECT_NE(backupgen::IntegrityCheck(path), "ok");
    std::string error;
    db.rows.push_back("INSERT INTO nowhere VALUES (1)");
    EXPECT_FALSE(backupgen::AppDatabaseBytes(db, bytes, &error));
    EXPECT_NE(error.find("nowhere"), std::string::npos);
}

}  // namespace
