// The write-back driver on generated backups: ModifyFiles' result codes with both backups compared
// before and after, the tests of step 1, progress, parents before files, a failed save taken back,
// and SMS written from one iOS 10 backup into another that the restore checker passes.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <set>

#include "backupgen/BackupGen.h"
#include "backupgen/SmsDb.h"
#include "device/Ravelbox.h"
#include "device/TestHost.h"
#include "modifyDB/DBModifyMgr.h"
#include "modifyDB/DbIos10.h"
#include "modifyDB/WriterTestSupport.h"
#include "ravelbox/ISmsManager.h"
#include "ravelbox/RavelboxFactory.h"
#include "support/RestoreCheck.h"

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

class DBModifyMgrTest : public writertest::WriterTest {
protected:
    DBModifyMgrTest() : config_(Path("zm_config.ini"), writertest::kFilterConfig) {}

    std::string Backup(const std::string& name, const std::vector<BackupFile>& files, bool addFolders = true,
                       const std::string& version = "10.3.1") {
        backupgen::BackupPlan plan;
        plan.files = files;
        plan.addFolders = addFolders;
        plan.device.productVersion = version;
        EXPECT_TRUE(backupgen::WriteBackup(Path(name), plan));
        return Path(name);
    }
    static std::string FileOf(const std::string& folder, const std::string& domain, const std::string& path) {
        const std::string id = backupgen::FileId(domain, path);
        return folder + "/" + id.substr(0, 2) + "/" + id;
    }
    // The destination device's ModifyFiles with this source.
    int Modify(const std::string& source, const std::string& destination, int kinds, int sourceMajor = 10,
               CCallBack* callback = nullptr) {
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
        DBModifyMgr manager;
        ~Run() { ReleaseDbIos(&manager); }
    };
    std::unique_ptr<Run> Prepare(const std::string& source, const std::string& destination, int kinds,
                                 int destinationMajor = 10) {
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

    ScopedConfig config_;
};

TEST_F(DBModifyMgrTest, ResultCodesLeaveBothBackupsAsTheyWereUnlessDone) {
    const std::vector<BackupFile> smsSide = {Item(kHome, "Library/SMS/sms.db", "new sms"),
                                             Item(kHome, "Library/SMS/Drafts/d.plist", "draft")};
    struct Case {
        const char* name;
        std::vector<BackupFile> source, destination;
        int sourceMajor;
        std::string config;  // empty: the filters the host ships
        bool junkIndex, readerHoldsIndex;
        int result;
    };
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
        if (!c.config.empty()) config.reset(new ScopedConfig(Path("other.ini"), c.config));
        if (c.junkIndex) testsupport::WriteText(destination + "/Manifest.db", std::string(4096, 'j'));
        sqlite3* reader = nullptr;
        if (c.readerHoldsIndex) {
            // Another program reading the index in its rollback-journal form: the commit cannot take it.
            ASSERT_EQ(sqlite3_open((destination + "/Manifest.db").c_str(), &reader), SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(reader, "PRAGMA journal_mode=DELETE;", nullptr, nullptr, nullptr), SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM Files;", nullptr, nullptr, nullptr), SQLITE_OK);
        }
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
            for (const CallbackEvent& e : events) EXPECT_NE(e.current, 100) << c.name;
            // Only the failed save got as far as copying and indexing: the checks before it refused first.
            EXPECT_EQ(!events.empty() && events.back().current == 99, c.readerHoldsIndex) << c.name;
            continue;
        }
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().current, 100);
        EXPECT_EQ(testsupport::ReadText(FileOf(destination, kHome, "Library/SMS/sms.db")), "new sms");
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
    std::vector<BackupFile> sourceFiles = {Item(kHome, "Library/SMS/sms.db", "new sms"),
                                           Item(kHome, "Library/SMS/empty.db", ""),
                                           Item(kHome, ignoredPath, "ignored"),
                                           Item(kHome, abPath, "new address book"),
                                           Item(kHome, handwriting, "strokes"),
                                           Item(kHome, blockedPath, "blocked"),
                                           Item("AppDomain-unknown.app", "Library/SMS/x.db", "unknown domain")};
    const std::string ignoreConfig = writertest::kFilterConfig + "[ignore_file]\nfile5=" +
                                     backupgen::FileId(kHome, ignoredPath) + "\n";
    ScopedConfig config(Path("ignore.ini"), ignoreConfig);
    struct Case { const char* name; int kinds; int destinationMajor; bool addressBookReplaced, handwritingCopied; };
    int n = 0;
    for (const Case& c : {Case{"contacts and sms into 10", kRestoreSms | kRestoreContact, 10, false, true},
                          Case{"full into 10", -1, 10, true, true},
                          Case{"contacts and sms into 9", kRestoreSms | kRestoreContact, 9, false, false}}) {
        const std::string source = Backup("source" + std::to_string(n), sourceFiles);
        const std::string destination =
            Backup("dest" + std::to_string(n++), {Item(kHome, "Library/SMS/sms.db", "old sms"), Item(kHome, abPath, "old book")});
        const std::string blockedId = backupgen::FileId(kHome, blockedPath);
        testsupport::WriteText(destination + "/" + blockedId.substr(0, 2), "a file, not a folder");
        {
            auto run = Prepare(source, destination, kRestoreSms | kRestoreContact, c.destinationMajor);
            EXPECT_EQ(run->manager.modifyDB(c.kinds), 0) << c.name;
        }
        const std::vector<writertest::Row> rows = ReadRows(destination + "/Manifest.db");
        auto indexed = [&](const std::string& path) { return FindRow(rows, backupgen::FileId(kHome, path)) != nullptr; };
        EXPECT_EQ(testsupport::ReadText(FileOf(destination, kHome, "Library/SMS/sms.db")), "new sms") << c.name;
        EXPECT_EQ(testsupport::ReadText(FileOf(destination, kHome, abPath)),
                  c.addressBookReplaced ? "new address book" : "old book")
            << c.name;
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
    EXPECT_EQ(run->manager.total, 12);
    std::vector<int64_t> percents;
    for (const CallbackEvent& e : callback.Events()) {
        EXPECT_EQ(e.code, kCodeWriteBackProgress);
        EXPECT_EQ(e.total, 0);
        percents.push_back(e.current);
    }
    EXPECT_EQ(percents, (std::vector<int64_t>{0, 3, 6, 10, 13, 16, 20, 23, 26, 30, 33,  // copies: done / 12 x 40
                                              43, 46, 49, 52, 55, 58, 61, 64, 67, 70,  // new records
                                              100}));
    // Caps and replaced records, straight from the table.
    EXPECT_EQ(ProgressPercent(kPhaseCopy, 12, 20), 40);
    EXPECT_EQ(ProgressPercent(kPhaseUpdate, 3, 1), 80);
    EXPECT_EQ(ProgressPercent(kPhaseUpdate, 3, 3), 99);
    EXPECT_EQ(ProgressPercent(kPhaseCopy, 0, 0), 0);
}

TEST_F(DBModifyMgrTest, ParentFoldersComeBeforeTheirFile) {
    std::vector<std::string> paths;
    SplitParentPaths(paths, "Documents/a/b.db");
    EXPECT_EQ(paths, (std::vector<std::string>{"Documents", "Documents/a"}));
    paths.clear();
    SplitParentPaths(paths, "top.db");
    SplitParentPaths(paths, "");
    EXPECT_TRUE(paths.empty());

    ScopedConfig config(Path("app.ini"), "[backup_weChat]\ndomain=com.example\n");
    const std::string app = "AppDomain-com.example.app";
    const std::string source = Backup("source", {Item(app, "Documents/a/b.db", "b")});
    const std::string destination = Backup("dest", {Item(app, "Library/Preferences/p.plist", "p")});
    ASSERT_EQ(Modify(source, destination, kRestoreWeChat), 0);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2((destination + "/Manifest.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "select relativePath, flags from Files where domain = ? order by rowid", -1, &stmt,
                                 nullptr),
              SQLITE_OK);
    sqlite3_bind_text(stmt, 1, app.c_str(), -1, SQLITE_STATIC);
    std::vector<std::pair<std::string, int>> order;
    while (sqlite3_step(stmt) == SQLITE_ROW)
        order.push_back({reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), sqlite3_column_int(stmt, 1)});
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    const std::vector<std::pair<std::string, int>> added(order.end() - 3, order.end());
    EXPECT_EQ(added, (std::vector<std::pair<std::string, int>>{{"Documents", 2}, {"Documents/a", 2}, {"Documents/a/b.db", 1}}));
    EXPECT_EQ(testsupport::CheckManifestDbBackup(destination, {{app, "Documents/a/b.db"}}), std::vector<std::string>{});
}

TEST_F(DBModifyMgrTest, SmsFromOneIos10BackupLoadsFromTheOther) {
    const std::string source = Path("source");
    std::string error;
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
    ASSERT_EQ(device->GetSmsManager(&sms, nullptr), 0);
    ASSERT_NE(sms, nullptr);
    sms->LoadSms(nullptr);
    EXPECT_GT(sms->GetCount(), 0);
    sms->Release();
    device->Release(&host);
}

}  // namespace
