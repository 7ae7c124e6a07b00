// Loading notes: which databases each iOS version reads and in which order, live and restored notes,
// the entity numbers and creation dates of newer stores, the body rows the readers share (kept apart by
// root and database), orphaned bodies, and backups that cannot be read.
#include <sqlite3.h>

#include <thread>

#include "Common/Config.h"
#include "pim/NotesTestFixture.h"
#include "ravelbox/ConfigureTool.h"

using backupgen::AppStore;
using backupgen::InsertRow;
using backupgen::NoteBody;
using backupgen::NoteEntityNumbers;
using backupgen::SqlBlob;
using backupgen::SqlText;

namespace {

// Each test writes note databases as a backup under Root(), has a CMemoManager load them, and
// compares the notes it ends up with. Lines() gives a note as title, deletion mark and key joined
// by "|": a live note keeps its Z_PK, a restored one has mark 1 and key 0. A manager loads once,
// so a test that loads again works on a new manager and looks its notes up again with Titled().
// The helpers below build rows as SQL text; a store's rows are inserted first, and its deleteAfter
// statements then turn some of them into restorable remains.
class MemoLoadTest : public notestest::NotesTest {};

// kDeleted ends the titles of rows that are inserted and then deleted, kMarked those of live rows
// marked for deletion. Both show mark 1 in Lines(), but a marked note keeps its key: "Bin" is
// |1|12, "Deleted" is |1|0.
const std::string kDeleted = backupgen::kSampleDeletedMarker;
const std::string kMarked = backupgen::kSampleMarkedMarker;

using Values = std::vector<std::pair<std::string, std::string>>;

// An object row of an iOS 10 store that the note query joins to its body row (pk + 100).
std::vector<std::string> JoinedObject(int pk, int entity, const std::string& title, const std::string& body,
                                      Values extra = {}) {
    // A higher pk also gets a later modification date, and the expected lists put the higher pk
    // first: 9 before 8, 2 before 1. Adding 100 keeps the body keys apart from the object keys, so
    // a mix-up of the two would show.
    Values values = {{"Z_PK", std::to_string(pk)},   {"Z_ENT", std::to_string(entity)},
                     {"Z_OPT", "1"},                 {"ZCLOUDSTATE", "1"},
                     {"ZMARKEDFORDELETION", "0"},    {"ZNOTEDATA", std::to_string(pk + 100)},
                     {"ZTITLE1", SqlText(title)},    {"ZMODIFICATIONDATE1", std::to_string(560000000 + pk)}};
    // The extra pairs add columns and replace none, so a caller passes names that are not in the
    // list above, such as ZCREATIONDATE1.
    values.insert(values.end(), extra.begin(), extra.end());
    // The two rows name each other: object 9 has ZNOTEDATA 109, and body row 109 has ZNOTE 9.
    // Deleting just the object row leaves a body row that still exists.
    return {InsertRow("ZICCLOUDSYNCINGOBJECT", values),
            InsertRow("ZICNOTEDATA", {{"Z_PK", std::to_string(pk + 100)}, {"Z_ENT", "12"}, {"Z_OPT", "1"},
                                      {"ZNOTE", std::to_string(pk)}, {"ZDATA", SqlBlob(NoteBody(body))}})};
}

void Append(std::vector<std::string>& rows, const std::vector<std::string>& more) {
    rows.insert(rows.end(), more.begin(), more.end());
}

// ZBODY is the link to the body row; 0 gives a note without one. Both dates are the same for all
// notes made here, so they set no order between them.
std::string OldNote(int pk, int body, const std::string& title) {
    return InsertRow("ZNOTE", {{"Z_PK", std::to_string(pk)}, {"Z_ENT", "1"}, {"Z_OPT", "1"}, {"ZBODY", std::to_string(body)},
                               {"ZCREATIONDATE", "400000000"}, {"ZMODIFICATIONDATE", "400000001"},
                               {"ZTITLE", SqlText(title)}});
}
// ZOWNER repeats the body's own key, not the note's. For OldNote(7, 101) with OldBody(101), ZBODY
// is therefore the one column that leads from the note to its text.
std::string OldBody(int pk, const std::string& html) {
    return InsertRow("ZNOTEBODY", {{"Z_PK", std::to_string(pk)}, {"Z_ENT", "2"}, {"Z_OPT", "1"}, {"ZOWNER", std::to_string(pk)},
                                   {"ZCONTENT", SqlText(html)}});
}

// A backup is written in the layout of the version under test, loaded once, and the notes are
// compared in order. The order is part of the result: live notes of each database come before
// restored ones.
TEST_F(MemoLoadTest, EachVersionReadsItsDatabasesInOrder) {
    // Three cases share this list. Live notes come first, then the restored object row, and last
    // the body row that no object claims, whose title comes from its own text.
    const std::vector<std::string> ios10 = {"Bin " + kMarked + "|1|12", "Link|0|11", "Groceries|0|10",
                                            "Deleted " + kDeleted + "|1|0", "orphan body " + kDeleted + "|1|0"};
    struct Case {
        const char* version;
        const char* written;  // the sample of this version, in the layout of `version`
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"8.4.1", "8.4.1", {"Plans|0|2", "Shopping|0|1", "Old idea " + kDeleted + "|1|0"}},
        // NoteStore live, notes.sqlite live, NoteStore restored, notes.sqlite restored.
        {"9.3.5", "9.3.5",
         {"Trip|0|1", "Bin " + kMarked + "|1|5", "Plans|0|2", "Shopping|0|1", "Deleted " + kDeleted + "|1|0",
          "Old idea " + kDeleted + "|1|0"}},
        {"10.3.1", "10.3.1", ios10},
        {"17.1", "17.1", ios10},  // ICNote is 11: the store's own numbers
        {"6.1", "10.3.1", ios10},  // read like 10: NoteStore.sqlite, found flat
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        std::vector<backupgen::BackupFile> files;
        ASSERT_TRUE(backupgen::SampleNoteFiles(c.written, files));
        if (std::string(c.version) == "6.1") {
            // The second call adds notes.sqlite to the same file list, so the backup holds both
            // databases. Since "Plans" and "Shopping" are not expected, reading the older one
            // would fail the comparison.
            ASSERT_TRUE(backupgen::SampleNoteFiles("8.4.1", files));  // never read
        }
        WriteFiles(c.version, files);
        // Loading must leave the backup as it was. The snapshot taken here is compared again at
        // the end of the pass, after the refused second load as well.
        const auto before = testsupport::Snapshot(Root());
        ASSERT_TRUE(Load(c.version));
        EXPECT_EQ(loadResult, 0);
        EXPECT_EQ(Lines(), c.lines);
        EXPECT_EQ(manager->GetMemosNum(), static_cast<int>(c.lines.size()));
        EXPECT_EQ(manager->LoadMemo(), -1);  // once in its life
        // The refused call must not append the notes a second time, so the count is checked again
        // after it.
        EXPECT_EQ(manager->GetMemosNum(), static_cast<int>(c.lines.size()));
        EXPECT_EQ(manager->GetMemoByIndex(-1), nullptr);
        // The count itself is already out of range: with five notes the valid indexes are 0 to 4.
        EXPECT_EQ(manager->GetMemoByIndex(manager->GetMemosNum()), nullptr);
        EXPECT_TRUE(manager->GetPreviewAttachments()->empty());  // no registry, no preview step
        EXPECT_EQ(testsupport::Snapshot(Root()), before);
    }
}

// The first half covers notes.sqlite, where the body is HTML text in ZCONTENT; the second covers
// NoteStore.sqlite, where it is binary data in ZDATA. A note therefore fills bodyText or bodyData
// depending on its source.
TEST_F(MemoLoadTest, FieldsOfLiveAndRestoredNotes) {
    WriteSample("8.4.1");
    ASSERT_TRUE(Load("8.4.1"));
    const CMemo* shopping = Titled("Shopping");
    ASSERT_TRUE(shopping);
    EXPECT_EQ(shopping->bodyText, "<div>milk, bread</div>");
    EXPECT_EQ(shopping->author, "ann@example.com");
    EXPECT_EQ(shopping->creationDate, 400000000);
    EXPECT_EQ(shopping->modificationDate, 400000100);
    EXPECT_EQ(shopping->bodyData, nullptr);
    const CMemo* old = Titled("Old idea");
    ASSERT_TRUE(old);
    EXPECT_EQ(old->bodyText, "<div>gone</div>");  // its body row, by ZBODY
    EXPECT_EQ(old->creationDate, 400000400);
    // Lines() shows mark 1 for this same note, so the mark that tells a restored note apart is not
    // deletedFlag, which stays false.
    EXPECT_FALSE(old->deletedFlag);

    WriteSample("10.3.1");
    ASSERT_TRUE(Load("10.3.1"));
    const CMemo* groceries = Titled("Groceries");
    ASSERT_TRUE(groceries);
    EXPECT_EQ(groceries->creationDate, 560000000);  // ZCREATIONDATE empty: ZCREATIONDATE1
    EXPECT_EQ(groceries->modificationDate, 560000900);
    EXPECT_GT(groceries->bodyDataLength, 0);
    const CMemo* deleted = Titled("Deleted");
    ASSERT_TRUE(deleted);
    EXPECT_GT(deleted->bodyDataLength, 0);  // its body row's data, not decoded
    EXPECT_TRUE(deleted->bodyText.empty());
    const CMemo* orphan = Titled("orphan body");
    ASSERT_TRUE(orphan);
    // No object row is left to supply a title or dates. The text of the body serves as both title
    // and bodyText, and the two dates stay 0.
    EXPECT_EQ(orphan->bodyText, orphan->title);
    EXPECT_EQ(orphan->creationDate, 0);
    EXPECT_EQ(orphan->modificationDate, 0);
}

// Three stores show how the entity number of a note is settled. The fixed numbers 8 and 9 are
// tried first, and the store's own number is used when those yield no notes.
TEST_F(MemoLoadTest, OnlyNoteEntitiesBecomeNotesAndNewerStoresUseTheirOwnNumbers) {
    AppStore usual = backupgen::NoteStoreIos10(NoteEntityNumbers::Usual);
    // Each object uses its entity number as key and in its title, so a line in the result tells
    // which entities were accepted. 4 and 5 must be missing.
    for (int entity : {4, 5, 8, 9}) Append(usual.rows, JoinedObject(entity, entity, "entity " + std::to_string(entity), "b"));
    WriteStores("10.3.1", {usual});
    ASSERT_TRUE(Load("10.3.1"));
    EXPECT_EQ(Lines(), (std::vector<std::string>{"entity 9|0|9", "entity 8|0|8"}));
    EXPECT_EQ(manager->settledEntities[0].note, 9);

    // The real iOS 17 numbering: 8 is an inline attachment, 9 a tombstone, 11 the note.
    AppStore ios17 = backupgen::NoteStoreIos10(NoteEntityNumbers::Ios17);
    // Keys are the entity plus 20, so entity 9 appears with key 29 and cannot be confused with its
    // entity number.
    for (int entity : {4, 8, 9, 11}) Append(ios17.rows, JoinedObject(entity + 20, entity, "entity " + std::to_string(entity), "b"));
    WriteStores("17.1", {ios17});
    ASSERT_TRUE(Load("17.1"));
    // The fixed numbers made notes of 8 and 9, so the store's own were never needed.
    EXPECT_EQ(Lines(), (std::vector<std::string>{"entity 9|0|29", "entity 8|0|28"}));

    AppStore notesOnly = backupgen::NoteStoreIos10(NoteEntityNumbers::Ios17);
    // With no rows of entity 8 or 9 the fixed numbers find nothing, and the store's own number 11
    // is used. The note of entity 11 has key 31.
    for (int entity : {4, 5, 11}) Append(notesOnly.rows, JoinedObject(entity + 20, entity, "entity " + std::to_string(entity), "b"));
    WriteStores("17.1", {notesOnly});
    ASSERT_TRUE(Load("17.1"));
    EXPECT_EQ(Lines(), (std::vector<std::string>{"entity 11|0|31"}));
    EXPECT_EQ(manager->settledEntities[0].note, 11);
    // The number is kept with the note's origin too, not just for the root, so it can still be
    // looked up from the note after loading.
    EXPECT_EQ(manager->noteOrigins[manager->memos[0]].noteEntity, 11);
}

// The columns are tried in turn: ZCREATIONDATE if it is not empty or 0, then ZCREATIONDATE1, then
// ZCREATIONDATE3. If none has a value the date is 0.
TEST_F(MemoLoadTest, CreationDatesOfIos10Notes) {
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    struct Case {
        const char* what;
        // False builds the table without the ZCREATIONDATE3 column. SQLite refuses to prepare a
        // query that names a missing column, so the reader has to cope with its absence or the
        // note would be lost.
        bool creationDate3;
        Values dates;
        int64_t expected;
    };
    // Apple time counts from 2001, 978307200 seconds after the Unix epoch. A Unix value in
    // ZCREATIONDATE1 is moved over: 1500000000 becomes 521692800. The same number in ZCREATIONDATE
    // stays as it is, and the 5 beside it is ignored. Fractions are cut off, so 700000000.75 gives
    // 700000000.
    const Case cases[] = {
        {"ZCREATIONDATE kept unconverted", true, {{"ZCREATIONDATE", "1500000000"}, {"ZCREATIONDATE1", "5"}}, 1500000000},
        {"ZCREATIONDATE 0: ZCREATIONDATE1 in Apple time", true, {{"ZCREATIONDATE", "0"}, {"ZCREATIONDATE1", "500000000"}},
         500000000},
        {"ZCREATIONDATE1 in Unix time", true, {{"ZCREATIONDATE1", "1500000000"}}, 1500000000 - 978307200},
        {"both empty: ZCREATIONDATE3", true, {{"ZCREATIONDATE3", "700000000.75"}}, 700000000},
        {"both empty, no ZCREATIONDATE3 column", false, {}, 0},
        {"all three empty", true, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AppStore store = backupgen::NoteStoreIos10(NoteEntityNumbers::Usual, c.creationDate3);
        Append(store.rows, JoinedObject(1, 9, "dated", "b", c.dates));
        WriteStores("11.4", {store});
        ASSERT_TRUE(Load("11.4"));
        // This has to stop the test on failure, because memos[0] below would otherwise read from
        // an empty list.
        ASSERT_EQ(manager->memos.size(), 1u);
        EXPECT_EQ(manager->memos[0]->creationDate, c.expected);
        EXPECT_LE(manager->memos[0]->creationDate, now);
    }
}

// Restored rows are filtered before they become notes. Five deleted rows go in and two come out:
// one object with a printable title and one orphaned body with enough real text.
TEST_F(MemoLoadTest, RestoredIos10ObjectsAndOrphanedBodies) {
    AppStore store = backupgen::NoteStoreIos10(NoteEntityNumbers::Usual);
    // The body row names no note and is deleted once the store is filled, so the reader can find
    // it only among the remains. The runs put attachment ids into the body.
    auto orphan = [&](int pk, const std::string& text, std::vector<backupgen::NoteBodyRun> runs) {
        store.rows.push_back(InsertRow("ZICNOTEDATA", {{"Z_PK", std::to_string(pk)}, {"Z_ENT", "12"}, {"Z_OPT", "1"},
                                                       {"ZDATA", SqlBlob(NoteBody(text, runs))}}));
        store.deleteAfter.push_back("DELETE FROM ZICNOTEDATA WHERE Z_PK = " + std::to_string(pk));
    };
    const std::string id1 = "E0000000-0000-4000-8000-000000000001", id2 = "E0000000-0000-4000-8000-000000000002";
    // The text is weighed against four bytes for each attachment id. Here 8 bytes are no more than
    // 4 x 2, so nothing counts as text and the row is dropped. The next row has the same length
    // but one id, 8 against 4, and is kept.
    orphan(201, "12345678", {{id1, "public.jpeg"}, {id2, "public.jpeg"}});  // 8 bytes, two ids: 4 x 2
    orphan(202, "abcdefgh", {{id1, "public.jpeg"}});
    // The control character in the text makes the row unprintable, and it is dropped. Object 2
    // below is dropped for the same reason, through its title.
    orphan(203, "bad\x01text", {});
    Append(store.rows, JoinedObject(1, 9, "printable " + kDeleted, "b"));
    Append(store.rows, JoinedObject(2, 9, "unprintable\x02" + kDeleted, "b"));
    // The body rows 101 and 102 of these objects stay in the table. They must not come back as
    // orphans, so no title "b" is expected.
    store.deleteAfter.push_back("DELETE FROM ZICCLOUDSYNCINGOBJECT WHERE Z_PK IN (1, 2)");
    WriteStores("10.3.1", {store});
    ASSERT_TRUE(Load("10.3.1"));
    std::vector<std::string> titles;
    for (const CMemo* note : manager->memos) titles.push_back(note->title);
    EXPECT_EQ(titles, (std::vector<std::string>{"printable " + kDeleted, "abcdefgh"}));
    const CMemo* kept = Titled("abcdefgh");
    ASSERT_TRUE(kept);
    // The body named an attachment, but a note made from an orphaned body carries no ids or kinds
    // over.
    EXPECT_TRUE(kept->attachmentIds.empty());
    EXPECT_TRUE(kept->attachmentKinds.empty());
    EXPECT_EQ(kept->markedForDeletion, 1);
}

TEST_F(MemoLoadTest, BodyRowsStayWithTheirRootAndDatabase) {
    // A ZNOTEBODY key that a ZICNOTEDATA row of NoteStore.sqlite also has: each database its own body.
    AppStore old = backupgen::OldNotesStore();
    // The note has key 7 and its body key 101, so the body can be found neither by the note's key
    // nor by luck.
    old.rows = {OldNote(7, 101, "restored " + kDeleted), OldBody(101, "<div>own body</div>")};
    old.deleteAfter = {"DELETE FROM ZNOTE WHERE Z_PK = 7"};
    WriteStores("9.3.5", {backupgen::SampleNoteStore9(), old});
    ASSERT_TRUE(Load("9.3.5"));
    const CMemo* restored = Titled("restored");
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->bodyText, "<div>own body</div>");

    // Two roots whose restored notes name the same body key.
    auto oldStore = [&](const std::string& body) {
        AppStore store = backupgen::OldNotesStore();
        // Both roots get a note 3 with body 3; just the text differs. A lookup by key alone would
        // give both notes the same body.
        store.rows = {OldNote(3, 3, "note of " + body), OldBody(3, body)};
        store.deleteAfter = {"DELETE FROM ZNOTE WHERE Z_PK = 3"};
        return store;
    };
    WriteStores("8.4.1", {oldStore("first root")}, {}, "backup");
    WriteStores("8.4.1", {oldStore("second root")}, {}, "second");
    Open("8.4.1");
    // The second folder has to be added before LoadMemo, since the manager accepts a single load.
    // That one load then reads both roots.
    manager->AddBackupFolder(Utf8ToWide(Root("second")));
    EXPECT_EQ(manager->LoadMemo(), 0);
    // Each root's restored note after nothing live of its own; the body found in its own root.
    ASSERT_EQ(manager->memos.size(), 2u);
    EXPECT_EQ(manager->memos[0]->bodyText, "first root");
    EXPECT_EQ(manager->memos[1]->bodyText, "second root");

    // A key in two rows of one database: the earlier row's body. Rows of whole freed pages keep their key.
    AppStore twice = backupgen::OldNotesStore();
    // Forty bodies of over 900 bytes come to more than 36 KB and so spread over several pages.
    // Deleting them all frees whole pages, which leaves the cells and their keys intact.
    for (int pk = 1; pk <= 40; ++pk)
        twice.rows.push_back(OldBody(pk, (pk == 5 ? "the old body " : "filler ") + std::string(900, 'f')));
    twice.rows.push_back("DELETE FROM ZNOTEBODY");
    // Inserted after the deletion, so key 5 now exists twice: once live, once in what is left of
    // the freed pages.
    twice.rows.push_back(OldBody(5, "the live body"));
    twice.rows.push_back(OldNote(9, 5, "restored " + kDeleted));
    twice.deleteAfter = {"DELETE FROM ZNOTE WHERE Z_PK = 9"};
    WriteStores("8.4.1", {twice});
    ASSERT_TRUE(Load("8.4.1"));
    int keyed5 = 0;
    for (const NoteDataRow* row : manager->noteDataRows) keyed5 += row->key == 5;
    // This proves that the old row was really recovered. Without it the check of the body below
    // would also pass if there had never been a second candidate.
    EXPECT_EQ(keyed5, 2);
    restored = Titled("restored");
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->bodyText, "the live body");
}

TEST_F(MemoLoadTest, ARestoredNoteRowTooShortForItsFieldsIsDropped) {
    // A row written before the table had its last nine columns keeps 11 cells.
    AppStore store = backupgen::OldNotesStore();
    store.schema[0] =
        "CREATE TABLE ZNOTE ( Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZCONTAINSCJK INTEGER, "
        "ZCONTENTTYPE INTEGER, ZDELETEDFLAG INTEGER, ZEXTERNALFLAGS INTEGER, ZEXTERNALSEQUENCENUMBER INTEGER, "
        "ZEXTERNALSERVERINTID INTEGER, ZINTEGERID INTEGER, ZISBOOKKEEPINGENTRY INTEGER )";
    store.schema.resize(2);  // the indexes name later columns
    // Eleven values for the eleven columns. The insert has to run before the ALTER TABLE
    // statements: SQLite does not rewrite existing rows when a column is added, so this record
    // stays short.
    store.rows = {"INSERT INTO ZNOTE VALUES (1, 1, 1, 0, 0, 0, 0, 77777, 88888, 1, 0)"};
    for (const char* column : {"ZBODY INTEGER", "ZSTORE INTEGER", "ZCREATIONDATE TIMESTAMP", "ZMODIFICATIONDATE TIMESTAMP",
                               "ZAUTHOR VARCHAR", "ZGUID VARCHAR", "ZSERVERID VARCHAR", "ZSUMMARY VARCHAR", "ZTITLE VARCHAR"})
        store.rows.push_back(std::string("ALTER TABLE ZNOTE ADD COLUMN ") + column);
    // Written after the nine columns were added, so its record is complete. Both notes are then
    // deleted, and the one difference between them is the length of the record.
    store.rows.push_back(OldNote(2, 0, "kept " + kDeleted));
    store.deleteAfter = {"DELETE FROM ZNOTE"};
    WriteStores("8.4.1", {store});
    ASSERT_TRUE(Load("8.4.1"));
    EXPECT_EQ(Lines(), (std::vector<std::string>{"kept " + kDeleted + "|1|0"}));
}

TEST_F(MemoLoadTest, NotesOnlyInTheIndexedLogAndInTheDecryptedCopy) {
    AppStore store = backupgen::NoteStoreIos10(NoteEntityNumbers::Usual);
    Append(store.rows, JoinedObject(1, 9, "checkpointed", "b"));
    // These statements go to the write-ahead log and not into the main file. A reader that opened
    // the database file alone would find just "checkpointed".
    for (const std::string& sql : JoinedObject(2, 9, "only in the log", "b")) store.walSql += sql + ";";
    WriteStores("12.4", {store});
    ASSERT_TRUE(Load("12.4"));
    EXPECT_EQ(Lines(), (std::vector<std::string>{"only in the log|0|2", "checkpointed|0|1"}));

    std::vector<backupgen::BackupFile> files;
    ASSERT_TRUE(backupgen::SampleNoteFiles("10.3.1", files));
    Reset();
    std::filesystem::remove_all(Root());
    ASSERT_TRUE(backupgen::WriteEncryptedMarkedBackup(Root(), "10.3.1", files));
    // The host reports an encrypted backup for this one load, which must then read the decrypted
    // copy. The five notes match the number expected from the plain 10.3.1 sample.
    host.encrypted = true;
    ASSERT_TRUE(Load("10.3.1"));
    host.encrypted = false;
    EXPECT_EQ(manager->memos.size(), 5u);
}

// Both managers come from the same device and read the same backup, so the test covers whatever
// they share while loading.
TEST_F(MemoLoadTest, TwoManagersLoadingAtOnceAgree) {
    WriteSample("10.3.1");
    Open("10.3.1");
    IMemoManager* second = nullptr;
    device->GetMemoManager(&second, nullptr);
    ASSERT_TRUE(second);
    // 1 is not an expected answer, so a result that was never written fails the checks. Each
    // thread writes its own element, and both are read after the joins, so no lock is needed.
    int results[2] = {1, 1};
    std::thread a([&] { results[0] = manager->LoadMemo(); });
    std::thread b([&] { results[1] = second->LoadMemo(); });
    a.join();
    b.join();
    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(results[1], 0);
    // The counts must agree before the loop, as GetMemoByIndex answers null past the end and the
    // loop dereferences what it gets.
    ASSERT_EQ(second->GetMemosNum(), manager->GetMemosNum());
    for (int i = 0; i < manager->GetMemosNum(); ++i) {
        EXPECT_EQ(second->GetMemoByIndex(i)->title, manager->GetMemoByIndex(i)->title);
        EXPECT_EQ(second->GetMemoByIndex(i)->bodyText, manager->GetMemoByIndex(i)->bodyText);
    }
    second->Release();
}

TEST_F(MemoLoadTest, ADatabaseThatCannotBeReadAnswersMinusTwoAfterWhatCouldBeRead) {
    struct Case {
        const char* what;
        const char* version;
        // A null function means that the file is removed instead of damaged. The lambdas capture
        // nothing, which lets them convert to a plain function pointer.
        std::string (*damage)(const std::string&);
        int answer;
    };
    // A database that is there but unreadable answers -2, while one that is absent is no error and
    // answers 0.
    const Case cases[] = {
        {"not SQLite", "10.3.1", [](const std::string& b) { return std::string(b.size(), 'x'); }, -2},
        {"cut short", "10.3.1", [](const std::string& b) { return b.substr(0, 2048); }, -2},
        {"notes.sqlite not SQLite", "8.4.1", [](const std::string& b) { return std::string(b.size(), 'x'); }, -2},
        {"absent", "10.3.1", nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteSample(c.version);
        const bool old = std::atoi(c.version) <= 8;
        const std::string id = old ? kOldNotesFileId : kNoteStoreFileId;
        // Older backups keep their files flat under the root. Newer ones put them in a folder
        // named after the first two characters of the id.
        const std::string path = old ? Root() + "/" + id : Root() + "/" + id.substr(0, 2) + "/" + id;
        if (c.damage) testsupport::WriteText(path, c.damage(testsupport::ReadText(path)));
        else std::filesystem::remove(path);
        const auto before = testsupport::Snapshot(Root());
        ASSERT_TRUE(Load(c.version));
        EXPECT_EQ(loadResult, c.answer);
        // A failed load uses up the manager's single load just as a successful one does.
        EXPECT_EQ(manager->LoadMemo(), -1);
        EXPECT_EQ(testsupport::Snapshot(Root()), before);
    }
    // A store without the tables the readers query.
    AppStore bare;
    bare.domain = "AppDomainGroup-group.com.apple.notes";
    bare.relativePath = "NoteStore.sqlite";
    // This is a valid database that opens without trouble, so the failure comes from the missing
    // tables, and the reason must name the file.
    bare.schema = {"CREATE TABLE ZSOMETHINGELSE (Z_PK INTEGER PRIMARY KEY)"};
    WriteStores("10.3.1", {bare});
    ASSERT_TRUE(Load("10.3.1"));
    EXPECT_EQ(loadResult, -2);
    EXPECT_NE(manager->loadTally.reason().find("NoteStore.sqlite has no table"), std::string::npos)
        << manager->loadTally.reason();
}

// A stop is not an error: LoadMemo answers 0 with no notes. It still counts as the one load, so
// clearing the flag afterwards does not allow another.
TEST_F(MemoLoadTest, AStoppedLoadReadsNothingAndStaysLoaded) {
    WriteSample("10.3.1");
    Open("10.3.1");
    manager->stop = true;
    EXPECT_EQ(manager->LoadMemo(), 0);
    EXPECT_EQ(manager->GetMemosNum(), 0);
    manager->stop = false;
    EXPECT_EQ(manager->LoadMemo(), -1);
    // The task clears the flag first.
    Reset();
    Open("10.3.1");
    ITask* task = manager->CreateLoadTask();
    // Stopping before the work begins has no effect, because Dowork clears the flag at its start
    // and then reads all five notes.
    task->StopWork();
    EXPECT_EQ(task->Dowork(), 0);
    delete task;
    EXPECT_EQ(manager->GetMemosNum(), 5);
}

}  // namespace
