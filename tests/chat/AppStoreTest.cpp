// The chat apps' Core Data stores as backupgen writes them: entity numbers from the join tables, the
// store in both index generations in WAL mode with its deleted rows left in free space, read through
// the read opener without a change to the backup, and its deleted message restored through Deepsift and
// read with the chat cell readers.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Common/GeneralFunction.h"
#include "Common/SqliteRead.h"
#include "backupgen/AppStore.h"
#include "backupgen/Wal.h"
#include "chat/ChatShared.h"
#include "deepsift/DbFileClass.h"
#include "device/EndingSearch.h"
#include "ravelbox/Ravelbox.h"
#include "support/TestHost.h"
#include "support/TestSupport.h"

using testsupport::TempDir;

namespace {

TEST(AppStoreTest, EntityNumbersFromTheJoinTables) {
    backupgen::AppStore kik;
    ASSERT_TRUE(backupgen::SampleChatStore("kik", kik));
    std::map<std::string, int> numbers;
    for (const backupgen::StoreEntity& entity : backupgen::StoreEntities(kik.schema)) numbers[entity.table] = entity.number;
    // Z_4MESSAGES (Z_4CHAT, Z_6MESSAGES): the chat is entity 4, the message 6; the others take 1 and 2.
    EXPECT_EQ(numbers, (std::map<std::string, int>{{"ZKIKATTACHMENT", 1}, {"ZKIKCHAT", 4}, {"ZKIKMESSAGE", 6}, {"ZKIKUSER", 2}}));
    // Every sample builds, keeps its marker in free space and stays sound.
    for (const char* app : {"whatsapp", "kik", "line"}) {
        backupgen::AppStore store;
        ASSERT_TRUE(backupgen::SampleChatStore(app, store)) << app;
        std::string bytes, error;
        ASSERT_TRUE(backupgen::AppDatabaseBytes(backupgen::StoreDatabase(store), bytes, &error)) << app << error;
        EXPECT_NE(bytes.find("-deleted-marker"), std::string::npos) << app;
    }
    backupgen::AppStore none;
    EXPECT_FALSE(backupgen::SampleChatStore("icq", none));
}

struct AppStoreBackupTest : ::testing::TestWithParam<const char*> {
    AppStoreBackupTest() : exe(work.path()) { std::filesystem::create_directories(backup); }
    // The store as the Kik manager finds it in the backup.
    FoundDatabase FindKikStore() {
        testsupport::TestHost host;
        host.backupPath = Utf8ToWide(backup);
        host.productVersion = GetParam();
        host.iosMajor = backupgen::MajorOfVersion(GetParam());
        IDevice* device = CRavelboxFactory::GetInstance(&host, false);
        FoundDatabase found;
        FindDatabaseByEnding(device, nullptr, "/kik.sqlite", found);
        device->Release(&host);
        return found;
    }

    TempDir work, root;
    std::string backup = root.File("backup");
    testsupport::ScopedExeFolder exe;
};

TEST_P(AppStoreBackupTest, KikStoreReadAndRestored) {
    backupgen::AppStore store;
    ASSERT_TRUE(backupgen::SampleChatStore("kik", store));
    backupgen::BackupFile file;
    std::string error;
    ASSERT_TRUE(backupgen::AppStoreFile(store, file, &error)) << error;
    ASSERT_TRUE(backupgen::WriteBackupForVersion(backup, GetParam(), {file}));

    // Found the way the Kik manager finds it, in WAL mode, the deleted row's bytes still in the file.
    const std::string path = WideToUtf8(FindKikStore().path);
    ASSERT_EQ(path, backup + "/" + backupgen::FilePlace(GetParam(), file));
    const std::string bytes = testsupport::ReadText(path);
    ASSERT_GT(bytes.size(), 20u);
    EXPECT_EQ(bytes[18], 2);  // WAL
    EXPECT_TRUE(backupgen::FileHoldsMarker(path, "kik-deleted-marker"));

    const auto before = testsupport::Snapshot(backup);
    {
        ReadDb db;
        ASSERT_EQ(OpenForRead(path, db), kReadOk) << db.error();
        sqlite3_stmt* stmt = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db.get(),
                                     "SELECT (SELECT count(*) FROM ZKIKMESSAGE), Z_MAX FROM Z_PRIMARYKEY WHERE "
                                     "Z_NAME = 'KIKMESSAGE' AND Z_ENT = 6",
                                     -1, &stmt, nullptr),
                  SQLITE_OK);
        ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int(stmt, 0), 2);
        EXPECT_EQ(sqlite3_column_int(stmt, 1), 3);  // the highest key given, the deleted one's
        sqlite3_finalize(stmt);
        ASSERT_EQ(sqlite3_prepare_v2(db.get(), "SELECT count(*) FROM Z_METADATA WHERE Z_PLIST IS NOT NULL", -1, &stmt,
                                     nullptr),
                  SQLITE_OK);
        ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int(stmt, 0), 1);
        sqlite3_finalize(stmt);
    }

    // The deleted message as Deepsift gives it back: 20 cells in the table's order.
    RecoveredTables tables({Utf8ToWide(path), ""}, Utf8ToWide(std::filesystem::path(path).parent_path().string()), nullptr,
                           {"ZKIKMESSAGE"}, false);
    ASSERT_TRUE(tables.ok());
    DeclaredColumns columns;
    ASSERT_TRUE(columns.Read(Utf8ToWide(path), "ZKIKMESSAGE"));
    const DbFileRow* found = nullptr;
    for (const DbFileRow* row : tables.Rows("ZKIKMESSAGE")) {
        std::string body;
        if (CellText(row, 17, body) && body.find("kik-deleted-marker") == 0) found = row;
    }
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->cells.size(), 20u);
    int64_t user = 0, state = 0;
    double time = 0;
    std::string stateText;
    EXPECT_TRUE(CellInteger(found, 14, user));
    EXPECT_TRUE(CellInteger(found, 5, state));
    EXPECT_TRUE(CellTime(found, 16, time));
    EXPECT_TRUE(CellAsText(found, 5, columns, stateText));
    EXPECT_EQ(user, 1);
    EXPECT_EQ(state, 4);
    EXPECT_EQ(stateText, "4");
    EXPECT_EQ(time, 513722760.25);
    EXPECT_EQ(testsupport::Snapshot(backup), before);
}

TEST_P(AppStoreBackupTest, WhatsAppStoreAtAFixedFileId) {
    backupgen::AppStore store;
    ASSERT_TRUE(backupgen::SampleChatStore("whatsapp", store));
    backupgen::BackupFile file;
    ASSERT_TRUE(backupgen::AppStoreFile(store, file));
    const std::string id = "7c7fba66680ef796b916b067077cc246adacf01d";
    ASSERT_TRUE(backupgen::WriteAtFileId(backup, GetParam(), id, file.content));
    const std::string place = backup + "/" + (backupgen::MajorOfVersion(GetParam()) <= 9 ? id : id.substr(0, 2) + "/" + id);
    EXPECT_EQ(backupgen::IntegrityCheck(place), "ok");
    EXPECT_TRUE(backupgen::FileHoldsMarker(place, "wa-deleted-marker"));
    const auto before = testsupport::Snapshot(backup);
    ReadDb db;
    ASSERT_EQ(OpenForRead(place, db), kReadOk);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db.get(), "SELECT Z_ENT, Z_MAX FROM Z_PRIMARYKEY WHERE Z_NAME = 'WAMessage'", -1, &stmt,
                                 nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(stmt, 0), 9);
    EXPECT_EQ(sqlite3_column_int(stmt, 1), 3);
    sqlite3_finalize(stmt);
    db.Close();
    EXPECT_EQ(testsupport::Snapshot(backup), before);
}

// The phone's last commits still in the store's log, which the backup keeps as a file of its own: the
// search finds the log, the read takes its rows in, and nothing appears beside either file.
TEST_P(AppStoreBackupTest, LogIndexedBesideTheStoreIsRead) {
    backupgen::AppStore store;
    ASSERT_TRUE(backupgen::SampleChatStore("kik", store));
    backupgen::BackupFile file;
    ASSERT_TRUE(backupgen::AppStoreFile(store, file));
    TempDir scratch;
    const std::string db = scratch.File("kik.sqlite");
    testsupport::WriteText(db, file.content);
    backupgen::BackupFile log = file;
    log.relativePath += "-wal";
    std::string error;
    ASSERT_TRUE(backupgen::SplitIntoWal(db,
                                        "INSERT INTO ZKIKMESSAGE (Z_PK, Z_ENT, Z_OPT, ZTYPE, ZUSER, ZTIMESTAMP, ZBODY) "
                                        "VALUES (4, 6, 1, 1, 1, 513722900, 'only in the log')",
                                        &file.content, &log.content, &error))
        << error;
    ASSERT_TRUE(backupgen::WriteBackupForVersion(backup, GetParam(), {file, log}));

    const FoundDatabase found = FindKikStore();
    EXPECT_EQ(found.indexedLog, backup + "/" + backupgen::FilePlace(GetParam(), log));

    const auto before = testsupport::Snapshot(backup);
    ReadDb read;
    ASSERT_EQ(OpenFound(found, Utf8ToWide(backup), read), kReadOk) << read.error();
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(read.get(), "SELECT count(*) FROM ZKIKMESSAGE WHERE ZBODY = 'only in the log'", -1, &stmt,
                                 nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(stmt, 0), 1);
    sqlite3_finalize(stmt);
    read.Close();
    EXPECT_EQ(testsupport::Snapshot(backup), before);

    // A missing store is a failure, and no file is made for it.
    FoundDatabase missing{Utf8ToWide(backup + "/no-such-store"), std::string()};
    ReadDb none;
    EXPECT_EQ(OpenFound(missing, Utf8ToWide(backup), none), kReadMissing);
    EXPECT_EQ(testsupport::Snapshot(backup), before);
}

INSTANTIATE_TEST_SUITE_P(BothLayouts, AppStoreBackupTest, ::testing::Values("10.3.1", "9.3.5"));

}  // namespace
