// Erasing WhatsApp data in the working copy of ChatStorage.sqlite: the wipe that removes the bytes of
// deleted messages and registers the store, the delete of conversations (never by the key of one made
// for restored messages) and of media with their messages, whose files are registered for removal only
// once the delete is in and the wipe succeeded; all or nothing, and nothing of another root's records.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <boost/any.hpp>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Common/GeneralFunction.h"
#include "backupgen/WhatsApp.h"
#include "chat/WhatsAppManager.h"
#include "ravelbox/ConfigureTool.h"
#include "ravelbox/MbdbIndex.h"
#include "support/ManagerFixture.h"
#include "support/TestHost.h"

namespace {

using testsupport::RecordingCallback;
using Base = testsupport::ManagerBackupTest<CWhatsAppManager, IWhatsAppManager, &IDevice::GetWhatsAppManager>;

// Joins the first column of the result rows with commas, so rows 1 and 2 give "1,2" and a NULL
// gives the word NULL. A failed open or prepare gives the same empty string as a result without
// rows. The store is opened read-only, so a check can't change what it looks at.
std::string Query(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    std::string out;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
        while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
            const unsigned char* text = sqlite3_column_text(stmt, 0);
            // The text is copied at once because SQLite may free it at the next step.
            out += (out.empty() ? "" : ",") + std::string(text ? reinterpret_cast<const char*>(text) : "NULL");
        }
        sqlite3_finalize(stmt);
    }
    // Closed even after a failed open, since SQLite can hand back a handle in that case too.
    sqlite3_close(db);
    return out;
}

// Opens without the create flag, so a wrong path is a failure and not a new empty database. A
// failed assertion leaves this helper but does not end the test that called it.
void Exec(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// An index on an expression of a function the phone has and this machine lacks: rows can be deleted
// from the other tables, but a VACUUM, which rebuilds every index, fails.
void BreakVacuum(const std::string& path) {
    // A function made with sqlite3_create_function belongs to this one connection. It exists long
    // enough to create the index; the manager's later connection does not know it.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    // SQLite accepts a function in an index expression only when it is marked deterministic. This
    // one hands its argument back unchanged.
    sqlite3_create_function(db, "wa_fold", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                            [](sqlite3_context* context, int, sqlite3_value** values) { sqlite3_result_value(context, values[0]); },
                            nullptr, nullptr);
    // The row gives the index a value to compute. The table is one the deletes in these tests do
    // not touch, so they can succeed while the vacuum after them cannot.
    EXPECT_EQ(sqlite3_exec(db, "INSERT INTO ZWAPROFILEPUSHNAME VALUES (1, 13, 1, 'x@s.whatsapp.net', 'X'); "
                               "CREATE INDEX folded ON ZWAPROFILEPUSHNAME (wa_fold(ZPUSHNAME))",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
}

// A registry entry flattened to comparable fields. In these tests executeType 0 goes with the
// changed store and 1 with a file to be removed.
struct Entry {
    std::string fileId, domain, fullName, parent;
    int executeType;
    bool operator==(const Entry& o) const {
        return fileId == o.fileId && domain == o.domain && fullName == o.fullName && parent == o.parent &&
               executeType == o.executeType;
    }
};
std::ostream& operator<<(std::ostream& out, const Entry& e) {
    return out << e.executeType << " " << e.fileId << " " << e.domain << " " << e.fullName << " <" << e.parent << ">";
}

// The pointer form of any_cast gives null for a value of another type where the reference form
// would throw. A missing key and a value that is not a string therefore both read as empty text.
std::string Text(const std::map<std::string, boost::any>& entry, const char* key) {
    auto found = entry.find(key);
    const std::string* text = found == entry.end() ? nullptr : boost::any_cast<std::string>(&found->second);
    return text ? *text : std::string();
}

// Turns the registry's loosely typed entries into Entry values, in the order the registry holds
// them. The reference cast throws if an item is not a map, which fails the test.
std::vector<Entry> Entries(const ConfigureTool& registry) {
    std::vector<Entry> entries;
    for (const auto& item : registry.entries) {
        const auto& entry = boost::any_cast<const std::map<std::string, boost::any>&>(item.second);
        // A missing type becomes -1, which can't be mistaken for the 0 or 1 the tests expect.
        auto type = entry.find("ExecuteType");
        entries.push_back({item.first, Text(entry, "Domain"), Text(entry, "FullName"), Text(entry, "Parent"),
                           type == entry.end() ? -1 : boost::any_cast<int>(type->second)});
    }
    return entries;
}

// The id is formed from the group domain and a path that starts with "Message/". A removal entry
// in the registry names the same file by another domain and the path without that prefix, so the
// two forms must not be mixed.
std::string MediaFileId(int mediaId) {
    return backupgen::FileId(backupgen::kWhatsAppGroupDomain, "Message/" + backupgen::WhatsAppMediaPath(mediaId));
}
std::string ThumbFileId(int mediaId) {
    return backupgen::FileId(backupgen::kWhatsAppGroupDomain, "Message/" + backupgen::WhatsAppThumbPath(mediaId));
}

// A backup, its registry and the working copies the manager changes, as a host sets them up.
struct WhatsAppEraseTest : Base {
    // Can be called several times in one test. It drops the old manager, writes the backup,
    // empties both folders, then sets up the registry and copies the two stores. The copying comes
    // last because it needs the folders, the index and the registry's paths.
    void Prepare(const std::string& version = "15.0", const backupgen::WhatsAppPlan& plan = backupgen::WhatsAppPlan()) {
        Reset();
        WriteWith([&](const std::string& folder, const backupgen::WhatsAppPlan& p,
                      std::string* error) { return backupgen::WriteWhatsAppBackup(folder, version, p, error); },
                  plan, "backup");
        // Files left from an earlier call could satisfy a check that this round should satisfy
        // itself, so both folders start empty.
        std::filesystem::remove_all(work);
        std::filesystem::remove_all(keep);
        std::filesystem::create_directories(work);
        std::filesystem::create_directories(keep);
        index = std::make_unique<MbdbIndex>();
        // Backups up to iOS 9 list their files in Manifest.mbdb, later ones in Manifest.db.
        index->manifestPath = Root() + (backupgen::MajorOfVersion(version) <= 9 ? "/Manifest.mbdb" : "/Manifest.db");
        registry = std::make_unique<ConfigureTool>();
        registry->backupFolder = Root();
        registry->workFolder = work;
        registry->keepFolder = keep;
        registry->iosMajor = static_cast<uint32_t>(backupgen::MajorOfVersion(version));
        // The registry gets a bare pointer; the fixture keeps the index alive.
        registry->index = index.get();
        // Both stores must lie in the work folder before the manager is made, because Load points
        // it there and not at the backup. An empty result means that the copy failed.
        for (const char* id : {kChatStorageFileId, kWhatsAppContactsFileId})
            ASSERT_FALSE(registry->CopyFileToDevicesDirectory(work, id).empty());
        this->version = version;
    }
    // The manager over the working copies; in write-back mode unless told otherwise.
    CWhatsAppManager* Load(bool writeBack = true) {
        // The work folder takes the place of the backup, so what the manager changes is the copy.
        host.backupPath = Utf8ToWide(work);
        host.productVersion = version;
        host.iosMajor = backupgen::MajorOfVersion(version);
        device = CRavelboxFactory::GetInstance(&host, false);
        IWhatsAppManager* made = nullptr;
        // The registry is what turns write-back on. With null the manager still works on the copy
        // but has nowhere to register the change.
        device->GetWhatsAppManager(&made, writeBack ? registry.get() : nullptr);
        manager = static_cast<CWhatsAppManager*>(made);
        // An ASSERT can't be used here because the method returns a value; a failed load is
        // reported and the test goes on.
        EXPECT_EQ(manager->LoadSms(nullptr), 0);
        return manager;
    }
    std::string Store() const { return work + "/" + kChatStorageFileId; }
    // Key 1001 belongs to a live session and to a made thread at once, so the caller says which of
    // the two it wants.
    CWhatsAppSmsThread* Session(int64_t id, bool made = false) const {
        for (CWhatsAppSmsThread* thread : manager->threads)
            if (thread && thread->sessionId == id && manager->MadeForRestoredMessages(thread) == made) return thread;
        return nullptr;
    }
    // Messages without media have a record with id 0, so look up ids of real media rows. The first
    // record with the id is returned, null if there is none.
    WhatsAppMediaItem* Media(int id) const {
        for (WhatsAppMediaItem* item : manager->media)
            if (item->mediaId == id) return item;
        return nullptr;
    }
    // Runs the task on the manager's worker to its code. Without a callback there is no code to wait
    // for: the task's work then runs here.
    int Run(CAsynTask* task, RecordingCallback* callback) {
        EXPECT_NE(task, nullptr);
        if (!task) return -1;
        // Stays 0 when there is no callback, and that is the value the caller then gets.
        int code = 0;
        if (callback) {
            // A callback may serve several tasks in turn. Counting its codes before the start
            // makes the wait end at this task's code: with one code already there it waits for the
            // second. Counted after the start, a quick worker could already have added its own.
            const size_t before = callback->Codes().size();
            EXPECT_EQ(task->Dowork(), 1);
            EXPECT_TRUE(callback->WaitForCount(before + 1));
            code = callback->Codes().back();
        } else {
            EXPECT_EQ(task->Execute(), 0);
        }
        // Run takes over the task. It is deleted after its code has come in, so the worker is not
        // left without it.
        delete task;
        return code;
    }

    std::string version;
    std::string work = dir.File("work"), keep = dir.File("keep");
    // Members are destroyed in reverse order, so the registry goes before the index it points to.
    std::unique_ptr<MbdbIndex> index;
    std::unique_ptr<ConfigureTool> registry;
};

// Runs the wipe as a task under both index generations, then without a callback and registry, and
// at last on a manager without a root. The codes show the convention of this file: 56 for a change
// that went in, 57 for one that failed.
TEST_F(WhatsAppEraseTest, TheWipeRemovesTheBytesOfDeletedMessagesAndRegistersTheStore) {
    for (const char* v : {"15.0", "9.3.5"}) {
        SCOPED_TRACE(v);
        Prepare(v);
        const auto backup = testsupport::Snapshot(Root());
        // The marker must be in the copy to begin with; otherwise its absence after the wipe would
        // prove nothing.
        ASSERT_TRUE(backupgen::FileHoldsMarker(Store(), backupgen::kWhatsAppDeletedMarker));
        Load();
        RecordingCallback callback;
        EXPECT_EQ(Run(manager->WipeDeletedRecord(&callback), &callback), 56);
        EXPECT_EQ(callback.Codes(), std::vector<int>{56});
        // Deleted rows linger in free pages of a SQLite file. A vacuum writes the file anew
        // without them, which is why a search of the raw bytes finds nothing now.
        EXPECT_FALSE(backupgen::FileHoldsMarker(Store(), backupgen::kWhatsAppDeletedMarker));
        // The rebuilt file must still be a sound database, not just one without the marker.
        EXPECT_EQ(backupgen::IntegrityCheck(Store()), "ok");
        // One entry, for the store itself: no parent and type 0.
        EXPECT_EQ(Entries(*registry), (std::vector<Entry>{{kChatStorageFileId, backupgen::kWhatsAppGroupDomain,
                                                           "ChatStorage.sqlite", "", 0}}));
        EXPECT_EQ(backup, testsupport::Snapshot(Root())) << "only the copies change";
    }
    // A null callback: the same change, nothing reported; without a registry nothing registered.
    Prepare();
    // The null registry leaves the copy to be changed but nothing to be recorded.
    Load(false);
    EXPECT_EQ(Run(manager->WipeDeletedRecord(nullptr), nullptr), 0);
    EXPECT_FALSE(backupgen::FileHoldsMarker(Store(), backupgen::kWhatsAppDeletedMarker));
    EXPECT_TRUE(registry->entries.empty());
    // No root: nothing to vacuum.
    CWhatsAppManager* bare = new CWhatsAppManager(nullptr, nullptr, "9.0", nullptr);
    RecordingCallback failed;
    // Calls the work directly on this thread, without a task, so the return value can be checked
    // next to the reported code.
    EXPECT_EQ(bare->WipeDeletedRecordWork(&failed), -1);
    EXPECT_EQ(failed.Codes(), std::vector<int>{57});
    bare->Release();
}

// Follows one delete through the store, the registry and the records in memory, then makes a
// statement fail, then leaves the selection empty.
TEST_F(WhatsAppEraseTest, DeletingConversationsTakesTheirMessagesAndLeavesTheRest) {
    Prepare();
    Load();
    // This made thread carries key 1001, and so does a live session in the store. Deleting by its
    // key would take a conversation that was not selected.
    CWhatsAppSmsThread* made = Session(1001, true);
    ASSERT_NE(made, nullptr);
    ASSERT_NE(Session(1001), nullptr);
    // Kept for comparison, because deleting conversations must leave the media rows alone.
    const std::string media = Query(Store(), "SELECT group_concat(Z_PK) FROM ZWAMEDIAITEM");
    RecordingCallback callback;
    // The null and the made thread must be passed over without failing the two real conversations
    // beside them.
    EXPECT_EQ(Run(manager->DeleteSeletedRecord({Session(1), nullptr, Session(2), made}, &callback), &callback), 56);
    // Sessions 1 and 2 are gone. 5 and 6 are status rows that the load does not show as
    // conversations; they stay in the store like the rest.
    EXPECT_EQ(Query(Store(), "SELECT group_concat(Z_PK) FROM ZWACHATSESSION"), "3,4,5,6,7,200,1001")
        << "the made thread's key deleted nothing";
    EXPECT_EQ(Query(Store(), "SELECT count(*) FROM ZWAMESSAGE WHERE ZCHATSESSION IN (1, 2)"), "0");
    // The messages of the live 1001 are counted as well, since they would go with a delete by the
    // made thread's key.
    EXPECT_EQ(Query(Store(), "SELECT count(*) FROM ZWAMESSAGE WHERE ZCHATSESSION = 1001"), "3");
    EXPECT_EQ(Query(Store(), "SELECT group_concat(Z_PK) FROM ZWAMEDIAITEM"), media) << "media rows stay";
    EXPECT_FALSE(backupgen::FileHoldsMarker(Store(), "hello Ann")) << "vacuumed after the delete";
    // The single entry is the store: deleting conversations registers no media files for removal.
    EXPECT_EQ(Entries(*registry).size(), 1u);
    EXPECT_NE(Session(1), nullptr) << "the records in memory stay";

    // A statement that fails leaves the copy as it was and reports the failure.
    Reset();
    Prepare();
    // The trigger aborts the delete of a message. Whatever was deleted before it in the same
    // change must be undone too.
    Exec(Store(), "CREATE TRIGGER refuse BEFORE DELETE ON ZWAMESSAGE BEGIN SELECT RAISE(ABORT, 'kept'); END");
    Load();
    // Read after the load, so the comparison below covers the failed delete alone. It compares
    // bytes, which also shows that no wipe ran.
    const std::string before = testsupport::ReadText(Store());
    RecordingCallback refused;
    EXPECT_EQ(Run(manager->DeleteSeletedRecord({Session(1), Session(2)}, &refused), &refused), 57);
    EXPECT_EQ(testsupport::ReadText(Store()), before);
    EXPECT_TRUE(registry->entries.empty());

    // Nothing selected, or nothing of the store it changes: the failure code, nothing changed.
    RecordingCallback empty;
    // The selection of the refused task is still there and so is the trigger, so the same delete
    // fails once more.
    EXPECT_EQ(manager->DeleteSeletedRecordWork(&empty), -1) << "the last task's selection is the manager's";
    manager->selectedThreads.clear();
    EXPECT_EQ(manager->DeleteSeletedRecordWork(&empty), -1);
    EXPECT_EQ(empty.Codes(), (std::vector<int>{57, 57}));
}

// Three rounds on one store: media with and without a thumbnail, media whose files can't be
// registered, and selections without a usable record. The registry is emptied in between so each
// count stands for its own round.
TEST_F(WhatsAppEraseTest, DeletingMediaTakesTheirMessagesAndRegistersTheirFilesAfterTheWipe) {
    Prepare();
    Load();
    RecordingCallback callback;
    EXPECT_EQ(Run(manager->DeleteSeletedSmsAttachment({Media(1), Media(4)}, &callback), &callback), 56);
    EXPECT_EQ(Query(Store(), "SELECT count(*) FROM ZWAMEDIAITEM WHERE Z_PK IN (1, 4)"), "0");
    EXPECT_EQ(Query(Store(), "SELECT count(*) FROM ZWAMESSAGE WHERE ZMEDIAITEM IN (1, 4)"), "0");
    EXPECT_EQ(Query(Store(), "SELECT group_concat(Z_PK) FROM ZWAMEDIAITEM"), "2,3,5,6");
    const std::string parent = kChatStorageFileId;
    const std::string domain = kWhatsAppMediaDomain;
    std::map<std::string, Entry> byId;
    // Sorted by id so that the checks don't depend on the order in which entries were added.
    for (const Entry& e : Entries(*registry)) byId[e.fileId] = e;
    // The file and thumbnail of media 1, the file of media 4 and the store make four. The size is
    // checked first because the bracket access below would add a missing id and hide it.
    EXPECT_EQ(byId.size(), 4u);
    // The parent ties the removal to the store it follows from, and type 1 marks it as a removal.
    EXPECT_EQ(byId[MediaFileId(1)], (Entry{MediaFileId(1), domain, backupgen::WhatsAppMediaPath(1), parent, 1}));
    EXPECT_EQ(byId[ThumbFileId(1)], (Entry{ThumbFileId(1), domain, backupgen::WhatsAppThumbPath(1), parent, 1}));
    EXPECT_EQ(byId[MediaFileId(4)], (Entry{MediaFileId(4), domain, backupgen::WhatsAppMediaPath(4), parent, 1}));
    EXPECT_EQ(byId[kChatStorageFileId].executeType, 0);
    // Each file registered for removal must also have a copy in the keep folder.
    for (const std::string& id : {MediaFileId(1), ThumbFileId(1), MediaFileId(4)})
        EXPECT_TRUE(std::filesystem::exists(keep + "/" + id)) << id;

    // A thumbnail path that names a folder, and a media file no index entry knows: no entry for them.
    registry->entries.clear();
    RecordingCallback odd;
    // What can't be found in the index must not hold up the delete: both media rows go and the
    // code is 56, though media 6 adds no entry.
    EXPECT_EQ(Run(manager->DeleteSeletedSmsAttachment({Media(5), Media(6)}, &odd), &odd), 56);
    byId.clear();
    for (const Entry& e : Entries(*registry)) byId[e.fileId] = e;
    EXPECT_EQ(byId.size(), 2u) << "the video's file and the store";
    EXPECT_EQ(byId.count(MediaFileId(5)), 1u);
    // Uses count and not the brackets, which would insert the empty key they are asked about. A
    // lookup without a result must not end up as an entry under no id.
    EXPECT_EQ(byId.count(""), 0u);
    EXPECT_EQ(Query(Store(), "SELECT group_concat(Z_PK) FROM ZWAMEDIAITEM"), "2,3");

    // Only null records: no id, no statement; the wipe runs, nothing is removed.
    registry->entries.clear();
    RecordingCallback nulls;
    // Two nulls are not the same as an empty selection: this runs through to 56, while the empty
    // list further down answers 57.
    EXPECT_EQ(Run(manager->DeleteSeletedSmsAttachment({nullptr, nullptr}, &nulls), &nulls), 56);
    EXPECT_EQ(Entries(*registry).size(), 1u);
    EXPECT_EQ(Query(Store(), "SELECT group_concat(Z_PK) FROM ZWAMEDIAITEM"), "2,3");
    RecordingCallback none;
    EXPECT_EQ(Run(manager->DeleteSeletedSmsAttachment({}, &none), &none), 57);
}

TEST_F(WhatsAppEraseTest, AFailedStepRegistersNothingAndAMissingStoreIsNotMade) {
    // The delete is in, the wipe after it fails: the files stay registered for nothing.
    Prepare();
    // Has to come before the load so that the manager works on the store with the index in place.
    BreakVacuum(Store());
    Load();
    RecordingCallback vacuum;
    // Deleting the media row succeeds and the vacuum after it fails, so the task as a whole
    // reports 57.
    EXPECT_EQ(Run(manager->DeleteSeletedSmsAttachment({Media(1)}, &vacuum), &vacuum), 57);
    EXPECT_TRUE(registry->entries.empty());
    // The removals held back between delete and wipe are dropped, so none is left waiting for a
    // later wipe.
    EXPECT_TRUE(manager->pendingRemovals.empty());

    // The store gone after the load: nothing is deleted from a new empty one.
    Reset();
    Prepare();
    Load();
    // Opening a missing database with the create flag would make an empty file. The checks below
    // want a failure and still no file at this path.
    std::filesystem::remove(Store());
    RecordingCallback missing;
    EXPECT_EQ(Run(manager->DeleteSeletedSmsAttachment({Media(1)}, &missing), &missing), 57);
    // The same callback takes the second code; Run waits for one more than it already holds.
    EXPECT_EQ(Run(manager->DeleteSeletedRecord({Session(1)}, &missing), &missing), 57);
    EXPECT_FALSE(std::filesystem::exists(Store()));
    EXPECT_TRUE(registry->entries.empty());
}

TEST_F(WhatsAppEraseTest, RecordsOfASecondRootAreLeftOut) {
    Prepare();
    // The backup itself as the second root: its session 1 and media 1 name rows of another file.
    host.backupPath = Utf8ToWide(work);
    // The manager is built here and not through Load, because the second folder must be added
    // before the store is read.
    host.productVersion = version;
    device = CRavelboxFactory::GetInstance(&host, false);
    IWhatsAppManager* made = nullptr;
    device->GetWhatsAppManager(&made, registry.get());
    manager = static_cast<CWhatsAppManager*>(made);
    const std::string second = dir.File("second");
    std::filesystem::create_directories(second);
    // An exact copy gives both roots a session 1 and a media 1, so that the key can't tell them
    // apart.
    std::filesystem::copy_file(Store(), second + "/" + kChatStorageFileId);
    manager->AddBackupFolder(Utf8ToWide(second));
    ASSERT_EQ(manager->LoadSms(nullptr), 0);
    // The records of the second root are found by key and by InFirstRoot saying no; the latter is
    // what the deletes have to rely on as well.
    CWhatsAppSmsThread* other = nullptr;
    WhatsAppMediaItem* otherMedia = nullptr;
    for (CWhatsAppSmsThread* thread : manager->threads)
        if (thread->sessionId == 1 && !manager->recordRoots.InFirstRoot(thread)) other = thread;
    for (WhatsAppMediaItem* item : manager->media)
        if (item->mediaId == 1 && !manager->recordRoots.InFirstRoot(item)) otherMedia = item;
    ASSERT_NE(other, nullptr);
    ASSERT_NE(otherMedia, nullptr);
    RecordingCallback threads, media;
    // With the foreign record left out nothing remains of the selection, which counts as a
    // failure.
    EXPECT_EQ(Run(manager->DeleteSeletedRecord({other}, &threads), &threads), 57);
    EXPECT_EQ(Run(manager->DeleteSeletedSmsAttachment({otherMedia}, &media), &media), 57);
    // The rows with the same keys in the first root's store are the ones a delete by bare key
    // would have removed.
    EXPECT_EQ(Query(Store(), "SELECT count(*) FROM ZWACHATSESSION WHERE Z_PK = 1"), "1");
    EXPECT_EQ(Query(Store(), "SELECT count(*) FROM ZWAMEDIAITEM WHERE Z_PK = 1"), "1");
    EXPECT_TRUE(registry->entries.empty());
}

}  // namespace
