// The read opener: what it refuses, what it reads from a log, and that it leaves nothing anywhere.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Common/SqliteRead.h"
#include "backupgen/Wal.h"
#include "support/TestSupport.h"

using testsupport::TempDir;

namespace {

// A small WAL-mode table of three rows; `walSql` commits stay in the log when given.
void MakeDb(const std::string& path) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT); INSERT INTO t(v) VALUES('a'),('b'),('c');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    ASSERT_TRUE(backupgen::MakeWalMode(path));
}

// Number of rows of t, or -1 when the query fails.
int Rows(const ReadDb& db) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db.get(), "SELECT count(*) FROM t", -1, &stmt, nullptr) != SQLITE_OK) return -1;
    int rows = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int(stmt, 0) : -1;
    sqlite3_finalize(stmt);
    return rows;
}

// Private copies go to a folder of the test's own, so the test can see that none stays.
class SqliteReadTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(tmp.path() + "/private");
        const char* old = std::getenv("TMPDIR");
        if (old) oldTmp = old;
        setenv("TMPDIR", (tmp.path() + "/private").c_str(), 1);
        std::filesystem::create_directory(tmp.path() + "/backup");
        folder = tmp.path() + "/backup";
    }
    void TearDown() override {
        if (oldTmp.empty()) unsetenv("TMPDIR");
        else setenv("TMPDIR", oldTmp.c_str(), 1);
    }
    bool PrivateFolderEmpty() const { return std::filesystem::is_empty(tmp.path() + "/private"); }

    TempDir tmp;
    std::string folder;
    std::string oldTmp;
};

}  // namespace

TEST_F(SqliteReadTest, RefusesWhatIsNoDatabaseOrLiesOutsideItsFolder) {
    const std::string good = folder + "/good.db";
    MakeDb(good);
    testsupport::WriteText(folder + "/empty.db", "");
    testsupport::WriteText(folder + "/text.db", std::string(4096, 'x'));
    std::string bytes = testsupport::ReadText(good);
    testsupport::WriteText(folder + "/garbage.db", bytes.substr(0, 100) + std::string(bytes.size() - 100, '\xA5'));
    const std::string outside = tmp.path() + "/outside.db";
    MakeDb(outside);
    std::filesystem::create_symlink(outside, folder + "/link-out.db");
    std::filesystem::create_symlink(good, folder + "/link-in.db");
    std::filesystem::create_directory(folder + "/folder.db");

    struct Case {
        const char* name;
        int expected;
    };
    for (const Case& c : {Case{"good.db", kReadOk}, Case{"missing.db", kReadMissing}, Case{"folder.db", kReadMissing},
                          Case{"empty.db", kReadNotDatabase}, Case{"text.db", kReadNotDatabase},
                          Case{"garbage.db", kReadNotDatabase}, Case{"link-out.db", kReadOutside},
                          Case{"link-in.db", kReadOk}}) {
        SCOPED_TRACE(c.name);
        ReadOptions options;
        options.confineRoot = folder;
        ReadDb db;
        EXPECT_EQ(OpenForRead(folder + "/" + c.name, db, options), c.expected) << db.error();
        EXPECT_EQ(static_cast<bool>(db), c.expected == kReadOk);
        if (c.expected != kReadOk) {
            EXPECT_FALSE(db.error().empty());
        }
    }
}

TEST_F(SqliteReadTest, WalModeFileWithoutLogIsReadInPlaceAndLeavesNothing) {
    const std::string path = folder + "/db";
    MakeDb(path);
    const auto before = testsupport::Snapshot(folder);
    {
        ReadDb db;
        ASSERT_EQ(OpenForRead(path, db), kReadOk) << db.error();
        EXPECT_FALSE(db.copied());
        EXPECT_EQ(Rows(db), 3);
        EXPECT_EQ(testsupport::Snapshot(folder), before);  // no -wal, no -shm while open
    }
    EXPECT_EQ(testsupport::Snapshot(folder), before);
    EXPECT_TRUE(PrivateFolderEmpty());
}

TEST_F(SqliteReadTest, RowsOnlyInALogAreReadFromAPrivateCopyBesideOrIndexed) {
    const std::string work = tmp.path() + "/work.db";
    MakeDb(work);
    std::string mainBytes, walBytes;
    ASSERT_TRUE(backupgen::SplitIntoWal(work, "INSERT INTO t(v) VALUES('d'); INSERT INTO t(v) VALUES('e');", &mainBytes,
                                        &walBytes));
    ASSERT_FALSE(walBytes.empty());
    // Beside the file, as a crashed app leaves it; and as a file of its own that the index names.
    testsupport::WriteText(folder + "/beside", mainBytes);
    testsupport::WriteText(folder + "/beside-wal", walBytes);
    testsupport::WriteText(folder + "/indexed", mainBytes);
    testsupport::WriteText(folder + "/log-file", walBytes);
    const auto before = testsupport::Snapshot(folder);

    ReadDb plain;
    ASSERT_EQ(OpenForRead(folder + "/indexed", plain), kReadOk);
    EXPECT_EQ(Rows(plain), 3);  // without the log only the checkpointed rows
    plain.Close();

    ReadDb beside, indexed;
    ASSERT_EQ(OpenForRead(folder + "/beside", beside), kReadOk) << beside.error();
    ReadOptions options;
    options.indexedLog = folder + "/log-file";
    ASSERT_EQ(OpenForRead(folder + "/indexed", indexed, options), kReadOk) << indexed.error();
    EXPECT_TRUE(beside.copied());
    EXPECT_EQ(Rows(beside), 5);
    EXPECT_EQ(Rows(indexed), 5);
    EXPECT_FALSE(PrivateFolderEmpty());
    beside.Close();
    indexed.Close();
    EXPECT_TRUE(PrivateFolderEmpty());
    EXPECT_EQ(testsupport::Snapshot(folder), before);
}

// What a writer killed in the middle of its transaction leaves: pages of the transaction already in
// the database file and the old ones in its hot "-journal". SQLite rolls the journal back on the
// next open for writing; a reader must see the old rows, never the half-written ones.
TEST_F(SqliteReadTest, AHotJournalBesideIsRolledBackInAPrivateCopy) {
    const std::string live = tmp.path() + "/live.db";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(live.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "PRAGMA journal_mode=DELETE; CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT);"
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)"
                           " INSERT INTO t(v) SELECT printf('%0400d', i) FROM n;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // A cache of a few pages spills the changed pages into the file before the commit.
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA cache_size=2; BEGIN; UPDATE t SET v = 'changed'; DELETE FROM t WHERE id > 100;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    const std::string path = folder + "/db";
    std::filesystem::copy_file(live, path);
    std::filesystem::copy_file(live + "-journal", path + "-journal");
    sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    const auto before = testsupport::Snapshot(folder);
    {
        ReadDb read;
        ASSERT_EQ(OpenForRead(path, read), kReadOk) << read.error();
        EXPECT_TRUE(read.copied());
        EXPECT_EQ(Rows(read), 3000);
        sqlite3_stmt* stmt = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(read.get(), "SELECT count(*) FROM t WHERE v = 'changed'", -1, &stmt, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int(stmt, 0), 0);
        sqlite3_finalize(stmt);
    }
    EXPECT_EQ(testsupport::Snapshot(folder), before);  // the journal beside stays for its own writer
    EXPECT_TRUE(PrivateFolderEmpty());
}
