// Safari bookmarks: each with the title of its folder in both backup generations (flat backups too),
// folders of one root never lent to another, kinds of rows that are folders, restored bookmarks in
// read-only use only, the wipe, and databases that cannot be read.
#include "backupgen/Safari.h"
#include "deepsift/DbFileClass.h"
#include "pim/BookMarkManager.h"
#include "pim/PimTestFixture.h"

namespace {

using backupgen::BookmarkRow;
using testsupport::RecordingCallback;

// Title of the deleted sample bookmark. It is expected among the restored records and is also
// searched for in the raw database file, before and after the wipe.
const std::string kMarker = "DELETED-BOOKMARK-91ad";

// Tests turn bookmark rows into backup files with Files(), let the manager load them and compare
// Listed() with the expected lines. The flow is write, open, load; Reset() comes before another
// backup is opened in the same test.
class BookMarkTest : public pimtest::PimBackupTest<CBookMarkManager, IBookMarkManager, &IDevice::GetBookMarkManager> {
protected:
    std::vector<backupgen::BackupFile> Files(const std::vector<BookmarkRow>& rows) {
        std::vector<backupgen::BackupFile> files;
        std::string error;
        EXPECT_TRUE(backupgen::BookmarksFiles(rows, files, &error)) << error;
        return files;
    }
    // Each record as "title|url|folder|flag", with "|restored" for a restored one.
    std::vector<std::string> Listed() const {
        // Records keep the manager's order, so comparing the lists checks order as well as
        // content.
        std::vector<std::string> out;
        for (int i = 0; i < manager->GetCount(); ++i) {
            const CBookMark* b = manager->GetBookMarkByIndex(i);
            out.push_back(b->title + "|" + b->url + "|" + b->folderTitle + "|" + std::to_string(b->folderFlag) +
                          (b->deleted ? "|restored" : ""));
        }
        return out;
    }
};

// Positions matter, as tests address records by index: these are 0 to 6 of a root, and its
// restored record follows at 7.
const std::vector<std::string> kLive = {
    "|||1",  // the root: a folder without a title
    "BookmarksBar|||1",
    "Work||BookmarksBar|1",
    "Search|https://duckduckgo.com/|BookmarksBar|0",
    "Docs|https://docs.example.org/start|Work|0",
    "com.apple.ReadingList|||1",             // type 2 counts as a folder
    "Orphan|https://orphan.example.net/||0",  // its parent is no folder
};
const std::string kRestored = kMarker + "|https://deleted.example.com/page||0|restored";

TEST_F(BookMarkTest, BookmarksWithTheirFoldersInBothGenerations) {
    std::vector<std::string> all = kLive;
    // Restored records come after the live ones of their root.
    all.push_back(kRestored);
    for (const char* version : {"9.3.5", "10.3.1"}) {
        SCOPED_TRACE(version);
        Write(version, Files(backupgen::SampleBookmarks()));
        // Taken before opening, so that a changed database or a journal file left beside it would
        // show up in the comparison after loading.
        const auto before = testsupport::Snapshot(Root());
        testsupport::LogCapture log;
        Open(version);
        ITask* task = manager->CreateLoadTask(nullptr);
        EXPECT_EQ(task->Dowork(), 0);
        // The caller owns the load task and deletes it once it has run.
        delete task;
        EXPECT_EQ(Listed(), all);
        EXPECT_EQ(testsupport::Snapshot(Root()), before);
        // A first load that works answers 1 in the other tests. Here the task has already loaded,
        // so the call answers 0 and adds no records.
        EXPECT_EQ(manager->LoadBookMark(), 0);  // loaded once
        // Seven live records and one restored make 8, so 7 is the last valid index and 8 the first
        // beyond it.
        EXPECT_EQ(manager->GetBookMarkByIndex(8), nullptr);
        std::vector<CBookMark*> selection(3, manager->GetBookMarkByIndex(0));
        // Bookmarks can't be deleted by selection: even with valid records the answer is null and
        // there is no task to run.
        EXPECT_EQ(manager->DeleteSeletedRecord(selection, nullptr), nullptr);
        const std::string text = log.Text();
        for (const char* line : {"[Ravelbox] : CBookMarkManager load memo", "[Ravelbox] : GetFolderIdAndTitle End",
                                 "[Ravelbox] : GetbookMarkFromSqliteTable End",
                                 "[Ravelbox] : GetDeletedBookMarkFromSqliteFile",
                                 "[Ravelbox] : CBookMarkoManager load memo end",
                                 "[Ravelbox] : CBookMarkManager GetMemoByIndex failed for index too large"})
            EXPECT_NE(text.find(line), std::string::npos) << line;
        EXPECT_EQ(manager->Release(), 1);
        // The manager is gone after Release(), as its destructor's log line shows, so the pointer
        // is cleared to keep it from being used again.
        manager = nullptr;
        EXPECT_NE(log.Text().find("[Ravelbox] : ~CMemoManager End"), std::string::npos);
        Reset();
    }
}

TEST_F(BookMarkTest, EachRootsBookmarksSeeOnlyItsOwnFolders) {
    std::vector<BookmarkRow> other = backupgen::SampleBookmarks();
    // The title is set before the erase below. The other way round, everything would move up by
    // one and index 2 would be the Search bookmark, not the folder.
    other[2].title = "Privat";  // folder 2 of the second root
    other.erase(other.begin() + 1);  // and no folder 1 there
    Write("10.3.1", Files(backupgen::SampleBookmarks()));
    Write("10.3.1", Files(other), "second");
    Open("10.3.1");
    manager->AddBackupFolder(Utf8ToWide(Root("second")));
    ASSERT_EQ(manager->LoadBookMark(), 1);
    const std::vector<std::string> listed = Listed();
    // Eight records from the first root, then seven from the second, which lacks one folder. The
    // second root therefore starts at index 8.
    ASSERT_EQ(listed.size(), 15u);
    EXPECT_EQ(listed[4], "Docs|https://docs.example.org/start|Work|0");
    EXPECT_EQ(listed[9], "Privat|||1");  // its parent 1 is no folder of this root
    // The first root does have a folder 1, BookmarksBar. An empty folder title here shows that it
    // wasn't borrowed across roots.
    EXPECT_EQ(listed[10], "Search|https://duckduckgo.com/||0");
    // Folder id 2 exists in both roots with different titles, so the same bookmark reads Work at
    // index 4 and Privat here.
    EXPECT_EQ(listed[11], "Docs|https://docs.example.org/start|Privat|0");
}

TEST_F(BookMarkTest, WriteBackModeReadsTheFlatCopyAndRestoresNothing) {
    Write("10.3.1", Files(backupgen::SampleBookmarks()));
    PrepareWork("10.3.1", {kBookmarksDbFileId});
    OpenWork("10.3.1");
    testsupport::LogCapture log;
    ASSERT_EQ(manager->LoadBookMark(), 1);
    // Same rows as in read-only use but without the restored one. The missing log line below shows
    // that the search for deleted rows was not even begun.
    EXPECT_EQ(Listed(), kLive);
    EXPECT_EQ(log.Text().find("[Ravelbox] : GetDeletedBookMarkFromSqliteFile"), std::string::npos);

    RecordingCallback callback;
    // The marker must be there beforehand, otherwise finding it gone after the wipe would prove
    // nothing.
    ASSERT_TRUE(backupgen::FileHoldsMarker(Work() + "/" + kBookmarksDbFileId, kMarker));
    // 38 is the answer of a wipe that was done, 39 that of one without a database to work on.
    EXPECT_EQ(RunTask(manager->WipeDeletedRecord(&callback), callback), 38);
    EXPECT_FALSE(backupgen::FileHoldsMarker(Work() + "/" + kBookmarksDbFileId, kMarker));
    EXPECT_EQ(backupgen::IntegrityCheck(Work() + "/" + kBookmarksDbFileId), "ok");
    EXPECT_EQ(Entry(kBookmarksDbFileId), "0|HomeDomain|Bookmarks.db||No note");
    const std::string text = log.Text();
    for (const char* line : {"[CBookMarkManager] WipeDeletedRecord get task", "[CBookMarkManager] WipeDeletedRecordWork begin",
                             "[CWechatManager] : WipeDeletedRecordWork bookmarkmanager",
                             "[CBookMarkManager] WipeDeletedRecordWork end"})
        EXPECT_NE(text.find(line), std::string::npos) << line;

    // Without the database: 39, nothing made.
    std::filesystem::remove(Work() + "/" + kBookmarksDbFileId);
    // Drops the entry of the first wipe, so that the final check sees only what the second one
    // adds.
    registry.entries.clear();
    EXPECT_EQ(RunTask(manager->WipeDeletedRecord(&callback), callback), 39);
    // SQLite creates a missing file when it opens one for writing by default, so a wipe must not
    // leave a new empty database behind.
    EXPECT_FALSE(std::filesystem::exists(Work() + "/" + kBookmarksDbFileId));
    EXPECT_TRUE(registry.entries.empty());
}

// The title is read from cell 4 and the URL from cell 5, but only if the row has at least seven
// cells.
TEST_F(BookMarkTest, RestoredRowsShorterThanSevenCellsAreStillRecords) {
    std::vector<std::vector<unsigned char>> bytes(7);
    const std::string title = "Kept", url = "https://kept.example/";
    bytes[4].assign(title.begin(), title.end());
    bytes[5].assign(url.begin(), url.end());
    // Sized up front because the row stores pointers to these cells, and growing the vector could
    // move them.
    std::vector<DbFileCell> cells(7);
    DbFileRow row;
    for (size_t i = 0; i < 7; ++i) {
        cells[i] = {bytes[i].empty() ? nullptr : bytes[i].data(), static_cast<int32_t>(bytes[i].size())};
        row.cells.push_back(&cells[i]);
    }
    CBookMark whole;
    RestoredBookMark(&row, whole);
    EXPECT_EQ(whole.title + "|" + whole.url + "|" + std::to_string(whole.deleted), "Kept|https://kept.example/|1");
    // Six cells remain, title and URL among them, yet both fields stay empty. The record is still
    // marked as deleted.
    row.cells.pop_back();
    CBookMark shorter;
    RestoredBookMark(&row, shorter);
    EXPECT_EQ(shorter.title + "|" + shorter.url + "|" + std::to_string(shorter.deleted), "||1");
}

TEST_F(BookMarkTest, ADatabaseThatCannotBeReadAnswersMinusOne) {
    backupgen::BackupFile file;
    file.domain = backupgen::kBookmarksDomain;
    file.relativePath = backupgen::kBookmarksPath;
    // Two kinds of bad input: 4096 bytes that are no database, and an empty entry that tells the
    // loop to build a real database without the bookmarks table. Both answer -1 but log different
    // lines.
    for (const std::string& bytes : {std::string(4096, 'z'), std::string()}) {
        backupgen::AppDatabase db;
        db.schema = {"CREATE TABLE unrelated(x)"};
        file.content = bytes;
        if (bytes.empty()) {
            ASSERT_TRUE(backupgen::AppDatabaseBytes(db, file.content));
        }
        Write("9.3.5", {file});
        testsupport::LogCapture log;
        Open("9.3.5");
        EXPECT_EQ(manager->LoadBookMark(), -1);
        EXPECT_EQ(manager->GetCount(), 0);
        // Tests bytes, not file.content, which has been filled with the built database by now in
        // the second case.
        EXPECT_NE(log.Text().find(bytes.empty() ? "Bookmarks.db has no table bookmarks" : "Bookmarks.db cannot be read"),
                  std::string::npos);
        Reset();
    }
    // A backup without the file differs from one with a broken file: loading succeeds with 1.
    Write("9.3.5", {});
    Open("9.3.5");
    EXPECT_EQ(manager->LoadBookMark(), 1);  // no bookmarks at all is no error
}

}  // namespace
