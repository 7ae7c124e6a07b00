// The Manifest.mbdb writer on generated backups: the local hash cache and what it refuses, write-back
// in the three directions with an iOS 9 side through the checkers (kinds, protection classes and the
// three times kept both ways), inserts of each source kind, a save that cannot be made, and an old log
// emptied beside a copied database.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>

#include "backupgen/BackupGen.h"
#include "backupgen/Mbdb.h"
#include "device/TestHost.h"
#include "modifyDB/DBModifyMgr.h"
#include "modifyDB/DbIos9.h"
#include "modifyDB/WriterTestSupport.h"
#include "ravelbox/IDevice.h"
#include "ravelbox/RavelboxFactory.h"
#include "support/RestoreCheck.h"

using backupgen::BackupFile;
using testsupport::Snapshot;
using testsupport::TestHost;
using writertest::Archive;
using writertest::FindRow;
using writertest::Item;
using writertest::ScopedConfig;

namespace {

const std::string kHome = "HomeDomain";

// Two ways into the code share this fixture: Modify runs a whole write-back through the device
// object, while Writer opens a DB_IOS_9 alone on a backup folder. Both work on backups generated
// under the test's own Path folder, so a test can compare the files before and after.
class DbIos9Test : public writertest::WriterTest {
protected:
    DbIos9Test() : config_(Path("zm_config.ini"), writertest::kFilterConfig) {}

    // The major version picks both the index format and the product version: 10 and up gives a
    // Manifest.db backup marked 10.3.1, anything lower a Manifest.mbdb backup marked 9.3.5. A
    // failed write is recorded by EXPECT_TRUE, but the path is still returned and the test runs
    // on.
    std::string Backup(const std::string& name, const std::vector<BackupFile>& files, int major) {
        backupgen::BackupPlan plan;
        plan.files = files;
        plan.device.productVersion = major >= 10 ? "10.3.1" : "9.3.5";
        EXPECT_TRUE(major >= 10 ? backupgen::WriteBackup(Path(name), plan) : backupgen::WriteMbdbBackup(Path(name), plan));
        return Path(name);
    }
    // The device is created for the destination host, and the source is passed to ModifyFiles as
    // the second host. The return value is the write-back code: 0 for success, or a kWriteBack...
    // failure that the tests compare by name.
    int Modify(const std::string& source, int sourceMajor, const std::string& destination, int destinationMajor,
               int sourceKind = 0, const std::string& cache = std::string()) {
        TestHost host;
        host.backupPath = Wide(destination);
        host.iosMajor = destinationMajor;
        TestHost from;
        from.backupPath = Wide(source);
        from.iosMajor = sourceMajor;
        from.backupKind = sourceKind;
        from.localCachePath = Wide(cache);
        IDevice* device = CRavelboxFactory::GetInstance(&host, false);
        const int result = device->ModifyFiles(&from, kRestoreSms, nullptr);
        device->Release(&host);
        return result;
    }
    // Mode and restore kinds are set before initDB opens the folder's index. The version is fixed
    // at 9, so the folder must hold a Manifest.mbdb backup. A failure in either call marks the
    // test as failed but still hands the writer back.
    std::unique_ptr<DB_IOS_9> Writer(int mode, bool full, const std::string& folder) {
        std::unique_ptr<DB_IOS_9> w(new DB_IOS_9);
        w->setMode(mode, full, 9);
        EXPECT_TRUE(w->setRestoreKinds(kRestoreSms));
        EXPECT_TRUE(w->initDB(Wide(folder)));
        return w;
    }
    // A record without a domain never matches, and one without a path counts as having the empty
    // path, so neither null reaches a string comparison. The first match wins, and the pointer
    // belongs to the set: it must not be used after the set is freed.
    static const MbdbCRecord* Find(const MbdbCSet* set, const std::string& domain, const std::string& path) {
        for (const MbdbCRecord* r : set->records)
            if (r->domain && domain == r->domain && path == (r->path ? r->path : "")) return r;
        return nullptr;
    }

    ScopedConfig config_;
};

// The three times are kept 1000 seconds apart so that a writer swapping two of them is caught. A
// base of 1450000000 gives a birth of 1449999000 and a status change of 1450001000.
BackupFile Timed(const std::string& path, const std::string& content, int flags, uint32_t protectionClass,
                 int64_t base) {
    BackupFile f = Item(kHome, path, content, flags);
    f.protectionClass = protectionClass;
    f.time = base;
    f.birth = base - 1000;
    f.statusChange = base + 1000;
    return f;
}

TEST_F(DbIos9Test, TheHashCacheIsWholeOrRefused) {
    const std::vector<BackupFile> files = {Item(kHome, "Library/SMS/sms.db", "sms"),
                                           Item(kHome, "Library/SMS/Drafts/d.plist", "draft")};
    const std::string source = Backup("source", files, 9);
    const std::string destination = Backup("dest", {Item(kHome, "Library/Preferences/p.plist", "p")}, 10);
    const std::vector<backupgen::HashCacheEntry> entries = backupgen::HashCacheOf(files);
    // The repeated entry is serialized like the others and the count agrees with it, so the
    // duplicate id is the one thing left to refuse.
    std::vector<backupgen::HashCacheEntry> repeated = entries;
    repeated.push_back(entries[0]);
    std::string pastEnd = backupgen::HashCacheBytes(entries);
    // Counting back over the last entry's three strings and two more bytes lands on the low byte
    // of its path length. The path "Library/SMS/Drafts/d.plist" has 26 characters, and 0x7f makes
    // the entry claim 127.
    pastEnd[pastEnd.size() - entries[1].relativePath.size() - entries[1].domain.size() - entries[1].fileId.size() - 2] =
        '\x7f';  // the last entry's path length low byte: far past the end
    std::string wrongMagic = backupgen::HashCacheBytes(entries);
    wrongMagic[0] = '\xEF';
    // The whole flag is the expected answer of loadLocalCache, and it also decides how many
    // records must be selected afterwards.
    struct Case { const char* name; std::string bytes; bool whole; };
    const Case cases[] = {
        {"whole", backupgen::HashCacheBytes(entries), true},
        {"wrong magic", wrongMagic, false},
        {"short header", backupgen::HashCacheBytes(entries).substr(0, 6), false},
        {"a repeated id, counted 3", backupgen::HashCacheBytes(repeated), false},
        {"count larger than the entries", backupgen::HashCacheBytes(entries, 5), false},
        {"a length past the end", pastEnd, false},
        {"empty file", "", false},
    };
    // Both backups are recorded once, ahead of the loop. The destination is compared after each
    // refused run and the source after the last one, so a refusal that changes either side shows
    // up.
    const auto sourceBefore = Snapshot(source);
    const auto destinationBefore = Snapshot(destination);
    for (const Case& c : cases) {
        const std::string cache = Path("cache.bin");
        testsupport::WriteText(cache, c.bytes);
        // The writer is used here without initDB, so this part judges the parsing of the cache
        // apart from the backup.
        DB_IOS_9 w;
        w.setMode(kModeSource, false, 9);
        EXPECT_EQ(w.loadLocalCache(Wide(cache)), c.whole) << c.name;
        // A refusal must leave nothing selected, even when the reading got some way. In the case
        // with a length past the end, the first entry is still good, yet the expected size is 0
        // and not 1.
        EXPECT_EQ(w.getSelectedRecords()->size(), c.whole ? entries.size() : 0u) << c.name;
        if (!c.whole) {
            // The same bad bytes then go through the whole device path, which must stop with the
            // hash cache code. The good cache is left out here because a successful run would
            // change the destination that the later cases are compared with.
            EXPECT_EQ(Modify(source, 9, destination, 10, kRestoreSms, cache), kWriteBackHashCacheFailed) << c.name;
            EXPECT_EQ(Snapshot(destination), destinationBefore) << c.name;
        }
    }
    EXPECT_EQ(Snapshot(source), sourceBefore);
    // A full or iTunes source selects by filter and reads no cache at all.
    DB_IOS_9 full;
    full.setMode(kModeSource, true, 9);
    EXPECT_TRUE(full.loadLocalCache(L""));
    DB_IOS_9 other;
    // With the full flag off the cache is required, so a missing file is a refusal, where the full
    // writer above accepts even an empty path.
    other.setMode(kModeSource, false, 9);
    EXPECT_FALSE(other.loadLocalCache(Wide(Path("no-such-cache"))));

    // The whole cache selects the files it names, and they are written back.
    backupgen::WriteHashCache(Path("cache.bin"), entries);
    // The destination from the refused runs can be used again because each of them was shown to
    // leave it unchanged.
    ASSERT_EQ(Modify(source, 9, destination, 10, kRestoreSms, Path("cache.bin")), 0);
    EXPECT_EQ(testsupport::CheckManifestDbBackup(destination, {{kHome, "Library/SMS/sms.db"}}), std::vector<std::string>{});
}

TEST_F(DbIos9Test, WriteBackInEveryDirectionKeepsKindsClassesAndTimes) {
    const int64_t base = 1450000000;
    // The two files differ in protection class (2 and 3) and in base time (50 seconds apart), so
    // values taken from the wrong file do not pass.
    const std::vector<BackupFile> files = {Timed("Library/SMS/sms.db", "sms content", backupgen::kFlagFile, 2, base),
                                           Timed("Library/SMS/Attachments/a.jpg", "jpeg", backupgen::kFlagFile, 3,
                                                 base + 50)};
    const std::vector<BackupFile> destinationFiles = {Item(kHome, "Library/Preferences/p.plist", "p")};
    struct Case { int from, to; };
    // The label becomes part of both folder names, which gives each direction a fresh source and
    // destination. The pair 10 to 10 is absent because it has no iOS 9 side.
    for (const Case& c : {Case{9, 10}, Case{10, 9}, Case{9, 9}}) {
        const std::string label = std::to_string(c.from) + " -> " + std::to_string(c.to);
        const std::string source = Backup("source" + label, files, c.from);
        const std::string destination = Backup("dest" + label, destinationFiles, c.to);
        // The old index has to be read before Modify rewrites it, since the checker for the iOS 9
        // destinations compares the new index with these bytes.
        const std::string before = c.to == 9 ? testsupport::ReadText(destination + "/Manifest.mbdb") : std::string();
        ASSERT_EQ(Modify(source, c.from, destination, c.to), 0) << label;
        // The folders are expected as entries of their own although the source list names just the
        // two files. The Manifest.db check takes the files at positions 1 and 3, and the
        // attachments folder is looked up separately below.
        const std::vector<testsupport::DomainPath> restored = {{kHome, "Library/SMS"},
                                                               {kHome, "Library/SMS/sms.db"},
                                                               {kHome, "Library/SMS/Attachments"},
                                                               {kHome, "Library/SMS/Attachments/a.jpg"}};
        if (c.to == 10) {
            EXPECT_EQ(testsupport::CheckManifestDbBackup(destination, {restored[1], restored[3]}),
                      std::vector<std::string>{})
                << label;
            const auto rows = writertest::ReadRows(destination + "/Manifest.db");
            // The class, times and size are read out of the archived blob of the row, while the
            // kind is a column of its own. Each row is found by the file id computed from domain
            // and path.
            for (const BackupFile& f : files) {
                const writertest::Row* row = FindRow(rows, backupgen::FileId(kHome, f.relativePath));
                ASSERT_NE(row, nullptr) << label;
                Archive a(row->blob);
                EXPECT_EQ(row->flags, backupgen::kFlagFile) << label;
                EXPECT_EQ(a.Field("ProtectionClass"), f.protectionClass) << label;
                EXPECT_EQ(a.Field("LastModified"), static_cast<uint64_t>(f.time)) << label;
                EXPECT_EQ(a.Field("Birth"), static_cast<uint64_t>(f.birth)) << label;
                EXPECT_EQ(a.Field("LastStatusChange"), static_cast<uint64_t>(f.statusChange)) << label;
                EXPECT_EQ(a.Field("Size"), f.content.size()) << label;
            }
            const writertest::Row* folder = FindRow(rows, backupgen::FileId(kHome, "Library/SMS/Attachments"));
            ASSERT_NE(folder, nullptr) << label;
            EXPECT_EQ(folder->flags, backupgen::kFlagDirectory) << label;
            continue;
        }
        EXPECT_EQ(testsupport::CheckManifestMbdbBackup(destination, before, restored), std::vector<std::string>{})
            << label;
        const std::string bytes = testsupport::ReadText(destination + "/Manifest.mbdb");
        // The set is released through mbdb_free by the deleter. It is declared after the byte
        // string, so it is destroyed first and the parsed bytes outlive it.
        std::unique_ptr<MbdbCSet, void (*)(MbdbCSet*)> set(
            mbdb_parse(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()), mbdb_free);
        ASSERT_NE(set, nullptr) << label;
        for (const BackupFile& f : files) {
            const MbdbCRecord* r = Find(set.get(), kHome, f.relativePath);
            ASSERT_NE(r, nullptr) << label;
            // The top four bits of a Unix mode hold the file type: 0x8000 is a regular file and
            // 0x4000, checked for the folder further down, is a directory. The permission bits are
            // masked off and not compared.
            EXPECT_EQ(r->mode & 0xF000, 0x8000) << label;
            EXPECT_EQ(r->protectionClass, f.protectionClass) << label;
            EXPECT_EQ(r->modifyTime, static_cast<uint32_t>(f.time)) << label;
            // The birth time is kept in the record's access time field. For a.jpg the three values
            // are 1450000050 modified, 1449999050 birth and 1450001050 changed, all of which fit
            // the 32-bit fields.
            EXPECT_EQ(r->accessTime, static_cast<uint32_t>(f.birth)) << label;
            EXPECT_EQ(r->changeTime, static_cast<uint32_t>(f.statusChange)) << label;
            EXPECT_GT(r->inodeLow, 30000000u) << label;
        }
        const MbdbCRecord* folder = Find(set.get(), kHome, "Library/SMS/Attachments");
        ASSERT_NE(folder, nullptr) << label;
        EXPECT_EQ(folder->mode & 0xF000, 0x4000) << label;
        // The index keeps its name and nothing is left beside it.
        for (const auto& entry : std::filesystem::directory_iterator(destination)) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(name.find(".bak") == std::string::npos && name.find(".ravelbox-") == std::string::npos) << name;
        }
        EXPECT_TRUE(std::filesystem::exists(destination + "/Manifest.mbdb")) << label;
    }
}

TEST_F(DbIos9Test, InsertsAndUpdatesChangeOnlyWhatTheyMust) {
    const std::string destination = Backup("dest", {Item(kHome, "Library/SMS/sms.db", "same"),
                                                    Item(kHome, "Library/Preferences/p.plist", "p")},
                                           9);
    const std::string before = testsupport::ReadText(destination + "/Manifest.mbdb");
    {
        // A replaced file with the same content and size: nothing to save, the index stays as it was.
        auto w = Writer(kModeDestination, false, destination);
        DbIosRecord replaced;
        replaced.domain = kHome;
        replaced.relativePath = "Library/SMS/sms.db";
        // False here means that no change was needed, not that something failed: the stored file
        // still matches its record. The modified flag therefore stays off, and saveDB must still
        // report success while leaving the index bytes alone.
        EXPECT_FALSE(w->updateMovedHash(&replaced));
        EXPECT_FALSE(w->modified);
        EXPECT_TRUE(w->saveDB());
    }
    EXPECT_EQ(testsupport::ReadText(destination + "/Manifest.mbdb"), before);

    auto w = Writer(kModeDestination, false, destination);
    // The templates have to be ready before the iCloud folder is inserted, as its record takes its
    // mode from templeteDir. The ASSERT also protects the later read through that pointer.
    ASSERT_TRUE(w->initTemplete({kHome}));
    // A Manifest.db entry with "InodeNumber" 7 and protection class 5.
    BackupFile entry = Item(kHome, "Library/SMS/n.db", "new");
    entry.protectionClass = 5;
    std::filesystem::create_directories(destination);
    // The content is stored straight in the backup folder under its file id, the flat layout used
    // by the iOS 9 destinations in these tests, so that the new index entry has a file behind it.
    testsupport::WriteText(destination + "/" + backupgen::FileId(kHome, entry.relativePath), entry.content);
    const std::string blob = backupgen::MBFileArchive(entry, 7);
    // The iosVersion field tells insertDBRecord which kind of source it is given: 10 brings an
    // archived blob to be converted, and 0 an iCloud item without one.
    DbIosRecordData fromManifestDb;
    fromManifestDb.iosVersion = 10;
    fromManifestDb.domain = kHome;
    fromManifestDb.relativePath = entry.relativePath;
    fromManifestDb.fileID = backupgen::FileId(kHome, entry.relativePath);
    fromManifestDb.flags = backupgen::kFlagFile;
    fromManifestDb.fileBlob = new unsigned char[blob.size()];
    std::memcpy(fromManifestDb.fileBlob, blob.data(), blob.size());
    // The archive is binary and may contain zero bytes, so its length must be set together with
    // the buffer.
    fromManifestDb.fileBlobLength = static_cast<int32_t>(blob.size());
    EXPECT_TRUE(w->insertDBRecord(&fromManifestDb));
    // A folder that came over by iCloud takes the folder template.
    DbIosRecordData fromICloud;
    fromICloud.iosVersion = 0;
    fromICloud.isDirectory = true;
    fromICloud.domain = kHome;
    fromICloud.relativePath = "Library/Cloud";
    EXPECT_TRUE(w->insertDBRecord(&fromICloud));
    // A version that the writer does not know is refused, and the refusal must not spoil the two
    // inserts before it: the save below still has to succeed and hold both.
    DbIosRecordData unknown;
    unknown.iosVersion = 11;
    EXPECT_FALSE(w->insertDBRecord(&unknown));
    const uint16_t folderMode = w->templeteDir->mode;
    ASSERT_TRUE(w->saveDB());

    const std::string bytes = testsupport::ReadText(destination + "/Manifest.mbdb");
    std::unique_ptr<MbdbCSet, void (*)(MbdbCSet*)> set(
        mbdb_parse(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()), mbdb_free);
    ASSERT_NE(set, nullptr);
    const MbdbCRecord* made = Find(set.get(), kHome, entry.relativePath);
    ASSERT_NE(made, nullptr);
    // An inode number from Manifest.db is moved up by 30000000, so 7 becomes 30000007. The iCloud
    // folder brings no number of its own, hence the looser check that it lies above 30000000.
    EXPECT_EQ(made->inodeLow, 30000007u);
    EXPECT_EQ(made->protectionClass, 5u);
    EXPECT_EQ(made->size, entry.content.size());
    const MbdbCRecord* cloud = Find(set.get(), kHome, "Library/Cloud");
    ASSERT_NE(cloud, nullptr);
    EXPECT_EQ(cloud->mode, folderMode);
    EXPECT_GT(cloud->inodeLow, 30000000u);
    // The bytes read at the start still serve as the old index, because the first writer was shown
    // to leave it unchanged. The two inserts are named as the expected differences.
    EXPECT_EQ(testsupport::CheckManifestMbdbBackup(destination, before, {{kHome, entry.relativePath}, {kHome, "Library/Cloud"}}),
              std::vector<std::string>{});
}

TEST_F(DbIos9Test, ASaveThatCannotBeMadeLeavesTheOldIndex) {
    const std::string source = Backup("source", {Item(kHome, "Library/SMS/sms.db", "new sms")}, 10);
    const std::string destination = Backup("dest", {Item(kHome, "Library/SMS/sms.db", "old sms")}, 9);
    // The index under another letter case: kept as it is.
    std::filesystem::rename(destination + "/Manifest.mbdb", destination + "/manifest.MBDB");
    // The temporary file's place is taken (a read-only folder would do, but not for root).
    std::filesystem::create_directories(destination + "/manifest.MBDB.ravelbox-new/x");
    // The snapshot is taken after the rename and the blocking folder, so it includes both.
    // Matching it after the failure also means that sms.db still holds "old sms": a failed index
    // save may not leave new content behind.
    const auto before = Snapshot(destination);
    EXPECT_EQ(Modify(source, 10, destination, 9), kWriteBackIndexFailed);
    EXPECT_EQ(Snapshot(destination), before);

    // With the obstacle gone the same call must succeed, which shows that the failed attempt left
    // the backup fit for another try.
    std::filesystem::remove_all(destination + "/manifest.MBDB.ravelbox-new");
    ASSERT_EQ(Modify(source, 10, destination, 9), 0);
    std::vector<std::string> names;
    // The names are taken from the directory listing because an existence test would accept either
    // spelling on a file system that ignores letter case.
    for (const auto& entry : std::filesystem::directory_iterator(destination))
        if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "manifest.MBDB"), names.end());
    for (const std::string& name : names) EXPECT_EQ(name.find("ravelbox-"), std::string::npos) << name;
    EXPECT_EQ(testsupport::CheckManifestMbdbBackup(destination, std::string(), {{kHome, "Library/SMS/sms.db"}}),
              std::vector<std::string>{});

    // An index that reads only part-way is never opened, so never saved over.
    const std::string cut = Backup("cut", {Item(kHome, "Library/SMS/sms.db", "old"), Item(kHome, "Library/a.txt", "a")}, 9);
    const std::string whole = testsupport::ReadText(cut + "/Manifest.mbdb");
    // Dropping the last five bytes cuts into the final record, so the start of the index still
    // reads well. The write-back must give the index failure code and leave the folder as it was,
    // without saving the part it could read.
    testsupport::WriteText(cut + "/Manifest.mbdb", whole.substr(0, whole.size() - 5));
    const auto cutBefore = Snapshot(cut);
    EXPECT_EQ(Modify(source, 10, cut, 9), kWriteBackIndexFailed);
    EXPECT_EQ(Snapshot(cut), cutBefore);
}

TEST_F(DbIos9Test, AnOldLogBesideACopiedDatabaseIsEmptiedAndIndexedSo) {
    const std::string source = Backup("source", {Item(kHome, "Library/SMS/sms.db", "new sms")}, 10);
    // The destination has a write-ahead log and the source has none, so nothing in the source
    // would overwrite it. SQLite keeps recent changes in that file, and a log left from the old
    // database does not belong with the copied one.
    const std::string destination = Backup(
        "dest", {Item(kHome, "Library/SMS/sms.db", "old sms"), Item(kHome, "Library/SMS/sms.db-wal", "old log")}, 9);
    const std::string before = testsupport::ReadText(destination + "/Manifest.mbdb");
    ASSERT_EQ(Modify(source, 10, destination, 9), 0);
    EXPECT_EQ(testsupport::ReadText(destination + "/" + backupgen::FileId(kHome, "Library/SMS/sms.db")), "new sms");
    EXPECT_EQ(testsupport::ReadText(destination + "/" + backupgen::FileId(kHome, "Library/SMS/sms.db-wal")), "");
    // The log is listed beside the database because its index record has to change too: it must
    // describe the file that is now empty, not the seven bytes of "old log".
    EXPECT_EQ(testsupport::CheckManifestMbdbBackup(destination, before,
                                                   {{kHome, "Library/SMS/sms.db"}, {kHome, "Library/SMS/sms.db-wal"}}),
              std::vector<std::string>{});
}

}  // namespace
