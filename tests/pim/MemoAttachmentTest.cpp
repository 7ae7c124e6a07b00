// Note attachments: records in the order the body names them, table and link summaries in the body's
// placeholders, the files found in the backup or copied for write-back, and the preview step.
#include "Common/GeneralFunction.h"
#include "pim/NotesTestFixture.h"

using backupgen::AppStore;
using backupgen::InsertRow;
using backupgen::NoteBody;
using backupgen::SqlBlob;
using backupgen::SqlText;

namespace {

// Follows attachments from the note body and database rows to the finished records. The plain
// tests above drive the ordering and summary steps on hand-built notes with a manager that has no
// device. The fixture tests load whole note stores, read-only or through a work folder, and then
// compare kinds, keys and resolved file paths on the notes and in the separate preview list.
class MemoAttachmentTest : public notestest::NotesTest {};

// The UTF-8 bytes of U+FFFC, the object replacement character. It stands in the body text wherever
// an attachment sits.
const std::string kMark = "\xEF\xBF\xBC";

// A manager without a device, for the steps that need no backup.
struct Bare {
    // The holder releases its manager on destruction, which covers a test that leaves early. It
    // must not be copied, since both copies would release the same manager.
    Bare() : manager(new CMemoManager(nullptr, nullptr, nullptr, "10.0")) {}
    ~Bare() { manager->Release(); }
    CMemoManager* manager;
};

// A path as UTF-8 with "/" only (the registry answers in its own "\\" form).
std::string Slashed(const std::wstring& path) {
    std::string text = WideToUtf8(path);
    for (char& c : text)
        if (c == '\\') c = '/';
    return text;
}

// The default kind 8 is the value a record keeps when the body supplies none, so an 8 in the
// expected strings means that the kind was left alone.
CMemoAttachment* Record(const std::string& identifier, int kind = 8) {
    auto* attachment = new CMemoAttachment();
    attachment->identifier = identifier;
    attachment->kind = kind;
    return attachment;
}

// Every entry ends in a blank, the last one too, so the expected strings need it; a note without
// attachments gives an empty string.
std::string Ids(const CMemo& note) {
    std::string ids;
    for (const CMemoAttachment* a : note.attachments) ids += a->identifier + ":" + std::to_string(a->kind) + " ";
    return ids;
}

TEST(MemoAttachmentOrder, RecordsTakeTheOrderAndKindsOfTheBody) {
    struct Case {
        const char* what;
        std::vector<std::string> ids;
        std::vector<int32_t> kinds;
        std::vector<std::string> records;
        std::string expected;
    };
    // Kinds belong to ids by position: with ids A, B and kinds 4, 0 the records B, A become "A:4
    // B:0". Once one record matches, those that are not named are dropped, like C in the second
    // case. If none matches, the list stays as it is. With more ids than records the kinds are not
    // applied, hence the 8s in the last two cases.
    const Case cases[] = {
        {"B, A named A, B", {"A", "B"}, {4, 0}, {"B", "A"}, "A:4 B:0 "},
        {"three records, two ids", {"A", "B"}, {5, 2}, {"A", "B", "C"}, "A:5 B:2 "},
        {"no record named", {"A", "B"}, {0, 0}, {"X"}, "X:8 "},
        {"fewer kinds than ids", {"A", "B"}, {4}, {"A", "B"}, "A:4 B:8 "},
        // Each record once, at its first identifier: the list is never given one twice.
        {"a repeated id", {"A", "A", "B"}, {0, 0, 0}, {"B", "A"}, "A:8 B:8 "},
        {"more ids, one record left out", {"A", "B", "C"}, {0, 0, 0}, {"B", "Z"}, "B:8 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bare bare;
        CMemo note;
        note.attachmentIds = c.ids;
        note.attachmentKinds = c.kinds;
        for (const std::string& id : c.records) note.attachments.push_back(Record(id));
        bare.manager->OrderNoteAttachments(note);
        EXPECT_EQ(Ids(note), c.expected);
    }
}

TEST(MemoAttachmentOrder, SummariesTakeTheirPlaceholders) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::pair<std::string, int>> records;
        std::string expected;
        std::string left;
    };
    // A summary uses up the placeholder at its record's place and the record leaves the list. In
    // the first case T fills the first mark, and P stays with the second. If either the mark or
    // the summary is missing, both text and record are left as they were.
    const Case cases[] = {
        {"a table, then a picture", "x" + kMark + "y" + kMark, {{"T", 4}, {"P", 0}}, "xTy" + kMark, "P:0 "},
        {"two links", kMark + " and " + kMark, {{"L1", 5}, {"L2", 5}}, "one and two", ""},
        {"no placeholder for it", "x", {{"T", 4}}, "x", "T:4 "},
        {"no summary", "x" + kMark, {{"N", 4}}, "x" + kMark, "N:4 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bare bare;
        // The same map serves all cases. N has no entry in it, which makes the last case the one
        // without a summary.
        bare.manager->attachmentSummaries = {{"T", "T"}, {"L1", "one"}, {"L2", "two"}};
        CMemo note;
        note.bodyText = c.text;
        for (const auto& record : c.records) note.attachments.push_back(Record(record.first, record.second));
        bare.manager->ApplyTableAndUrlSummaries(note);
        EXPECT_EQ(note.bodyText, c.expected);
        EXPECT_EQ(Ids(note), c.left);
    }
}

TEST_F(MemoAttachmentTest, Ios10AttachmentsWithTheirFilesAndSummaries) {
    WriteSample("10.3.1");
    const auto before = testsupport::Snapshot(Root());
    ASSERT_TRUE(Load("10.3.1"));
    const CMemo* groceries = Titled("Groceries");
    ASSERT_TRUE(groceries);
    // The table's text already stands in the body and one mark is left, the picture's. That is why
    // the list below holds a single record although the body named more than one object.
    EXPECT_EQ(groceries->bodyText, "Groceries\neggs eggs | 6 and " + kMark);
    ASSERT_EQ(groceries->attachments.size(), 1u);
    const CMemoAttachment* picture = groceries->attachments[0];
    EXPECT_EQ(picture->identifier, backupgen::kSamplePictureId);
    EXPECT_EQ(picture->kind, 0);
    EXPECT_EQ(picture->primaryKey, 21);
    EXPECT_EQ(picture->fileSize, 8);
    // These are the primary keys of the rows linked to the picture, not of the picture itself,
    // which is 21.
    EXPECT_EQ(picture->previewKeys, (std::vector<int32_t>{22, 23}));
    // The file whose path names the attachment, and the linked media object's file.
    const std::string previewFile = backupgen::FileId("AppDomainGroup-group.com.apple.notes",
                                                      "Accounts/LocalAccount/Previews/" + backupgen::kSamplePictureId +
                                                          "-1-192x192-0.png");
    const std::string mediaFile = backupgen::FileId("AppDomainGroup-group.com.apple.notes",
                                                    "Accounts/LocalAccount/Media/" + backupgen::kSampleMediaId +
                                                        "/IMG_0002.JPG");
    // A backup stores a file under an id derived from its domain and path, so the test computes
    // that id and looks for it within the path. The two paths lead to different files: this one is
    // matched by the attachment's identifier, the preview path by the media object's.
    EXPECT_NE(WideToUtf8(picture->filePath).find(previewFile), std::string::npos) << WideToUtf8(picture->filePath);
    EXPECT_NE(WideToUtf8(picture->previewPath).find(mediaFile), std::string::npos) << WideToUtf8(picture->previewPath);
    const CMemo* link = Titled("Link");
    ASSERT_TRUE(link);
    EXPECT_EQ(link->bodyText, "see example.com");
    // A link whose summary went into the text leaves no attachment behind.
    EXPECT_TRUE(link->attachments.empty());
    EXPECT_EQ(testsupport::Snapshot(Root()), before);

    // Read-only without a device: no index, no paths.
    Reset();
    // Without a device the notes must still load, all five of them, and just the file lookup falls
    // away. Empty paths are therefore a valid result that users of the records have to expect.
    CMemoManager* bare = new CMemoManager(nullptr, nullptr, nullptr, "10.0");
    bare->AddBackupFolder(Utf8ToWide(Root()));
    EXPECT_EQ(bare->LoadMemo(), 0);
    ASSERT_EQ(bare->memos.size(), 5u);
    for (const CMemo* note : bare->memos)
        for (const CMemoAttachment* a : note->attachments) {
            EXPECT_TRUE(a->filePath.empty());
            EXPECT_TRUE(a->previewPath.empty());
        }
    bare->Release();
}

TEST_F(MemoAttachmentTest, ALinkRowGivesKindZeroAndThePreviewPath) {
    AppStore store = backupgen::NoteStoreIos10(backupgen::NoteEntityNumbers::Usual);
    // Two attachments hang on one note, and row 4 links to the first through ZATTACHMENT. The body
    // has no attachment runs, so neither order nor kind can come from it.
    store.rows = {
        InsertRow("ZICCLOUDSYNCINGOBJECT", {{"Z_PK", "1"}, {"Z_ENT", "9"}, {"ZCLOUDSTATE", "1"}, {"ZNOTEDATA", "101"},
                                            {"ZTITLE1", "'two files'"}}),
        InsertRow("ZICNOTEDATA", {{"Z_PK", "101"}, {"ZNOTE", "1"}, {"ZDATA", SqlBlob(NoteBody("no runs"))}}),
        InsertRow("ZICCLOUDSYNCINGOBJECT", {{"Z_PK", "2"}, {"Z_ENT", "4"}, {"ZNOTE", "1"}, {"ZIDENTIFIER", "'LINKED'"}}),
        InsertRow("ZICCLOUDSYNCINGOBJECT", {{"Z_PK", "3"}, {"Z_ENT", "4"}, {"ZNOTE", "1"}, {"ZIDENTIFIER", "'ALONE'"}}),
        InsertRow("ZICCLOUDSYNCINGOBJECT", {{"Z_PK", "4"}, {"Z_ENT", "7"}, {"ZATTACHMENT", "2"}, {"ZIDENTIFIER", "'MEDIA4'"}}),
    };
    WriteStores("10.3.1", {store},
                {backupgen::NotesDomainFile("Media/LINKED/a.jpg", "a"), backupgen::NotesDomainFile("Media/ALONE/b.jpg", "b"),
                 backupgen::NotesDomainFile("Media/MEDIA4/c.jpg", "c")});
    ASSERT_TRUE(Load("10.3.1"));
    ASSERT_EQ(manager->memos.size(), 1u);
    const std::vector<CMemoAttachment*>& list = manager->memos[0]->attachments;
    ASSERT_EQ(list.size(), 2u);
    // The kind comes from the link row here: LINKED gets 0 and the key of row 4, while ALONE,
    // which has no such row, keeps 8.
    EXPECT_EQ(list[0]->kind, 0);
    EXPECT_EQ(list[0]->previewKeys, (std::vector<int32_t>{4}));
    EXPECT_NE(WideToUtf8(list[0]->previewPath).find(backupgen::FileId("AppDomainGroup-group.com.apple.notes",
                                                                      "Media/MEDIA4/c.jpg")),
              std::string::npos);
    EXPECT_EQ(list[1]->kind, 8);
    EXPECT_FALSE(list[1]->filePath.empty());
    // Without a linked object the attachment's own file serves as its preview, so the two paths
    // are equal.
    EXPECT_EQ(list[1]->previewPath, list[1]->filePath);
}

TEST_F(MemoAttachmentTest, Ios9AttachmentsFromTheirMediaRows) {
    WriteSample("9.3.5");
    ASSERT_TRUE(Load("9.3.5"));
    const CMemo* trip = Titled("Trip");
    ASSERT_TRUE(trip);
    ASSERT_EQ(trip->attachments.size(), 1u);
    const CMemoAttachment* picture = trip->attachments[0];
    EXPECT_EQ(picture->identifier, backupgen::kSamplePictureId);
    EXPECT_EQ(picture->kind, 0);
    // The file is found through the media row's identifier, which differs from the attachment's
    // own identifier checked above.
    EXPECT_NE(WideToUtf8(picture->filePath)
                  .find(backupgen::FileId("AppDomainGroup-group.com.apple.notes",
                                          "Media/" + backupgen::kSampleMediaId + "/IMG_0001.JPG")),
              std::string::npos)
        << WideToUtf8(picture->filePath);
}

TEST_F(MemoAttachmentTest, ThePreviewStepOfWriteBackFromIos10) {
    AppStore store = backupgen::NoteStoreIos10(backupgen::NoteEntityNumbers::Usual);
    const std::string p1 = "F1000000-0000-4000-8000-000000000001";
    // All four extra rows point to attachment 21, in two ways. Rows 30 and 33 do so through
    // ZATTACHMENT1 and become the two records of the preview step. Rows 31 and 32 use ZATTACHMENT
    // and are the preview images, I1 and I2, whose dates differ by one so that the source of the
    // copied date can be told.
    store.rows = {
        InsertRow("ZICCLOUDSYNCINGOBJECT", {{"Z_PK", "10"}, {"Z_ENT", "9"}, {"ZCLOUDSTATE", "1"}, {"ZNOTEDATA", "110"},
                                            {"ZTITLE1", "'Pics'"}}),
        InsertRow("ZICNOTEDATA", {{"Z_PK", "110"}, {"ZNOTE", "10"}, {"ZDATA", SqlBlob(NoteBody(kMark, {{p1, "public.jpeg"}}))}}),
        InsertRow("ZICCLOUDSYNCINGOBJECT", {{"Z_PK", "21"}, {"Z_ENT", "4"}, {"ZNOTE", "10"}, {"ZIDENTIFIER", SqlText(p1)}}),
        InsertRow("ZICCLOUDSYNCINGOBJECT", {{"Z_PK", "30"}, {"Z_ENT", "5"}, {"ZATTACHMENT1", "21"}, {"ZIDENTIFIER", "'F30'"},
                                            {"ZFILENAME", "'a.png'"}}),
        InsertRow("ZICCLOUDSYNCINGOBJECT", {{"Z_PK", "31"}, {"Z_ENT", "7"}, {"ZATTACHMENT", "21"}, {"ZIDENTIFIER", "'I1'"},
                                            {"ZMODIFIEDDATE", "600000000"}}),
        InsertRow("ZICCLOUDSYNCINGOBJECT", {{"Z_PK", "32"}, {"Z_ENT", "7"}, {"ZATTACHMENT", "21"}, {"ZIDENTIFIER", "'I2'"},
                                            {"ZMODIFIEDDATE", "600000001"}}),
        InsertRow("ZICCLOUDSYNCINGOBJECT", {{"Z_PK", "33"}, {"Z_ENT", "5"}, {"ZATTACHMENT1", "21"},
                                            {"ZIDENTIFIER", "'../x'"}, {"ZFILENAME", "'b.png'"}}),
    };
    WriteStores("10.3.1", {store},
                {backupgen::NotesDomainFile("Accounts/A/Media/" + p1 + "/pic.jpg", "pic"),
                 backupgen::NotesDomainFile("Accounts/A/Previews/I1-1-1.png", "i1"),
                 backupgen::NotesDomainFile("Accounts/A/Previews/I2-1-1.png", "i2")});
    const auto before = testsupport::Snapshot(Root());
    ASSERT_TRUE(LoadWriteBack("10.3.1"));
    // The lambda is called on the spot; id holds the backup's file id of the I1 preview, not a
    // function.
    const std::string id = [&](const std::string& path) {
        return backupgen::FileId("AppDomainGroup-group.com.apple.notes", path);
    }("Accounts/A/Previews/I1-1-1.png");
    // The note's record: the first copy of its own file, the linked object's copy (the last link wins).
    ASSERT_EQ(manager->memos.size(), 1u);
    ASSERT_EQ(manager->memos[0]->attachments.size(), 1u);
    const CMemoAttachment* picture = manager->memos[0]->attachments[0];
    EXPECT_EQ(Slashed(picture->filePath),
              WorkCopy(backupgen::FileId("AppDomainGroup-group.com.apple.notes", "Accounts/A/Media/" + p1 + "/pic.jpg")));
    // I2 comes from row 32, the later of the two links. The preview step below settles on I1 for
    // the same attachment, so the two results must not be merged.
    EXPECT_EQ(Slashed(picture->previewPath),
              WorkCopy(backupgen::FileId("AppDomainGroup-group.com.apple.notes", "Accounts/A/Previews/I2-1-1.png")));
    // The preview step's records: the first preview row with a file gives the path.
    std::vector<CMemoAttachment*>& previews = *manager->GetPreviewAttachments();
    // ASSERT, because the lines below index both entries.
    ASSERT_EQ(previews.size(), 2u);
    EXPECT_EQ(previews[0]->identifier, "F30/a.png");
    // The path names the folder made from the row's identifier; the file name "a.png" appears only
    // in the identifier "F30/a.png".
    EXPECT_EQ(Slashed(previews[0]->filePath), Root("work") + "/F30");
    EXPECT_EQ(previews[0]->fileSize, 1000);
    EXPECT_EQ(previews[0]->previewKey, 21);
    ASSERT_EQ(previews[0]->previews.size(), 2u);
    // This name is built from the row's identifier plus ".png", whereas fileName below is the name
    // of the file found in the backup, "I1-1-1.png".
    EXPECT_EQ(previews[0]->previews[1].fileName, "I2.png");
    EXPECT_EQ(Slashed(previews[0]->previewPath), WorkCopy(id));
    EXPECT_EQ(previews[0]->fileName, "I1-1-1.png");
    // The date is that of row 31, the same row that gave the path; row 32 would have given
    // 600000001.
    EXPECT_EQ(previews[0]->modificationDate, 600000000.0);
    // A folder name from the database that would lead out: no path.
    EXPECT_EQ(previews[1]->identifier, "../x/b.png");
    // The record itself is kept with its identifier, so a reader of this list has to check for an
    // empty path before using it.
    EXPECT_TRUE(previews[1]->filePath.empty());
    EXPECT_EQ(testsupport::Snapshot(Root()), before);
}

TEST_F(MemoAttachmentTest, ThePreviewStepBelowIos10KeepsEveryRootsRecordsWithAPreview) {
    AppStore store = backupgen::SampleNoteStore9();
    // A second attachment whose preview image has no file.
    store.rows.push_back(InsertRow("ZICCLOUDSYNCINGOBJECT", {{"Z_PK", "7"}, {"Z_ENT", "4"}, {"ZMEDIA", "3"}}));
    store.rows.push_back(InsertRow("ZICCLOUDSYNCINGOBJECT", {{"Z_PK", "8"}, {"Z_ENT", "5"}, {"ZIDENTIFIER", "'NOFILE'"}}));
    store.rows.push_back("INSERT INTO Z_4PREVIEWIMAGES VALUES (7, 8)");
    WriteStores("9.3.5", {store},
                {backupgen::NotesDomainFile("Previews/" + backupgen::kSamplePreviewId + ".png", "png!")});
    ASSERT_TRUE(LoadWriteBack("9.3.5"));
    // Attachment 7 is left out because its image resolves to no file, so the list holds attachment
    // 2 alone.
    ASSERT_EQ(manager->GetPreviewAttachments()->size(), 1u);
    const CMemoAttachment* first = (*manager->GetPreviewAttachments())[0];
    EXPECT_EQ(first->primaryKey, 2);
    EXPECT_EQ(first->previewKey, 3);
    EXPECT_EQ(first->previewKeys, (std::vector<int32_t>{4}));
    EXPECT_EQ(first->fileName, backupgen::kSamplePreviewId + ".png");
    EXPECT_FALSE(first->previewPath.empty());

    // A second root: its record joins the first root's.
    std::filesystem::create_directories(Root("work2"));
    // Only the database is copied into the second root, without the preview image, and its record
    // is still expected in the list.
    std::filesystem::copy_file(WorkCopy(kNoteStoreFileId), Root("work2") + "/" + kNoteStoreFileId);
    CMemoManager* again = nullptr;
    {
        // The device hands out the interface, so the cast gives access to the concrete manager.
        // The registry is passed as a plain pointer and stays owned by the fixture.
        IMemoManager* made = nullptr;
        device->GetMemoManager(&made, registry.get());
        again = static_cast<CMemoManager*>(made);
    }
    again->AddBackupFolder(Utf8ToWide(Root("work2")));
    EXPECT_EQ(again->LoadMemo(), 0);
    // One record from each root. A load that started the list anew for every root would end with
    // one.
    EXPECT_EQ(again->GetPreviewAttachments()->size(), 2u);
    again->Release();
}

}  // namespace
