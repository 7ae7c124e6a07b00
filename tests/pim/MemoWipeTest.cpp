// Wiping and deleting notes on working copies: what each request removes, in which database, what it
// registers and when, and the failures that report 47 with nothing registered.
#include <boost/any.hpp>

#include <sqlite3.h>

#include "device/TestHost.h"
#include "pim/NotesTestFixture.h"
#include "support/SqlRows.h"

using backupgen::AppStore;
using backupgen::InsertRow;
using backupgen::NoteBody;
using backupgen::SqlBlob;
using testsupport::SqlOne;

namespace {

// FileId combines this domain with a relative path into the id of a backup file, which is also the
// key of its registry entry.
const std::string kNotesDomain = "AppDomainGroup-group.com.apple.notes";

// Each test loads with LoadWriteBack, which provides working copies and a registry, and then runs
// a wipe or delete task. The task reports 46 for done or 47 for failed. The result is read back
// from the working copy by SQL and from the registry through Entries(); a failure must leave the
// registry empty.
class MemoWipeTest : public notestest::NotesTest {
protected:
    // Runs the task's work here (the worker would run the same Execute); the one code it reported.
    int Run(CAsynTask* task) {
        // -1 is neither 46 nor 47, so a task that could not be created fails the caller's check.
        if (!task) return -1;
        testsupport::RecordingCallback heard;
        // This replaces the callback the task was created with, so the codes heard here belong to
        // this run alone and the fixture's own callback stays empty. The task points to a local
        // object and must not outlive this call.
        task->callback = &heard;
        task->Execute();
        delete task;
        const std::vector<int> codes = heard.Codes();
        EXPECT_EQ(codes.size(), 1u);
        return codes.empty() ? -1 : codes.back();
    }
    int Wipe() { return Run(manager->WipeDeletedRecord(&callback)); }
    int DeleteNotes(std::vector<CMemo*> notes) { return Run(manager->DeleteSeletedRecord(notes, &callback)); }
    int DeleteAttachments(std::vector<CMemoAttachment*> list) { return Run(manager->DeleteSeletedSmsAttachment(list, &callback)); }

    // Registry entries as "TYPE ID".
    std::set<std::string> Entries() const {
        std::set<std::string> entries;
        for (const auto& item : registry->entries) {
            // The pointer form of any_cast gives null for another type instead of throwing, and
            // such an entry shows as type -1. In these tests type 0 goes with a changed database
            // and type 1 with an attachment or preview file.
            const auto* entry = boost::any_cast<std::map<std::string, boost::any>>(&item.second);
            entries.insert(std::to_string(entry ? boost::any_cast<int>(entry->at("ExecuteType")) : -1) + " " + item.first);
        }
        return entries;
    }
    // The count comes back as text, so callers compare it with "0" or "1".
    std::string Count(const std::string& id, const std::string& where, const char* table = "ZICCLOUDSYNCINGOBJECT") {
        return SqlOne(WorkCopy(id), std::string("SELECT count(*) FROM ") + table + " WHERE " + where);
    }
    CMemo* Note(const std::string& prefix) { return const_cast<CMemo*>(Titled(prefix)); }

    // A trigger on a working copy that refuses the deletes it matches.
    void Refuse(const std::string& id, const std::string& when) {
        hostileSql(WorkCopy(id), "CREATE TRIGGER refuse BEFORE DELETE ON ZICCLOUDSYNCINGOBJECT WHEN " + when +
                                     " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    }
    // ASSERT_EQ returns from the function it stands in, which is why this one is void. The
    // connection is closed before the task runs, so it holds no lock on the working copy.
    static void hostileSql(const std::string& path, const std::string& sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
        sqlite3_free(error);
        sqlite3_close(db);
    }

    testsupport::RecordingCallback callback;
};

TEST_F(MemoWipeTest, AWipeRemovesMarkedAndFreedRowsAndRegistersTheRegistrysDatabase) {
    struct Case {
        const char* version;
        std::string registered;
    };
    // The 9.3.5 backup has both databases, yet one entry is expected, for NoteStore.sqlite.
    for (const Case& c : {Case{"8.4.1", kOldNotesFileId}, Case{"9.3.5", kNoteStoreFileId}, Case{"10.3.1", kNoteStoreFileId}}) {
        SCOPED_TRACE(c.version);
        WriteSample(c.version);
        const auto before = testsupport::Snapshot(Root());
        ASSERT_TRUE(LoadWriteBack(c.version));
        const bool store = std::atoi(c.version) >= 9;
        const std::string changed = store ? WorkCopy(kNoteStoreFileId) : WorkCopy(kOldNotesFileId);
        // The text must be in the file beforehand, or its absence after the wipe would prove
        // nothing.
        ASSERT_TRUE(backupgen::FileHoldsMarker(changed, backupgen::kSampleDeletedMarker));
        EXPECT_EQ(Wipe(), 46);
        // The search covers the raw bytes of the file, not its rows. SQLite leaves deleted rows in
        // free space by default, so a DELETE alone would not pass; the file has to be rebuilt as
        // well.
        EXPECT_FALSE(backupgen::FileHoldsMarker(changed, backupgen::kSampleDeletedMarker));
        EXPECT_FALSE(backupgen::FileHoldsMarker(changed, backupgen::kSampleMarkedMarker));
        EXPECT_EQ(backupgen::IntegrityCheck(changed), "ok");
        if (store) {
            EXPECT_EQ(Count(kNoteStoreFileId, "ZMARKEDFORDELETION = 1"), "0");
        }
        EXPECT_EQ(Entries(), (std::set<std::string>{"0 " + c.registered}));
        // The changes belong in the working copy; the backup itself must be the same as before
        // loading.
        EXPECT_EQ(testsupport::Snapshot(Root()), before);
        // iOS 8 has no NoteStore.sqlite, and none is made.
        EXPECT_EQ(std::filesystem::exists(WorkCopy(kNoteStoreFileId)), store);
    }
}

TEST_F(MemoWipeTest, AWipeFailsWithoutADatabaseOrWhenOneOfThemRefuses) {
    // No database is written at all. The wipe must report a failure and must not create an empty
    // file by opening one that is missing.
    WriteStores("10.3.1", {});
    ASSERT_TRUE(LoadWriteBack("10.3.1"));
    EXPECT_EQ(Wipe(), 47);
    EXPECT_FALSE(std::filesystem::exists(WorkCopy(kNoteStoreFileId)));
    EXPECT_FALSE(std::filesystem::exists(WorkCopy(kOldNotesFileId)));

    // notes.sqlite vacuums, NoteStore.sqlite refuses its delete: the wipe failed.
    WriteSample("9.3.5");
    ASSERT_TRUE(LoadWriteBack("9.3.5"));
    Refuse(kNoteStoreFileId, "old.ZMARKEDFORDELETION = 1");
    EXPECT_EQ(Wipe(), 47);
    // One database succeeded, but nothing is registered for it: entries are made after the whole
    // request has worked.
    EXPECT_TRUE(Entries().empty());
    EXPECT_EQ(Count(kNoteStoreFileId, "ZMARKEDFORDELETION = 1"), "1");

    Reset();
    // Without a root there is nothing to wipe. The work is called directly, so its return value -1
    // can be seen beside the 47 it reports. The callback holds exactly one code because Run() kept
    // the earlier ones away from it.
    CMemoManager* rootless = new CMemoManager(nullptr, nullptr, nullptr, "10.0");
    EXPECT_EQ(rootless->WipeDeletedRecordWork(&callback), -1);
    EXPECT_EQ(callback.Codes(), std::vector<int>{47});
    rootless->Release();
}

TEST_F(MemoWipeTest, DeletingNotesChangesOnlyTheDatabaseEachCameFrom) {
    WriteSample("8.4.1");
    ASSERT_TRUE(LoadWriteBack("8.4.1"));
    EXPECT_EQ(DeleteNotes({Note("Shopping")}), 46);
    EXPECT_EQ(Count(kOldNotesFileId, "Z_PK = 1", "ZNOTE"), "0");
    // The body row goes with its note and is found by its owner, while note 2 stays.
    EXPECT_EQ(Count(kOldNotesFileId, "ZOWNER = 1", "ZNOTEBODY"), "0");
    EXPECT_EQ(Count(kOldNotesFileId, "Z_PK = 2", "ZNOTE"), "1");

    // iOS 9: NoteStore's note 1 and notes.sqlite's note 1 are two notes.
    WriteSample("9.3.5");
    ASSERT_TRUE(LoadWriteBack("9.3.5"));
    // Both databases have a row with Z_PK 1, so the key alone does not identify the note. The
    // deletion has to follow the database it was loaded from.
    EXPECT_EQ(DeleteNotes({Note("Trip")}), 46);
    EXPECT_EQ(Count(kNoteStoreFileId, "Z_PK = 1"), "0");
    EXPECT_EQ(Count(kNoteStoreFileId, "Z_PK = 5"), "0");  // marked for deletion, entity 9
    EXPECT_EQ(Count(kOldNotesFileId, "Z_PK = 1", "ZNOTE"), "1");

    // An empty selection still wipes.
    EXPECT_EQ(DeleteNotes({}), 46);
}

// Deleting one note also removes those already marked for deletion. Their entity differs between
// the two versions, so a fixed 9 would leave the marked note of the 17.1 store behind.
TEST_F(MemoWipeTest, DeletingAnIos10NoteTakesTheMarkedNotesOfTheStoresOwnEntity) {
    for (const char* version : {"10.3.1", "17.1"}) {
        SCOPED_TRACE(version);
        WriteSample(version);
        ASSERT_TRUE(LoadWriteBack(version));
        EXPECT_EQ(DeleteNotes({Note("Groceries")}), 46);
        EXPECT_EQ(Count(kNoteStoreFileId, "Z_PK = 10"), "0");
        EXPECT_EQ(Count(kNoteStoreFileId, "Z_PK = 12"), "0");  // marked: entity 9, or ICNote's 11
        // "Link" is live, unmarked and not selected, so it must survive.
        EXPECT_EQ(Count(kNoteStoreFileId, "Z_PK = 11"), "1");
        EXPECT_EQ(Count(kNoteStoreFileId, "Z_PK = 21"), "1");  // its record's key is 0: it matches nothing
    }
}

TEST_F(MemoWipeTest, AFailingStatementRollsItsDatabaseBackWhole) {
    WriteSample("10.3.1");
    ASSERT_TRUE(LoadWriteBack("10.3.1"));
    // The trigger protects the marked note 12, not the selected note 10. That 10 is still there
    // afterwards shows that both deletes share one transaction and are undone together.
    Refuse(kNoteStoreFileId, "old.Z_PK = 12");
    EXPECT_EQ(DeleteNotes({Note("Groceries")}), 47);
    EXPECT_EQ(Count(kNoteStoreFileId, "Z_PK = 10"), "1");
    EXPECT_TRUE(Entries().empty());
    // An empty attachment selection: 47, nothing touched.
    EXPECT_EQ(DeleteAttachments({}), 47);
    EXPECT_EQ(Count(kNoteStoreFileId, "Z_PK = 10"), "1");
}

TEST_F(MemoWipeTest, DeletingPreviewRecordsRegistersTheirFilesAfterTheChange) {
    AppStore store = backupgen::NoteStoreIos10(backupgen::NoteEntityNumbers::Usual);
    // Rows 30 and 31 both point to attachment 21, one through ZATTACHMENT1 and the other through
    // ZATTACHMENT, and together make one preview record. Row 40 is unrelated and must stay, as
    // must the attachment row 21 itself.
    store.rows = {
        InsertRow("ZICCLOUDSYNCINGOBJECT", {{"Z_PK", "21"}, {"Z_ENT", "4"}, {"ZIDENTIFIER", "'ATT'"}}),
        InsertRow("ZICCLOUDSYNCINGOBJECT", {{"Z_PK", "30"}, {"Z_ENT", "5"}, {"ZATTACHMENT1", "21"}, {"ZIDENTIFIER", "'F30'"},
                                            {"ZFILENAME", "'a.png'"}}),
        InsertRow("ZICCLOUDSYNCINGOBJECT", {{"Z_PK", "31"}, {"Z_ENT", "7"}, {"ZATTACHMENT", "21"}, {"ZIDENTIFIER", "'I1'"}}),
        InsertRow("ZICCLOUDSYNCINGOBJECT", {{"Z_PK", "40"}, {"Z_ENT", "4"}, {"ZIDENTIFIER", "'OTHER'"}}),
    };
    // The paths follow from the rows: identifier F30 and file name a.png for the first, identifier
    // I1 for the preview image.
    const std::string own = "Accounts/A/F30/a.png", preview = "Accounts/A/Previews/I1.png";
    WriteStores("10.3.1", {store}, {backupgen::NotesDomainFile(own, "a"), backupgen::NotesDomainFile(preview, "p")});
    // The backup is written once for both passes. LoadWriteBack starts the second from a new
    // working copy, so the trigger of the refused pass is gone.
    for (bool refused : {true, false}) {
        SCOPED_TRACE(refused ? "refused" : "done");
        ASSERT_TRUE(LoadWriteBack("10.3.1"));
        ASSERT_EQ(manager->GetPreviewAttachments()->size(), 1u);
        if (refused) Refuse(kNoteStoreFileId, "old.Z_PK = 31");
        EXPECT_EQ(DeleteAttachments(*manager->GetPreviewAttachments()), refused ? 47 : 46);
        // Row 30 is not covered by the trigger, yet it must still be there after the refusal, and
        // no file may be registered for a change that was undone.
        EXPECT_EQ(Count(kNoteStoreFileId, "Z_PK IN (30, 31)"), refused ? "2" : "0");
        EXPECT_EQ(Count(kNoteStoreFileId, "Z_PK IN (21, 40)"), "2");
        const std::set<std::string> registered = {"0 " + kNoteStoreFileId, "1 " + backupgen::FileId(kNotesDomain, own),
                                                  "1 " + backupgen::FileId(kNotesDomain, preview)};
        EXPECT_EQ(Entries(), refused ? std::set<std::string>() : registered);
    }
}

// Here the attachment row points to its media row through ZMEDIA, and its previews are listed in
// the link table Z_4PREVIEWIMAGES. Attachment 2 owns media 12 and previews 13 and 14; preview 15
// is linked to 9 and must be left alone.
TEST_F(MemoWipeTest, DeletingAttachmentsBelowIos10QueriesEveryKeyOfTheRecord) {
    AppStore store = backupgen::NoteStoreIos9();
    store.rows = {
        InsertRow("ZICCLOUDSYNCINGOBJECT", {{"Z_PK", "2"}, {"Z_ENT", "4"}, {"ZMEDIA", "12"}}),
        InsertRow("ZICCLOUDSYNCINGOBJECT", {{"Z_PK", "12"}, {"Z_ENT", "7"}, {"ZIDENTIFIER", "'M12'"}, {"ZFILENAME", "'f.jpg'"}}),
        InsertRow("ZICCLOUDSYNCINGOBJECT", {{"Z_PK", "13"}, {"Z_ENT", "5"}, {"ZIDENTIFIER", "'P13'"}}),
        InsertRow("ZICCLOUDSYNCINGOBJECT", {{"Z_PK", "14"}, {"Z_ENT", "5"}, {"ZIDENTIFIER", "'P14'"}}),
        InsertRow("ZICCLOUDSYNCINGOBJECT", {{"Z_PK", "15"}, {"Z_ENT", "5"}, {"ZIDENTIFIER", "'P15'"}}),
        "INSERT INTO Z_4PREVIEWIMAGES VALUES (2, 13)", "INSERT INTO Z_4PREVIEWIMAGES VALUES (2, 14)",
        "INSERT INTO Z_4PREVIEWIMAGES VALUES (9, 15)",
    };
    // Preview 14 gets no file on purpose: its row has to be deleted all the same, but there is
    // nothing to register for it.
    const std::string media = "Media/M12/f.jpg", preview = "Previews/P13.png";
    WriteStores("9.3.5", {store}, {backupgen::NotesDomainFile(media, "m"), backupgen::NotesDomainFile(preview, "p")});
    ASSERT_TRUE(LoadWriteBack("9.3.5"));
    ASSERT_EQ(manager->GetPreviewAttachments()->size(), 1u);
    const CMemoAttachment* record = (*manager->GetPreviewAttachments())[0];
    // The record keeps the media key apart from the preview keys, and the deletion has to cover
    // all three.
    EXPECT_EQ(record->previewKey, 12);
    EXPECT_EQ(record->previewKeys, (std::vector<int32_t>{13, 14}));
    EXPECT_EQ(DeleteAttachments(*manager->GetPreviewAttachments()), 46);
    EXPECT_EQ(Count(kNoteStoreFileId, "Z_PK IN (12, 13, 14)"), "0");
    EXPECT_EQ(Count(kNoteStoreFileId, "Z_PK IN (2, 15)"), "2");
    // The link rows of 13 and 14 must go too, leaving the one for 15. If others had stayed,
    // group_concat would list them here as well.
    EXPECT_EQ(SqlOne(WorkCopy(kNoteStoreFileId), "SELECT group_concat(Z_5PREVIEWIMAGES) FROM Z_4PREVIEWIMAGES"), "15");
    EXPECT_EQ(Entries(), (std::set<std::string>{"0 " + kNoteStoreFileId, "1 " + backupgen::FileId(kNotesDomain, media),
                                                "1 " + backupgen::FileId(kNotesDomain, preview)}));
}

}  // namespace
