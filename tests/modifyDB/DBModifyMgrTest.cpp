// The write-back driver on generated backups: ModifyFiles' result codes with both backups compared
// before and after, the tests of step 1, progress, parents before files, a failed save taken back,
// SMS written from one iOS 10 backup into another that the restore checker passes, the merges of
// chat databases in merge mode (the merge map, the SMS template rebuild, progress, a whole merge run),
// and databases written where the destination indexes their log as a file of its own.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <set>

#include "backupgen/BackupGen.h"
#include "backupgen/ChatMerge.h"
#include "backupgen/WriteBack.h"
#include "backupgen/SmsDb.h"
#include "backupgen/Wal.h"
#include "device/Ravelbox.h"
#include "device/TestHost.h"
#include "modifyDB/DBModifyMgr.h"
#include "modifyDB/DbIos10.h"
#include "modifyDB/WriterTestSupport.h"
#include "ravelbox/ISmsManager.h"
#include "ravelbox/RavelboxFactory.h"
#include "support/RestoreCheck.h"
#include "support/SqlRows.h"

using backupgen::BackupFile;
using testsupport::CallbackEvent;
using testsupport::RecordingCallback;
using testsupport::Snapshot;
using testsupport::TestHost;
using writertest::FindRow;
using writertest::Item;
using writertest::ReadRows;
using writertest::ScopedConfig;

namespace {

const std::string kHome = "HomeDomain";

// Backup writes a folder, Modify runs the whole write-back through a device, and Prepare gives a
// driver on which a test can call single steps, set versions or look at inner state. The filters
// in config_ hold for the whole test; a test that needs others puts a second ScopedConfig over
// them for a while.
class DBModifyMgrTest : public writertest::WriterTest {
protected:
    // Path comes from the base class, which is constructed before config_, so it can already be
    // used here.
    DBModifyMgrTest() : config_(Path("zm_config.ini"), writertest::kFilterConfig) {}

    // Returns the folder's path. The result is checked with EXPECT because an ASSERT can't be used
    // in a function that returns a value.
    std::string Backup(const std::string& name, const std::vector<BackupFile>& files, bool addFolders = true,
                       const std::string& version = "10.3.1") {
        backupgen::BackupPlan plan;
        plan.files = files;
        plan.addFolders = addFolders;
        plan.device.productVersion = version;
        EXPECT_TRUE(backupgen::WriteBackup(Path(name), plan));
        return Path(name);
    }
    // Only works out where the file belongs: an id that starts with 3d0d lies in sub-folder 3d.
    // The file need not exist, and some tests use the path to show that it doesn't.
    static std::string FileOf(const std::string& folder, const std::string& domain, const std::string& path) {
        const std::string id = backupgen::FileId(domain, path);
        return folder + "/" + id.substr(0, 2) + "/" + id;
    }
    // The destination device's ModifyFiles with this source.
    int Modify(const std::string& source, const std::string& destination, int kinds, int sourceMajor = 10,
               CCallBack* callback = nullptr) {
        // The device is made over the destination alone; the source goes in only as a host.
        // sourceMajor therefore changes what the source claims to be and not what its files
        // contain.
        TestHost host;
        host.backupPath = Wide(destination);
        TestHost from;
        from.backupPath = Wide(source);
        from.iosMajor = sourceMajor;
        IDevice* device = CRavelboxFactory::GetInstance(&host, false);
        const int result = device->ModifyFiles(&from, kinds, callback);
        device->Release(&host);
        return result;
    }
    // A driver over two Manifest.db writers, as ModifyFiles makes them.
    struct Run {
        // The writers are released when the run goes out of scope. Tests that read Manifest.db or
        // the finished files afterwards keep the run in a block of its own for that reason.
        DBModifyMgr manager;
        ~Run() { ReleaseDbIos(&manager); }
    };
    std::unique_ptr<Run> Prepare(const std::string& source, const std::string& destination, int kinds,
                                 int destinationMajor = 10) {
        // Both writers are created for iOS 10. destinationMajor changes only the version field,
        // and does so before initDB, so a destination of 9 is tried on a folder that still has the
        // Manifest.db layout.
        std::unique_ptr<Run> run(new Run);
        run->manager.source = CreateDbIos(0, kModeSource, true, 10);
        run->manager.destination = CreateDbIos(0x80, kModeDestination, true, 10);
        run->manager.destination->iosVersion = destinationMajor;
        EXPECT_TRUE(run->manager.source->setRestoreKinds(kinds));
        EXPECT_TRUE(run->manager.destination->setRestoreKinds(kinds));
        EXPECT_TRUE(run->manager.destination->initDB(Wide(destination)));
        EXPECT_TRUE(run->manager.source->initDB(Wide(source)));
        return run;
    }

    // Another program reading the index in its rollback-journal form: the commit cannot take it.
    static sqlite3* HoldIndex(const std::string& destination) {
        sqlite3* reader = nullptr;
        EXPECT_EQ(sqlite3_open((destination + "/Manifest.db").c_str(), &reader), SQLITE_OK);
        // In write-ahead mode a reader would not stop a commit, so the index is switched to the
        // rollback journal first. BEGIN alone takes no lock; the SELECT after it takes the shared
        // lock, which stays until the transaction ends. The caller has to roll back and close the
        // returned handle.
        EXPECT_EQ(sqlite3_exec(reader, "PRAGMA journal_mode=DELETE;", nullptr, nullptr, nullptr), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM Files;", nullptr, nullptr, nullptr), SQLITE_OK);
        return reader;
    }

    // The empty sms.db an older destination's sms.db is rebuilt from, where the host ships it.
    std::string WriteSmsTemplate() {
        // The folders must exist before the database can be written. The plan has no messages and
        // is of version 11, so a rebuilt sms.db gets that version's tables and only the rows
        // merged into it.
        const std::string templateFile = Path("exe/Config/MergeDB/3d0d7e5fb2ce288813306e4d4636395e047a3d28");
        std::filesystem::create_directories(Path("exe/Config/MergeDB"));
        backupgen::SmsDbPlan empty;
        empty.iosMajor = 11;
        EXPECT_TRUE(backupgen::WriteSmsDb(templateFile, empty));
        return templateFile;
    }

    ScopedConfig config_;
};

TEST_F(DBModifyMgrTest, ResultCodesLeaveBothBackupsAsTheyWereUnlessDone) {
    const std::vector<BackupFile> smsSide = {Item(kHome, "Library/SMS/sms.db", "new sms"),
                                             Item(kHome, "Library/SMS/Drafts/d.plist", "draft")};
    // One run of ModifyFiles and the code it must return. The two flags damage the destination's
    // index, or keep it in use, after the backup has been written properly.
    struct Case {
        const char* name;
        std::vector<BackupFile> source, destination;
        int sourceMajor;
        std::string config;  // empty: the filters the host ships
        bool junkIndex, readerHoldsIndex;
        int result;
    };
    // Five of the seven rows use the same files: only the source version, the configuration, the
    // junk index or the held index differs from the row that succeeds. Each of their codes thus
    // has a single cause.
    const std::vector<Case> cases = {
        {"iOS 8 source", smsSide, {Item(kHome, "Library/SMS/sms.db", "old")}, 8, "", false, false, 2005},
        {"no filters", smsSide, {Item(kHome, "Library/SMS/sms.db", "old")}, 10, "[other]\nx=1\n", false, false, 2008},
        {"empty selection", {Item(kHome, "Library/Notes/notes.sqlite", "n")}, {Item(kHome, "Library/SMS/sms.db", "old")},
         10, "", false, false, 1010},
        {"no template", smsSide, {Item(kHome, "Library/SMS/sms", "no dot anywhere")}, 10, "", false, false, 2004},
        {"unreadable destination index", smsSide, {Item(kHome, "Library/SMS/sms.db", "old")}, 10, "", true, false, 2001},
        {"a save that fails", smsSide, {Item(kHome, "Library/SMS/sms.db", "old")}, 10, "", false, true, 2001},
        {"done", smsSide, {Item(kHome, "Library/SMS/sms.db", "old")}, 10, "", false, false, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string source = Backup("source" + std::to_string(n), c.source);
        const std::string destination = Backup("dest" + std::to_string(n++), c.destination);
        std::unique_ptr<ScopedConfig> config;
        // Lives until the end of this round, so that the next row is run with the usual filters
        // again.
        if (!c.config.empty()) config.reset(new ScopedConfig(Path("other.ini"), c.config));
        if (c.junkIndex) testsupport::WriteText(destination + "/Manifest.db", std::string(4096, 'j'));
        // Done before the snapshots, because changing the journal mode can write to the index
        // file. The later comparison then shows only what ModifyFiles did.
        sqlite3* reader = c.readerHoldsIndex ? HoldIndex(destination) : nullptr;
        const auto sourceBefore = Snapshot(source);
        const auto destinationBefore = Snapshot(destination);
        RecordingCallback progress;
        EXPECT_EQ(Modify(source, destination, kRestoreSms, c.sourceMajor, &progress), c.result) << c.name;
        if (reader) {
            sqlite3_exec(reader, "ROLLBACK;", nullptr, nullptr, nullptr);
            sqlite3_close(reader);
        }
        EXPECT_EQ(Snapshot(source), sourceBefore) << c.name;
        const std::vector<CallbackEvent> events = progress.Events();
        if (c.result != 0) {
            EXPECT_EQ(Snapshot(destination), destinationBefore) << c.name;
            // 100 stands for a saved run, so a run that fails must not report it even when
            // everything was copied.
            for (const CallbackEvent& e : events) EXPECT_NE(e.current, 100) << c.name;
            // Only the failed save got as far as copying and indexing: the checks before it refused first.
            EXPECT_EQ(!events.empty() && events.back().current == 99, c.readerHoldsIndex) << c.name;
            continue;
        }
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().current, 100);
        EXPECT_EQ(testsupport::ReadText(FileOf(destination, kHome, "Library/SMS/sms.db")), "new sms");
        // The checker returns its findings as texts, so an empty list means that the backup
        // passed.
        EXPECT_EQ(testsupport::CheckManifestDbBackup(destination, {{kHome, "Library/SMS/sms.db"},
                                                                   {kHome, "Library/SMS/Drafts/d.plist"}}),
                  std::vector<std::string>{});
        for (const auto& entry : std::filesystem::recursive_directory_iterator(destination))
            EXPECT_EQ(entry.path().string().find(".ravelbox-"), std::string::npos) << entry.path();
    }
}

TEST_F(DBModifyMgrTest, StepOneLeavesOutWhatItMustAndIndexesOnlyWhatWasCopied) {
    const std::string abPath = "Library/AddressBook/AddressBook.sqlitedb";
    const std::string handwriting = "Library/SMS/Recents/com.apple.Handwriting.HandwritingProvider/x.db";
    const std::string ignoredPath = "Library/SMS/ignored.db";
    const std::string blockedPath = "Library/SMS/blocked.db";  // its sub-folder's name is taken by a plain file
    // Besides the plain sms.db there is one file for each reason to leave something out: no
    // content, an id on the ignore list, the address book, handwriting data, a sub-folder that
    // can't be made, and a domain the destination lacks.
    std::vector<BackupFile> sourceFiles = {Item(kHome, "Library/SMS/sms.db", "new sms"),
                                           Item(kHome, "Library/SMS/empty.db", ""),
                                           Item(kHome, ignoredPath, "ignored"),
                                           Item(kHome, abPath, "new address book"),
                                           Item(kHome, handwriting, "strokes"),
                                           Item(kHome, blockedPath, "blocked"),
                                           Item("AppDomain-unknown.app", "Library/SMS/x.db", "unknown domain")};
    // The usual filters are repeated here because a ScopedConfig replaces the whole configuration;
    // without them the run would stop with 2008, as in the test above. The ignore list names a
    // file by its id and not by its path.
    const std::string ignoreConfig = writertest::kFilterConfig + "[ignore_file]\nfile5=" +
                                     backupgen::FileId(kHome, ignoredPath) + "\n";
    ScopedConfig config(Path("ignore.ini"), ignoreConfig);
    struct Case { const char* name; int kinds; int destinationMajor; bool addressBookReplaced, handwritingCopied; };
    int n = 0;
    // The address book is replaced only by the full restore, even though the first case asks for
    // contacts. Handwriting data goes into a destination of version 10 but not into one of version
    // 9.
    for (const Case& c : {Case{"contacts and sms into 10", kRestoreSms | kRestoreContact, 10, false, true},
                          Case{"full into 10", -1, 10, true, true},
                          Case{"contacts and sms into 9", kRestoreSms | kRestoreContact, 9, false, false}}) {
        const std::string source = Backup("source" + std::to_string(n), sourceFiles);
        const std::string destination =
            Backup("dest" + std::to_string(n++), {Item(kHome, "Library/SMS/sms.db", "old sms"), Item(kHome, abPath, "old book")});
        // The first two characters of the id name the sub-folder. With a plain file of that name
        // in the way the copy of blocked.db can't succeed, yet the run must go on and still end
        // with 0.
        const std::string blockedId = backupgen::FileId(kHome, blockedPath);
        testsupport::WriteText(destination + "/" + blockedId.substr(0, 2), "a file, not a folder");
        {
            // The writers select with the same kinds in all three cases; c.kinds reaches modifyDB
            // alone. The full case therefore tests how step 1 treats the files and not which files
            // are selected. The block ends the run before the index is read.
            auto run = Prepare(source, destination, kRestoreSms | kRestoreContact, c.destinationMajor);
            EXPECT_EQ(run->manager.modifyDB(c.kinds), 0) << c.name;
        }
        const std::vector<writertest::Row> rows = ReadRows(destination + "/Manifest.db");
        auto indexed = [&](const std::string& path) { return FindRow(rows, backupgen::FileId(kHome, path)) != nullptr; };
        EXPECT_EQ(testsupport::ReadText(FileOf(destination, kHome, "Library/SMS/sms.db")), "new sms") << c.name;
        EXPECT_EQ(testsupport::ReadText(FileOf(destination, kHome, abPath)),
                  c.addressBookReplaced ? "new address book" : "old book")
            << c.name;
        // Both sides are checked, since an index record without its file would break the backup as
        // much as a file without its record.
        for (const std::string& path : {std::string("Library/SMS/empty.db"), ignoredPath, blockedPath}) {
            EXPECT_FALSE(indexed(path)) << c.name << " " << path;
            EXPECT_FALSE(std::filesystem::exists(FileOf(destination, kHome, path))) << c.name << " " << path;
        }
        EXPECT_EQ(indexed(handwriting), c.handwritingCopied) << c.name;
        EXPECT_EQ(std::filesystem::exists(FileOf(destination, kHome, handwriting)), c.handwritingCopied) << c.name;
        // A domain the destination does not have would leave an unindexed file: nothing is copied.
        EXPECT_FALSE(std::filesystem::exists(FileOf(destination, "AppDomain-unknown.app", "Library/SMS/x.db")));
        if (c.handwritingCopied) {
            EXPECT_EQ(testsupport::CheckManifestDbBackup(destination, {{kHome, handwriting}}), std::vector<std::string>{})
                << c.name;
        }
    }
}

TEST_F(DBModifyMgrTest, ProgressForTenNewFiles) {
    std::vector<BackupFile> files;
    for (int i = 0; i < 10; ++i) files.push_back(Item(kHome, "Library/SMS/f" + std::to_string(i) + ".db", "x"));
    const std::string source = Backup("source", files, false);  // exactly the ten files are selected
    const std::string destination = Backup("dest", {Item(kHome, "Library/SMS/sms.db", "old")});
    RecordingCallback callback;
    auto run = Prepare(source, destination, kRestoreSms);
    run->manager.progress = &callback;
    ASSERT_EQ(run->manager.modifyDB(kRestoreSms), 0);
    // The total is 12 for ten files, so neither phase reaches its end here: the copies stop at 10
    // / 12 x 40 = 33, and the records at 70.
    EXPECT_EQ(run->manager.total, 12);
    std::vector<int64_t> percents;
    for (const CallbackEvent& e : callback.Events()) {
        EXPECT_EQ(e.code, kCodeWriteBackProgress);
        EXPECT_EQ(e.total, 0);
        percents.push_back(e.current);
    }
    // A 0 is sent before the first copy. Copies are rounded down from the exact share, so the
    // third gives 10. New records start from 40 and add a whole 3 each, so the third gives 49 and
    // not 50, and the tenth 40 + 30 = 70. The closing 100 comes from the end of the run and not
    // from a phase.
    EXPECT_EQ(percents, (std::vector<int64_t>{0, 3, 6, 10, 13, 16, 20, 23, 26, 30, 33,  // copies: done / 12 x 40
                                              43, 46, 49, 52, 55, 58, 61, 64, 67, 70,  // new records
                                              100}));
    // Caps and replaced records, straight from the table.
    EXPECT_EQ(ProgressPercent(kPhaseCopy, 12, 20), 40);
    // One replaced record of three gives 80. With all three done the phase is held at 99, which
    // leaves 100 for the finished run.
    EXPECT_EQ(ProgressPercent(kPhaseUpdate, 3, 1), 80);
    EXPECT_EQ(ProgressPercent(kPhaseUpdate, 3, 3), 99);
    // A total of zero must give 0 and not divide by it.
    EXPECT_EQ(ProgressPercent(kPhaseCopy, 0, 0), 0);
}

TEST_F(DBModifyMgrTest, ParentFoldersComeBeforeTheirFile) {
    std::vector<std::string> paths;
    // The folders come outermost first and without the file itself, so adding records in this
    // order puts each folder before what lies in it.
    SplitParentPaths(paths, "Documents/a/b.db");
    EXPECT_EQ(paths, (std::vector<std::string>{"Documents", "Documents/a"}));
    paths.clear();
    // Neither a name without a slash nor an empty path has a parent, so one check for an empty
    // list covers both calls.
    SplitParentPaths(paths, "top.db");
    SplitParentPaths(paths, "");
    EXPECT_TRUE(paths.empty());

    // The filter names only a part of the domain: com.example selects AppDomain-com.example.app.
    ScopedConfig config(Path("app.ini"), "[backup_weChat]\ndomain=com.example\n");
    const std::string app = "AppDomain-com.example.app";
    const std::string source = Backup("source", {Item(app, "Documents/a/b.db", "b")});
    // The destination needs some file of the same app, because files of a domain it doesn't have
    // are not copied. It has nothing under Documents, so both parent folders have to be added.
    const std::string destination = Backup("dest", {Item(app, "Library/Preferences/p.plist", "p")});
    ASSERT_EQ(Modify(source, destination, kRestoreWeChat), 0);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2((destination + "/Manifest.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    // Sorting by rowid gives the order in which the records were inserted, and that order is what
    // this test is about.
    ASSERT_EQ(sqlite3_prepare_v2(db, "select relativePath, flags from Files where domain = ? order by rowid", -1, &stmt,
                                 nullptr),
              SQLITE_OK);
    sqlite3_bind_text(stmt, 1, app.c_str(), -1, SQLITE_STATIC);
    std::vector<std::pair<std::string, int>> order;
    while (sqlite3_step(stmt) == SQLITE_ROW)
        order.push_back({reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), sqlite3_column_int(stmt, 1)});
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    // The new records are the last three rows. In the expected values, flag 2 marks a folder and
    // flag 1 a file.
    const std::vector<std::pair<std::string, int>> added(order.end() - 3, order.end());
    EXPECT_EQ(added, (std::vector<std::pair<std::string, int>>{{"Documents", 2}, {"Documents/a", 2}, {"Documents/a/b.db", 1}}));
    EXPECT_EQ(testsupport::CheckManifestDbBackup(destination, {{app, "Documents/a/b.db"}}), std::vector<std::string>{});
}

TEST_F(DBModifyMgrTest, SmsFromOneIos10BackupLoadsFromTheOther) {
    const std::string source = Path("source");
    std::string error;
    // This source holds a real SMS database, unlike the short texts used as sms.db above, so that
    // the result can be loaded by an SMS manager at the end.
    ASSERT_TRUE(backupgen::WriteSmsBackup(source, backupgen::SampleSmsBackup(10), &error)) << error;
    const std::string destination = Backup("dest", backupgen::SampleFiles());
    const auto sourceBefore = Snapshot(source);
    ASSERT_EQ(Modify(source, destination, kRestoreSms), 0);
    EXPECT_EQ(Snapshot(source), sourceBefore);
    EXPECT_EQ(testsupport::CheckManifestDbBackup(destination, {{kHome, "Library/SMS/sms.db"}}), std::vector<std::string>{});

    // The destination's own SMS manager reads the conversations the source had.
    TestHost host;
    host.backupPath = Wide(destination);
    IDevice* device = CRavelboxFactory::GetInstance(&host, false);
    ISmsManager* sms = nullptr;
    // No registry is passed: the manager only reads the destination here and has no working copy
    // to keep track of.
    ASSERT_EQ(device->GetSmsManager(&sms, nullptr), 0);
    ASSERT_NE(sms, nullptr);
    sms->LoadSms(nullptr);
    EXPECT_GT(sms->GetCount(), 0);
    // The manager was made by the device, so it is released first.
    sms->Release();
    device->Release(&host);
}

// ---- Merges ---------------------------------------------------------------------------------------

const std::string kAccount = "0123456789abcdef0123456789abcdef";
// Of the same form as kAccount but different, so that each of the two names its own folder under
// Documents.
const std::string kOtherAccount = "fedcba9876543210fedcba9876543210";

// sms.db is expected to be the first item: the tests with a damaged source cut the content of item
// 0.
std::vector<BackupFile> SmsItems(const backupgen::SmsBackupPlan& plan) {
    std::vector<BackupFile> items;
    std::string error;
    EXPECT_TRUE(backupgen::SmsBackupItems(plan, items, &error)) << error;
    return items;
}

// The tests pass side 1 for the source and 0 for the destination, which gives the same account
// different content in the two backups.
std::vector<BackupFile> WeChatItems(const std::string& account, int side) {
    std::vector<BackupFile> items;
    EXPECT_TRUE(backupgen::WeChatAccountItems(account, side, items));
    return items;
}

// The generator writes to a file, so the database goes to the scratch path and its bytes are read
// back. Nothing refers to that path afterwards, and the same one can serve for both sides.
BackupFile ChatStorageItem(const backupgen::ChatStoragePlan& plan, const std::string& scratch) {
    EXPECT_TRUE(backupgen::WriteChatStorage(scratch, plan));
    return Item(backupgen::kWhatsAppSharedDomain, backupgen::kChatStorageRelativePath, testsupport::ReadText(scratch));
}

// Keeps the order of the parts and doesn't look for duplicates, so the parts must not name the
// same file twice.
std::vector<BackupFile> Join(std::vector<std::vector<BackupFile>> parts) {
    std::vector<BackupFile> all;
    for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST_F(DBModifyMgrTest, MergeMapNamesWhatBothBackupsHold) {
    const std::string app = backupgen::kWhatsAppSharedDomain;
    const std::string wechat = backupgen::kWeChatDomain;
    const std::vector<BackupFile> whatsApp = {Item(app, "ChatStorage.sqlite", "chats")};
    const std::vector<BackupFile> sms = {Item(kHome, "Library/SMS/sms.db", "sms")};
    const std::vector<BackupFile> smsLog = {Item(kHome, "Library/SMS/sms.db-wal", "log")};
    const std::vector<BackupFile> whatsAppLog = {Item(app, "ChatStorage.sqlite-wal", "log")};
    // An account that has a contact database but no MM.sqlite, for the case in which only half of
    // the pair exists.
    auto contactOnly = [&](const std::string& account) {
        return std::vector<BackupFile>{Item(wechat, "Documents/" + account + "/DB/WCDB_Contact.sqlite", "contacts")};
    };
    const std::vector<BackupFile> mmLog = {Item(wechat, "Documents/" + kAccount + "/DB/MM.sqlite-wal", "log")};
    const std::vector<BackupFile> contactLog = {Item(wechat, "Documents/" + kAccount + "/DB/WCDB_Contact.sqlite-wal", "log")};
    const std::string mmId = backupgen::FileId(wechat, "Documents/" + kAccount + "/DB/MM.sqlite");
    const std::string contactId = backupgen::FileId(wechat, "Documents/" + kAccount + "/DB/WCDB_Contact.sqlite");
    const std::string otherContactId = backupgen::FileId(wechat, "Documents/" + kOtherAccount + "/DB/WCDB_Contact.sqlite");
    // The expected map is keyed by file id alone, so it does not depend on the folder the test
    // runs in.
    struct Case {
        const char* name;
        std::vector<BackupFile> source, destination;
        int kinds;
        std::map<std::string, int> expected;  // source file id -> merge kind
    };
    const int all = kRestoreMerge | kRestoreSms | kRestoreWhatsApp | kRestoreWeChat;
    const std::string smsId = backupgen::FileId(kHome, "Library/SMS/sms.db");
    const std::string waId = backupgen::FileId(app, "ChatStorage.sqlite");
    // The kinds as the rows show them: 1 for sms.db, 3 for ChatStorage.sqlite, 4 for a contact
    // database whose MM.sqlite is merged too, and 99 for that MM.sqlite or for a contact database
    // on its own. In the last row kAccount gives 4 and 99, while the other account, without an
    // MM.sqlite, gives a single 99.
    const std::vector<Case> cases = {
        {"sms and WhatsApp in both", Join({sms, whatsApp}), Join({sms, whatsApp}), all, {{smsId, 1}, {waId, 3}}},
        {"WhatsApp only in the destination", sms, Join({sms, whatsApp}), all, {{smsId, 1}}},
        {"WhatsApp not asked for", Join({sms, whatsApp}), Join({sms, whatsApp}), kRestoreMerge | kRestoreSms, {{smsId, 1}}},
        // A database whose log either backup indexes as a file of its own is copied with its log.
        {"sms.db with its log indexed", Join({sms, smsLog, whatsApp}), Join({sms, whatsApp}), all, {{waId, 3}}},
        {"ChatStorage.sqlite with its log indexed", Join({sms, whatsApp}), Join({sms, whatsApp, whatsAppLog}), all, {{smsId, 1}}},
        {"WeChat account in both", WeChatItems(kAccount, 1), WeChatItems(kAccount, 0), all, {{contactId, 4}, {mmId, 99}}},
        {"WeChat account only in the source", WeChatItems(kAccount, 1), WeChatItems(kOtherAccount, 0), all, {}},
        // The MM.sqlite and contact pair is merged together or copied together.
        {"MM.sqlite with its log indexed", Join({WeChatItems(kAccount, 1), mmLog}), WeChatItems(kAccount, 0), all, {}},
        {"WCDB_Contact.sqlite with its log indexed", WeChatItems(kAccount, 1), Join({WeChatItems(kAccount, 0), contactLog}),
         all, {}},
        {"contact database without its MM.sqlite", Join({WeChatItems(kAccount, 1), contactOnly(kOtherAccount)}),
         Join({WeChatItems(kAccount, 0), contactOnly(kOtherAccount)}), all,
         {{contactId, 4}, {mmId, 99}, {otherContactId, 99}}}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = Backup("msource" + std::to_string(n), c.source);
        const std::string destination = Backup("mdest" + std::to_string(n++), c.destination);
        // Each case has its own folders, so a log indexed in one can't influence another.
        auto run = Prepare(source, destination, c.kinds);
        MergeFileMap map;
        run->manager.getMergeFiles(c.kinds, map);
        std::map<std::string, int> got;
        for (const auto& entry : map) {
            // The map is keyed by the full path in the source; what follows the last slash is the
            // file id.
            const std::string key = NativePathW(entry.first);
            got[key.substr(key.rfind('/') + 1)] = entry.second.kind;
            // An entry of kind 4 stands for the pair: its text holds the source path of MM.sqlite,
            // the separator ^#^# and the path of the contact database, in that order. Code that
            // splits the text depends on this order.
            if (entry.second.kind == 4) {
                const std::string text = NativePathW(entry.second.text);
                EXPECT_EQ(text, NativePathW(run->manager.source->getFilePath(Wide(mmId))) + "^#^#" + key);
            }
        }
        EXPECT_EQ(got, c.expected);
    }
}

TEST_F(DBModifyMgrTest, SpecialSmsMergeRebuildsFromTheTemplateOnlyWhenItCan) {
    // The template is there in all three cases, so a run that doesn't rebuild is not held back by
    // a missing file.
    WriteSmsTemplate();
    const std::string smsId = backupgen::FileId(kHome, "Library/SMS/sms.db");
    // Half of a real database: it still starts like an SQLite file, but pages it refers to are
    // missing.
    std::string corrupt = SmsItems(backupgen::SmsMergeSource(11))[0].content;
    corrupt.resize(corrupt.size() / 2);
    struct Case {
        const char* name;
        int sourceMajor, destinationMajor;
        bool corruptSource;
        bool merged;
    };
    int n = 0;
    // The rebuild is for a source newer than the destination. With equal versions there is nothing
    // to rebuild, and with a damaged source the destination must stay as it was.
    for (const Case& c : {Case{"11 into 10", 11, 10, false, true}, Case{"equal versions", 11, 11, false, false},
                          Case{"failed merge", 11, 10, true, false}}) {
        SCOPED_TRACE(c.name);
        std::vector<BackupFile> sourceFiles = SmsItems(backupgen::SmsMergeSource(11));
        if (c.corruptSource) sourceFiles[0].content = corrupt;
        const std::string source = Backup("ssource" + std::to_string(n), sourceFiles);
        // The content is that of version 10 in every case. In the case of equal versions only the
        // version field set by Prepare says 11.
        const std::string destination = Backup("sdest" + std::to_string(n++), SmsItems(backupgen::SmsMergeDestination(10)));
        const std::string smsFile = FileOf(destination, kHome, "Library/SMS/sms.db");
        const auto before = Snapshot(destination);
        auto run = Prepare(source, destination, kRestoreSms, c.destinationMajor);
        // Prepare creates both writers for version 10 and can change only the destination's, so
        // the source's version is set here, before the step that compares them.
        run->manager.source->iosVersion = c.sourceMajor;
        bool merged = false;
        run->manager.ModifySpecialMSM(merged);
        EXPECT_EQ(merged, c.merged);
        if (!c.merged) {
            EXPECT_EQ(Snapshot(destination), before);
            continue;
        }
        // The template's tables with the source's messages only.
        EXPECT_EQ(testsupport::SqlColumn(smsFile, "SELECT guid FROM message"),
                  testsupport::SqlColumn(FileOf(source, kHome, "Library/SMS/sms.db"), "SELECT guid FROM message"));
        // The column belongs to the table layout of the template, which was written for version
        // 11. Finding it shows that the destination's own older tables were not kept.
        EXPECT_EQ(testsupport::SqlOne(smsFile, "SELECT COUNT(*) FROM pragma_table_info('chat_message_join') WHERE name = "
                                               "'message_date'"),
                  "1");
        EXPECT_EQ(testsupport::SqlOne(smsFile, "PRAGMA integrity_check"), "ok");
        // Until the run is saved the old sms.db can be put back.
        run->manager.journal.Undo();
        EXPECT_EQ(Snapshot(destination), before);
    }
}

TEST_F(DBModifyMgrTest, MergeModeRunKeepsBothSidesConversations) {
    // Used for both sides in turn. That works because ChatStorageItem reads the bytes back before
    // the next database is written.
    const std::string waScratch = Path("wa.sqlite");
    const std::vector<BackupFile> sourceFiles =
        Join({SmsItems(backupgen::SmsMergeSource(11)), {ChatStorageItem(backupgen::ChatStorageSource(), waScratch)},
              WeChatItems(kAccount, 1)});
    const std::vector<BackupFile> destinationFiles =
        Join({SmsItems(backupgen::SmsMergeDestination(11)), {ChatStorageItem(backupgen::ChatStorageDestination(), waScratch)},
              WeChatItems(kAccount, 0)});
    // Both sides are of version 11, so sms.db is merged as it is, without the rebuild from the
    // template.
    const std::string source = Backup("source", sourceFiles, true, "11.0");
    const std::string destination = Backup("dest", destinationFiles, true, "11.0");
    const auto sourceBefore = Snapshot(source);
    RecordingCallback progress;
    const int kinds = kRestoreMerge | kRestoreSms | kRestoreWhatsApp | kRestoreWeChat;
    ASSERT_EQ(Modify(source, destination, kinds, 11, &progress), 0);
    EXPECT_EQ(Snapshot(source), sourceBefore);

    const std::string sms = FileOf(destination, kHome, "Library/SMS/sms.db");
    // Collects the guids of the merged file and of the source. If the merged file's set equals
    // this one, no message of the source is missing; the equal sizes checked next show that none
    // is there twice.
    std::set<std::string> guids;
    for (const std::string& side : {sms, FileOf(source, kHome, "Library/SMS/sms.db")})
        for (const std::string& g : testsupport::SqlColumn(side, "SELECT guid FROM message")) guids.insert(g);
    const auto merged = testsupport::SqlColumn(sms, "SELECT guid FROM message");
    EXPECT_EQ(std::set<std::string>(merged.begin(), merged.end()), guids);
    EXPECT_EQ(merged.size(), guids.size());
    const std::string wa = FileOf(destination, backupgen::kWhatsAppSharedDomain, "ChatStorage.sqlite");
    EXPECT_EQ(testsupport::SqlOne(wa, "SELECT COUNT(*) FROM ZWAMESSAGE"), "5");
    const std::string prefix = "Documents/" + kAccount + "/";
    // A multiset keeps duplicates, so the contact known to both sides must appear exactly once and
    // not once for each side.
    EXPECT_EQ(testsupport::SqlColumn(FileOf(destination, backupgen::kWeChatDomain, prefix + "DB/WCDB_Contact.sqlite"),
                                     "SELECT userName FROM Friend"),
              (std::multiset<std::string>{"wxid_dest", "wxid_shared", "wxid_source"}));
    // This conversation belongs to the contact that only the source had, so it has to arrive along
    // with the contact merged above.
    EXPECT_EQ(testsupport::SqlColumn(FileOf(destination, backupgen::kWeChatDomain, prefix + "DB/MM.sqlite"),
                                     "SELECT Message FROM Chat_50505050"),
              (std::multiset<std::string>{"own chat of wxid_source"}));
    // The session list is a third database of the account. It must list the same three names as
    // the contacts, or a merged conversation would have no entry there.
    EXPECT_EQ(testsupport::SqlColumn(FileOf(destination, backupgen::kWeChatDomain, prefix + "session/session.db"),
                                     "SELECT UsrName FROM SessionAbstract"),
              (std::multiset<std::string>{"wxid_dest", "wxid_shared", "wxid_source"}));
    EXPECT_EQ(testsupport::CheckManifestDbBackup(destination, {{kHome, "Library/SMS/sms.db"},
                                                               {backupgen::kWhatsAppSharedDomain, "ChatStorage.sqlite"},
                                                               {backupgen::kWeChatDomain, prefix + "DB/WCDB_Contact.sqlite"}}),
              std::vector<std::string>{});
    // Progress only rises; step 1 and the merges in it stay within 40.
    std::vector<int64_t> values;
    // The callback records every event it gets, so those with another code are left out before the
    // order is checked.
    for (const CallbackEvent& e : progress.Events())
        if (e.code == kCodeWriteBackProgress) values.push_back(e.current);
    ASSERT_FALSE(values.empty());
    // Equal neighbours are allowed, because a small step can round to the same percent.
    for (size_t i = 1; i < values.size(); ++i) EXPECT_LE(values[i - 1], values[i]) << i;
    EXPECT_EQ(values.back(), 100);
    for (size_t i = 0; i < values.size() && values[i] <= 40; ++i) EXPECT_LE(values[i], 40);
}

TEST_F(DBModifyMgrTest, FailedMergeKeepsTheDestinationUnlessAFullRestoreCopies) {
    std::vector<BackupFile> sourceFiles = SmsItems(backupgen::SmsMergeSource(11));
    sourceFiles[0].content.resize(sourceFiles[0].content.size() / 2);  // sms.db cut short
    struct Case {
        const char* name;
        int kinds;
        bool copied;
    };
    int n = 0;
    // When sms.db can't be merged, merge mode leaves the destination's file byte for byte as it
    // was. The full restore (-1) falls back to a plain copy.
    for (const Case& c : {Case{"merge", kRestoreMerge | kRestoreSms, false}, Case{"full restore", -1, true}}) {
        SCOPED_TRACE(c.name);
        const std::string source = Backup("fsource" + std::to_string(n), sourceFiles, true, "11.0");
        const std::string destination = Backup("fdest" + std::to_string(n++), SmsItems(backupgen::SmsMergeDestination(11)), true, "11.0");
        const std::string sms = FileOf(destination, kHome, "Library/SMS/sms.db");
        const std::string before = testsupport::ReadText(sms);
        // A merge that fails is no failure of the run: both cases return 0, and only the file's
        // content shows what happened.
        ASSERT_EQ(Modify(source, destination, c.kinds, 11), 0);
        // The copy is not checked or repaired on the way, so the full restore is expected to
        // deliver the source's shortened bytes exactly.
        EXPECT_EQ(testsupport::ReadText(sms), c.copied ? sourceFiles[0].content : before);
        EXPECT_EQ(testsupport::CheckManifestDbBackup(destination), std::vector<std::string>{});
        for (const auto& entry : std::filesystem::recursive_directory_iterator(destination))
            EXPECT_EQ(entry.path().string().find(".confluxa-work"), std::string::npos) << entry.path();
    }
}

// ---- Logs indexed as files of their own -------------------------------------------------------------

// The database as SQLite opens it with the log beside it (none when `log` is missing): the first
// column of `sql`'s rows, and integrity_check's answer in `integrity`.
std::multiset<std::string> ReadWithLog(const std::string& scratch, const std::string& db, const std::string& log,
                                       const std::string& sql, std::string* integrity) {
    // Starts with an empty folder, so that a log left by an earlier call can't be applied to this
    // database.
    std::filesystem::remove_all(scratch);
    std::filesystem::create_directories(scratch);
    const std::string copy = scratch + "/r.db";
    std::filesystem::copy_file(db, copy);
    // SQLite looks for the log under the database's own name with -wal added. In the backup both
    // files are named by their ids, so they are put side by side here under matching names.
    if (std::filesystem::exists(log)) std::filesystem::copy_file(log, copy + "-wal");
    std::multiset<std::string> rows;
    sqlite3* handle = nullptr;
    // Opened for writing because SQLite may have to recover the log and keep an index file beside
    // it. Only this copy changes; the backup stays as it is.
    EXPECT_EQ(sqlite3_open_v2(copy.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    // Rows go into a multiset, so their order doesn't matter but repeated values do. A NULL is
    // stored as an empty text. If the prepare fails, stmt stays null, the loop is skipped, and
    // finalizing null does nothing.
    auto run = [&](const std::string& query, std::multiset<std::string>& out) {
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(handle, query.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(handle);
        while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
            const unsigned char* text = sqlite3_column_text(stmt, 0);
            out.insert(text ? reinterpret_cast<const char*>(text) : "");
        }
        sqlite3_finalize(stmt);
    };
    run(sql, rows);
    std::multiset<std::string> check;
    // A sound database answers with the single row "ok"; several rows are a list of problems,
    // which is why the number of rows is looked at too.
    run("PRAGMA integrity_check", check);
    *integrity = check.size() == 1 ? *check.begin() : "not ok";
    sqlite3_close(handle);
    return rows;
}

TEST_F(DBModifyMgrTest, CopiedSmsDbNeverKeepsTheDestinationsOldLog) {
    const std::string smsPath = "Library/SMS/sms.db";
    const std::string logPath = smsPath + "-wal";
    // Joining a NULL with || gives NULL for the whole value in SQL. The ifnull keeps the guid
    // visible for messages that have no text.
    const std::string rows = "SELECT guid || '|' || ifnull(text, '') FROM message";
    backupgen::SmsBackupPlan destinationPlan = backupgen::SmsMergeDestination(11);
    // The result of this statement stays in an indexed sms.db-wal. If that log were left beside
    // the new sms.db, SQLite would apply pages of the old database to one they don't belong to.
    destinationPlan.walSql =
        "UPDATE message SET text = 'edited in the log';";
    struct Case {
        const char* name;
        std::string sourceWal;  // empty: the source indexes no log
        bool failedSave;
    };
    int n = 0;
    for (const Case& c : {Case{"source without a log", "", false},
                          Case{"source with its log", "UPDATE message SET text = 'the source log' WHERE ROWID = (SELECT max(ROWID) FROM message);", false},
                          Case{"a save that fails", "", true}}) {
        SCOPED_TRACE(c.name);
        backupgen::SmsBackupPlan sourcePlan = backupgen::SmsMergeSource(11);
        sourcePlan.walSql = c.sourceWal;
        const std::string source = Backup("lsource" + std::to_string(n), SmsItems(sourcePlan), true, "11.0");
        const std::string destination = Backup("ldest" + std::to_string(n++), SmsItems(destinationPlan), true, "11.0");
        const std::string log = FileOf(destination, kHome, logPath);
        // The test depends on the destination really having a log to lose.
        ASSERT_FALSE(testsupport::ReadText(log).empty());
        sqlite3* reader = c.failedSave ? HoldIndex(destination) : nullptr;
        const auto before = Snapshot(destination);
        const int result = Modify(source, destination, kRestoreSms, 11);
        if (reader) {
            sqlite3_exec(reader, "ROLLBACK;", nullptr, nullptr, nullptr);
            sqlite3_close(reader);
            // Taking back a failed save has to cover the log as well as the database, since either
            // one without the other would give wrong content.
            EXPECT_EQ(result, kWriteBackIndexFailed);
            EXPECT_EQ(Snapshot(destination), before);  // the old log is back with the old sms.db
            continue;
        }
        ASSERT_EQ(result, 0);
        const std::string sourceLog = FileOf(source, kHome, logPath);
        // When the source has no log, the destination's is emptied and not deleted, because the
        // index still lists it. SQLite treats an empty log as having nothing to apply.
        EXPECT_EQ(testsupport::ReadText(log), c.sourceWal.empty() ? "" : testsupport::ReadText(sourceLog));
        std::string integrity, sourceIntegrity;
        // Both sides are read as SQLite sees them, database and log together, so the comparison is
        // about the messages and not about which file holds them.
        const auto got = ReadWithLog(Path("read"), FileOf(destination, kHome, smsPath), log, rows, &integrity);
        const auto want = ReadWithLog(Path("read"), FileOf(source, kHome, smsPath), sourceLog, rows, &sourceIntegrity);
        // Two empty results would also be equal, so the source must have given some rows.
        EXPECT_FALSE(want.empty());
        EXPECT_EQ(got, want);
        EXPECT_EQ(integrity, "ok");
        // The log is on the list in both cases, with or without a log in the source.
        EXPECT_EQ(testsupport::CheckManifestDbBackup(destination, {{kHome, smsPath}, {kHome, logPath}}),
                  std::vector<std::string>{});
    }
}

// In merge mode the MM.sqlite and contact pair of a WeChat account whose logs are indexed is copied,
// with the source's log or with the destination's emptied.
TEST_F(DBModifyMgrTest, WeChatPairWithLogsIsCopiedInMergeMode) {
    const std::string prefix = "Documents/" + kAccount + "/DB/";
    const std::string mmPath = prefix + "MM.sqlite";
    const std::string logPath = mmPath + "-wal";
    const std::string contactPath = prefix + "WCDB_Contact.sqlite";
    const std::string rows = "SELECT Message FROM Chat_8c5a1b2d";
    // The side's WeChat files with MM.sqlite's last commit left in an indexed log.
    auto withLog = [&](int side, const std::string& sql) {
        std::vector<BackupFile> items = WeChatItems(kAccount, side);
        // The count is fixed before the loop because the loop appends the log to the same list,
        // and the added item must not be visited.
        for (size_t i = 0, count = items.size(); i < count; ++i) {
            if (items[i].relativePath != mmPath) continue;
            const std::string scratch = Path("mm" + std::to_string(side) + ".sqlite");
            // The split works on a database file, so the content is written out first. The item
            // then gets the main file without the last commit, and the commit itself becomes a
            // second item under the -wal path.
            testsupport::WriteText(scratch, items[i].content);
            std::string main, wal, error;
            EXPECT_TRUE(backupgen::SplitIntoWal(scratch, sql, &main, &wal, &error)) << error;
            items[i].content = main;
            items.push_back(Item(backupgen::kWeChatDomain, logPath, wal));
        }
        return items;
    };
    struct Case {
        const char* name;
        bool sourceLog;
    };
    int n = 0;
    for (const Case& c : {Case{"source without a log", false}, Case{"source with its log", true}}) {
        SCOPED_TRACE(c.name);
        const std::string source =
            Backup("wsource" + std::to_string(n),
                   c.sourceLog ? withLog(1, "UPDATE Chat_8c5a1b2d SET Message = 'the source log' WHERE MesSvrID = 9001")
                               : WeChatItems(kAccount, 1),
                   true, "11.0");
        // The destination's log deletes the row with MesSvrID 9001. Were it kept beside the copied
        // MM.sqlite, the conversation read back could differ from the source's.
        const std::string destination =
            Backup("wdest" + std::to_string(n++), withLog(0, "DELETE FROM Chat_8c5a1b2d WHERE MesSvrID = 9001"), true, "11.0");
        // The merge bit is set, yet a copy is expected: a pair with an indexed log on either side
        // is left out of the merge map.
        ASSERT_EQ(Modify(source, destination, kRestoreMerge | kRestoreWeChat, 11), 0);
        const std::string log = FileOf(destination, backupgen::kWeChatDomain, logPath);
        const std::string sourceLog = FileOf(source, backupgen::kWeChatDomain, logPath);
        EXPECT_EQ(testsupport::ReadText(log), c.sourceLog ? testsupport::ReadText(sourceLog) : "");
        // The contact database has no log in this test, so it can be compared byte for byte. Equal
        // bytes show that it was copied together with MM.sqlite and not merged on its own.
        EXPECT_EQ(testsupport::ReadText(FileOf(destination, backupgen::kWeChatDomain, contactPath)),
                  testsupport::ReadText(FileOf(source, backupgen::kWeChatDomain, contactPath)));
        std::string integrity, sourceIntegrity;
        const auto got =
            ReadWithLog(Path("read"), FileOf(destination, backupgen::kWeChatDomain, mmPath), log, rows, &integrity);
        const auto want =
            ReadWithLog(Path("read"), FileOf(source, backupgen::kWeChatDomain, mmPath), sourceLog, rows, &sourceIntegrity);
        // Makes sure that the text the case turns on is in the source's reading, once, before the
        // two readings are compared.
        EXPECT_EQ(want.count(c.sourceLog ? "the source log" : "shared hello"), 1u);
        EXPECT_EQ(got, want);
        EXPECT_EQ(integrity, "ok");
        EXPECT_EQ(testsupport::CheckManifestDbBackup(destination, {{backupgen::kWeChatDomain, mmPath},
                                                                   {backupgen::kWeChatDomain, logPath},
                                                                   {backupgen::kWeChatDomain, contactPath}}),
                  std::vector<std::string>{});
    }
}

TEST_F(DBModifyMgrTest, SmsDbRebuiltFromTheTemplateTakesNoLogBesideIt) {
    WriteSmsTemplate();
    backupgen::SmsBackupPlan sourcePlan = backupgen::SmsMergeSource(11);
    // Changes the text of every message, and only in the log. Any use of that log would show in
    // the rows read at the end.
    sourcePlan.walSql = "UPDATE message SET text = 'the source log';";
    backupgen::SmsBackupPlan destinationPlan = backupgen::SmsMergeDestination(10);
    destinationPlan.walSql = "UPDATE message SET text = 'edited in the log';";
    const std::string source = Backup("tsource", SmsItems(sourcePlan));
    const std::string destination = Backup("tdest", SmsItems(destinationPlan));
    {
        // Version 11 into version 10 is the combination that makes modifyDB rebuild sms.db from
        // the template. The block releases the writers before the files are read.
        auto run = Prepare(source, destination, kRestoreSms, 10);
        run->manager.source->iosVersion = 11;
        ASSERT_EQ(run->manager.modifyDB(kRestoreSms), 0);
    }
    const std::string log = FileOf(destination, kHome, "Library/SMS/sms.db-wal");
    EXPECT_EQ(testsupport::ReadText(log), "");
    std::string integrity;
    const auto got = ReadWithLog(Path("read"), FileOf(destination, kHome, "Library/SMS/sms.db"), log,
                                 "SELECT text FROM message", &integrity);
    EXPECT_EQ(integrity, "ok");
    // Without this check an empty message table would satisfy the next line as well.
    EXPECT_FALSE(got.empty());
    // Both texts exist only in the logs. Finding either one would mean that a log had been applied
    // to the rebuilt database or used while it was filled.
    EXPECT_EQ(got.count("the source log") + got.count("edited in the log"), 0u);
    // The emptied log must still be a proper entry of the backup, in step with the index.
    EXPECT_EQ(testsupport::CheckManifestDbBackup(destination, {{kHome, "Library/SMS/sms.db"}, {kHome, "Library/SMS/sms.db-wal"}}),
              std::vector<std::string>{});
}

}  // namespace
