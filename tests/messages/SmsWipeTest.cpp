// The SMS wipe over a registry's working copy: deleted rows' bytes gone, the copy sound and registered
// once, failures that report 51 and create nothing, and the wipe-mode attachment files.
#include <sys/stat.h>

#include <algorithm>

#include "messages/SmsWipeFixture.h"

namespace {

using backupgen::SmsBackupPlan;
using testsupport::ReadText;
using testsupport::RecordingCallback;

// Distinctive enough that a plain byte search of the database file tells whether the deleted row's
// text is still in it.
constexpr const char* kMarker = "WIPE-MARKER-41c7e0d2";
// In the field order that Entry returns. The parent field, between the last two bars but one, is
// empty.
const std::string kSmsEntry = "0|HomeDomain|SMS/sms.db||No note";

// The sample backup plus one row flagged as deleted whose text is the marker. The wipe test first
// asserts that these bytes are in the working copy, since finding none afterwards would otherwise
// prove nothing.
SmsBackupPlan PlanWithDeletedMarker(int major) {
    SmsBackupPlan plan = backupgen::SampleSmsBackup(major);
    backupgen::SmsMessageRow marked = smstest::Message(20, 2, smstest::kBaseDate + 9000, kMarker);
    marked.handleId = 2;
    marked.deleted = true;
    plan.sms.messages.push_back(marked);
    return plan;
}

// stat follows links, so a link whose target is missing counts as absent.
bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

class SmsWipeTest : public smstest::SmsWorkTest {};

TEST_F(SmsWipeTest, WipeRemovesDeletedRowsFromTheWorkingCopyAndRegistersItOnce) {
    // Covers both index forms: PrepareWork picks Manifest.db for 10.3.1 and 14.2, and
    // Manifest.mbdb for 9.3.5.
    for (const char* version : {"10.3.1", "9.3.5", "14.2"}) {
        SCOPED_TRACE(version);
        // The last round's manager uses the registry and the working copy, so it is released
        // before either is set up again. The registry object itself lives through all rounds:
        // without the clear below, old entries would upset the count of one.
        Reset();
        registry.entries.clear();
        Write(PlanWithDeletedMarker(IosMajor(version)));
        PrepareWork(version);
        // Compared again at the end of the round: the wipe may change the copy in the work folder
        // but nothing in the backup itself.
        const auto backupBefore = testsupport::Snapshot(Root());
        ASSERT_NE(ReadText(WorkDb()).find(kMarker), std::string::npos) << "the fixture must leave the bytes";
        ASSERT_NE(OpenWork(version), nullptr);
        const std::string messages = Query(WorkDb(), "SELECT count(*) FROM message");

        // Two requests on a manager made without a worker: one worker, two tasks, two reports.
        RecordingCallback callback;
        CAsynTask* first = manager->WipeDeletedRecord(&callback);
        CAsynTask* second = manager->WipeDeletedRecord(&callback);
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(first->worker, second->worker);
        // The second task is held back until the results of the first are checked, so the first
        // wipe alone has to remove the marker.
        EXPECT_EQ(first->Dowork(), 1);
        EXPECT_EQ(WaitForCodes(callback, 1), std::vector<int>{kCodeSmsWiped});
        EXPECT_EQ(ReadText(WorkDb()).find(kMarker), std::string::npos);
        EXPECT_EQ(Query(WorkDb(), "PRAGMA integrity_check"), "ok");
        EXPECT_EQ(Query(WorkDb(), "SELECT count(*) FROM message"), messages);
        ASSERT_EQ(registry.entries.size(), 1u);
        EXPECT_EQ(Entry(kSmsDbFileId), kSmsEntry);

        // Wiping a copy that is already vacuumed must still report success, and must find the
        // existing entry instead of adding a second one.
        EXPECT_EQ(second->Dowork(), 1);
        EXPECT_EQ(WaitForCodes(callback, 2), (std::vector<int>{kCodeSmsWiped, kCodeSmsWiped}));
        EXPECT_EQ(registry.entries.size(), 1u);
        EXPECT_EQ(Entry(kSmsDbFileId), kSmsEntry);
        delete first;
        delete second;
        EXPECT_EQ(testsupport::Snapshot(Root()), backupBefore);
    }
}

TEST_F(SmsWipeTest, WipeWithoutCallbackStillVacuumsAndRegisters) {
    Write(PlanWithDeletedMarker(10));
    PrepareWork("10.3.1");
    ASSERT_NE(OpenWork("10.3.1"), nullptr);
    // Calls the work directly, with no task or worker between. Without a callback, the return
    // value 0 is the only report of success.
    EXPECT_EQ(manager->WipeDeletedRecordWork(nullptr), 0);
    EXPECT_EQ(ReadText(WorkDb()).find(kMarker), std::string::npos);
    EXPECT_EQ(Entry(kSmsDbFileId), kSmsEntry);
}

TEST_F(SmsWipeTest, WipeThatCannotVacuumReportsFailureRegistersNothingAndCreatesNothing) {
    Write(PlanWithDeletedMarker(10));
    PrepareWork("10.3.1");
    const std::string working = ReadText(WorkDb());
    // One way to make the vacuum fail. A case with link set needs "-" as its content, because a
    // link can't be created where a file already stands.
    struct Case {
        const char* name;
        std::string content;  // of the working copy; "-" removes it
        bool locked;
        bool withRoot;
        bool link = false;  // the working copy is a link to a database elsewhere
    };
    const Case cases[] = {
        {"no backup root", working, false, false},
        {"missing file", "-", false, true},
        {"empty file", "", false, true},
        {"not a database", std::string(4096, 'x'), false, true},
        {"write lock held by another connection", working, true, true},
        {"a link to a database outside the work folder", "-", false, true, true},
    };
    // This is a sound database, so the link case would succeed if the link were followed. The
    // failure it expects can only come from refusing the link.
    const std::string outside = dir.File("outside.db");
    testsupport::WriteText(outside, working);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        registry.entries.clear();
        // Takes away whatever the previous case left. It's no error if nothing is there.
        std::filesystem::remove(WorkDb());
        if (c.content != "-") testsupport::WriteText(WorkDb(), c.content);
        if (c.link) std::filesystem::create_symlink(outside, WorkDb());
        CSmsManager* made = nullptr;
        if (c.withRoot) {
            made = OpenWork("10.3.1");
        } else {
            // Made directly and not through a device, with no backup root given, while the
            // registry is still the real one.
            made = new CSmsManager(nullptr, &registry, nullptr, "10.3.1");  // released by Reset
            manager = made;
        }
        ASSERT_NE(made, nullptr);
        sqlite3* holder = nullptr;
        if (c.locked) {
            ASSERT_EQ(sqlite3_open_v2(WorkDb().c_str(), &holder, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
            // BEGIN IMMEDIATE takes SQLite's write lock at once, and the open transaction keeps it
            // while the wipe tries to vacuum. The lock is taken after OpenWork, so loading the
            // messages is not disturbed by it.
            ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE; UPDATE message SET text = 'held' WHERE ROWID=1;", nullptr, nullptr,
                                   nullptr),
                      SQLITE_OK);
        }
        RecordingCallback callback;
        // The work runs on this thread, so the code can be read right after the call without
        // waiting.
        EXPECT_EQ(made->WipeDeletedRecordWork(&callback), -1);
        EXPECT_EQ(callback.Codes(), std::vector<int>{kCodeSmsWipeFailed});
        EXPECT_TRUE(registry.entries.empty());
        if (c.link) {
            EXPECT_EQ(ReadText(outside), working) << "a link is not followed";
            std::filesystem::remove(WorkDb());
        }
        // SQLite creates a missing database when it is opened with the create flag. A wipe that
        // did so would leave an empty sms.db in the work folder, to be taken for a real one later.
        if (c.content == "-" && !c.link) {
            EXPECT_FALSE(Exists(WorkDb())) << "the open must not create the file";
            EXPECT_FALSE(Exists(WorkDb() + "-journal"));
        }
        if (holder) {
            sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(holder);
        }
    }
}

TEST_F(SmsWipeTest, WipeModeCopiesEveryFileOfAnAttachmentAndStopsAtOneThatCannotBeCopied) {
    SmsBackupPlan plan = backupgen::SampleSmsBackup(10);
    const backupgen::SmsAttachmentRow picture = plan.sms.attachments.front();
    std::vector<backupgen::BackupFile> items;
    ASSERT_TRUE(backupgen::SmsBackupItems(plan, items));
    backupgen::BackupFile preview;
    preview.domain = backupgen::kSmsMediaDomain;
    // The attachment's folder is named by its guid. Placing the preview beside the picture there
    // makes one guid lead to two files.
    preview.relativePath = "Library/SMS/Attachments/5f/15/" + picture.guid + "/IMG_0001-preview.jpg";
    preview.content = "preview bytes";
    items.push_back(preview);
    backupgen::BackupPlan backup;
    backup.files = items;
    // Written from the item list and not through Write, since the plan has no place for the extra
    // preview file.
    ASSERT_TRUE(backupgen::WriteBackup(Root(), backup));
    PrepareWork("10.3.1");
    ASSERT_NE(OpenWork("10.3.1"), nullptr);

    // The guid is all the lookup gets; FindAttachmentFile fills the file list itself.
    SmsAttachment both;
    both.guid = picture.guid;
    ASSERT_EQ(manager->FindAttachmentFile(&both), 0);
    ASSERT_EQ(both.files.size(), 2u);
    std::vector<std::string> names;
    for (const SmsAttachmentFile* file : both.files) {
        names.push_back(file->fileName);
        // The recorded path is joined with a backslash, as the registry returns it, while the file
        // on disk is found with a slash. Hence the separate check for each.
        EXPECT_EQ(file->localPath, Work() + "\\" + file->fileId);
        EXPECT_TRUE(Exists(Work() + "/" + file->fileId));
        EXPECT_GT(file->size, 0);
    }
    // The order in which the files are found is not part of the test. After sorting, the preview
    // comes first, because '-' has a lower code than '.'.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"IMG_0001-preview.jpg", "IMG_0001.JPG"}));

    // The second file's source goes: the first copy stays, the lookup reports the failure.
    const std::string firstId = both.files[0]->fileId, secondId = both.files[1]->fileId;
    // The backup keeps each file in a sub-folder named by the first two characters of its id.
    // Removing the file found second lets the next lookup copy one file before it fails.
    std::filesystem::remove(Root() + "/" + secondId.substr(0, 2) + "/" + secondId);
    SmsAttachment cut;
    cut.guid = picture.guid;
    EXPECT_EQ(manager->FindAttachmentFile(&cut), -1);
    ASSERT_EQ(cut.files.size(), 1u);
    EXPECT_EQ(cut.files[0]->fileId, firstId);
}

}  // namespace
