// The Manifest.db writer on generated backups: which entries a source selects, the blobs of replaced
// and new entries as libplist and the device's index read them back, WhatsApp's two layouts, and a
// destination that changes nothing until it is saved, in either journal mode.
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>

#include "Common/Digest.h"
#include "backupgen/BackupGen.h"
#include "backupgen/WriteBack.h"
#include "device/MbdbParser.h"
#include "mbdb/MbdbCodec.h"
#include "modifyDB/DbIos10.h"
#include "modifyDB/WriterTestSupport.h"

using backupgen::BackupFile;
using writertest::Archive;
using writertest::FindRow;
using writertest::Item;
using writertest::ReadRows;
using writertest::Row;
using writertest::ScopedConfig;

namespace {

// Returns the raw 20 digest bytes, not hex, because the tests compare them with the data object
// stored in an entry's archive.
std::string Sha1(const std::string& bytes) {
    unsigned char d[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
    return std::string(reinterpret_cast<char*>(d), sizeof d);
}

// Shared ground for the tests: the filter config is in place before a test body runs, and the
// helpers build a backup, open a writer on it and find files inside it. The base class comes
// first, so Path() can already be used in the initializer list.
class DbIos10Test : public writertest::WriterTest {
protected:
    DbIos10Test() : config_(Path("zm_config.ini"), writertest::kFilterConfig) {}

    // A backup folder with these items (and their folder rows).
    std::string Backup(const std::string& name, const std::vector<BackupFile>& files, bool addFolders = true) {
        // The checks here and in Writer() are EXPECT, since ASSERT needs a function that returns
        // void. A failed setup is therefore reported and the test runs on.
        backupgen::BackupPlan plan;
        plan.files = files;
        plan.addFolders = addFolders;
        EXPECT_TRUE(backupgen::WriteBackup(Path(name), plan));
        return Path(name);
    }
    // Sets mode and restore kinds before initDB opens the folder, so the selection is made with
    // both known. For a source, full = true selects by the configured filter and full = false by
    // the files found on disk. The caller owns the writer, and letting go of it without saveDB()
    // drops what it changed in a destination.
    std::unique_ptr<DB_IOS_10> Writer(int mode, bool full, const std::string& folder, int kinds = kRestoreSms) {
        std::unique_ptr<DB_IOS_10> w(new DB_IOS_10);
        w->setMode(mode, full, 10);
        EXPECT_TRUE(w->setRestoreKinds(kinds));
        EXPECT_TRUE(w->initDB(Wide(folder)));
        return w;
    }
    // The first two digits of an id name the subfolder: an id that begins with ab12 lies at
    // folder/ab/ab12... The path is built without looking at the disk, so it also serves for files
    // that are still to be written or should be gone.
    static std::string FileOf(const std::string& folder, const std::string& domain, const std::string& path) {
        const std::string id = backupgen::FileId(domain, path);
        return folder + "/" + id.substr(0, 2) + "/" + id;
    }
    // Copies domain and path out of the records and sorts them, so a comparison doesn't depend on
    // the order in which the writer selected them. The records themselves are left to the writer.
    static std::vector<std::pair<std::string, std::string>> Selected(DB_IOS& w) {
        std::vector<std::pair<std::string, std::string>> out;
        for (DbIosRecord* r : *w.getSelectedRecords()) out.push_back({r->domain, r->relativePath});
        std::sort(out.begin(), out.end());
        return out;
    }

    // A member rather than a local of the constructor, so it lasts as long as the test. A test
    // that needs other settings puts its own ScopedConfig in place before it opens a writer.
    ScopedConfig config_;
};

// One entry that the filter selects (sms.db), one that it doesn't (notes.sqlite), and the
// irregular index rows that a writer has to get past.
std::vector<BackupFile> SourceItems() {
    std::vector<BackupFile> files = {Item("HomeDomain", "Library/SMS/sms.db", "sms"),
                                     Item("HomeDomain", "Library/Notes/notes.sqlite", "notes")};
    for (const BackupFile& f : backupgen::OddIndexRows()) files.push_back(f);
    return files;
}

}  // namespace

// With full = true the filter decides, so folder rows are selected along with files. The notes
// entry shows that a row outside the filter stays out even though its file exists.
TEST_F(DbIos10Test, FullSourceSelectsByFilterAndReadsNothingIntoTheBackup) {
    std::vector<BackupFile> files = SourceItems();
    for (const BackupFile& f : backupgen::WhatsAppGroupLayout()) files.push_back(f);
    const std::string source = Backup("source", files);
    const auto before = writertest::FolderBytes(source);
    {
        // The writer lives in its own block, so it is closed before the folder is compared with
        // the first snapshot. Anything left behind by opening or closing the source would show up
        // there.
        auto w = Writer(kModeSource, true, source, kRestoreSms | kRestoreWhatsApp);
        const auto selected = Selected(*w);
        const std::pair<std::string, std::string> sms{"HomeDomain", "Library/SMS/sms.db"};
        EXPECT_NE(std::find(selected.begin(), selected.end(), sms), selected.end());
        // The folder row has no file of its own on disk, yet a full source must deliver it so that
        // the folder can be created in the destination.
        EXPECT_NE(std::find(selected.begin(), selected.end(), std::make_pair(std::string("HomeDomain"), std::string("Library/SMS"))),
                  selected.end());
        size_t whatsapp = 0;
        for (const auto& s : selected) {
            EXPECT_NE(s.second, "Library/Notes/notes.sqlite");
            EXPECT_FALSE(s.first.empty());
            // Adds 1 for each selected row whose domain matches, as the comparison yields a bool.
            whatsapp += s.first == backupgen::kWhatsAppSharedDomain;
        }
        EXPECT_EQ(whatsapp, 10u);  // every row of the domain: six folders and four files
        EXPECT_EQ(w->domainRecords.count(""), 0u);  // the row with an empty domain is left out
        // The index by id and the lists by domain must describe the same records. The sum fails if
        // a third domain got into the index, or if a record is in one of the two and not in the
        // other.
        EXPECT_EQ(w->fileIdIndex.size(), w->domainRecords.at("HomeDomain").size() +
                                             w->domainRecords.at(backupgen::kWhatsAppSharedDomain).size());
    }
    EXPECT_EQ(writertest::FolderBytes(source), before);
}

// With full = false the files on disk drive the selection: a file needs a valid id as its name, a
// row in the index and no entry in the ignore list. Each item prepared below breaks one of these
// conditions, and sms.db alone is expected to remain.
TEST_F(DbIos10Test, OtherSourcesSelectTheFilesPresentKnownAndNotIgnored) {
    const std::string source = Backup("source", SourceItems());
    const std::string notesId = backupgen::FileId("HomeDomain", "Library/Notes/notes.sqlite");
    // An ignore entry counts only as a whole id. file7 holds the sms.db id cut to 39 of its 40
    // digits and must not hide that file, while file99 holds the full notes id and must. The gap
    // between 7 and 99 shows that the keys needn't be numbered in sequence.
    ScopedConfig ignore(Path("ignore.ini"), "[backup_SMS]\nrelativePath=Library/SMS\n[ignore_file]\nfile7=" +
                                                backupgen::FileId("HomeDomain", "Library/SMS/sms.db").substr(0, 39) +
                                                "\nfile99=" + notesId + "\n");
    // A well-formed id in its proper subfolder, but without a row in Manifest.db, so there is no
    // domain or path to select it by.
    const std::string stray = backupgen::FileId("HomeDomain", "Library/never/indexed");
    std::filesystem::create_directories(source + "/" + stray.substr(0, 2));
    testsupport::WriteText(source + "/" + stray.substr(0, 2) + "/" + stray, "stray");
    // The name has the right length of 40 characters, but G is no hex digit.
    testsupport::WriteText(source + "/" + std::string(40, 'G'), "not hex");
    // The opposite of the stray file: the row stays in the index while its file is gone.
    std::filesystem::remove(FileOf(source, "HomeDomain", "Library/Unlisted/alone.txt"));

    auto w = Writer(kModeSource, false, source);
    // Not by filter: notes.sqlite is ignored, alone.txt is gone, the stray file has no row, folders have no file.
    EXPECT_EQ(Selected(*w), (std::vector<std::pair<std::string, std::string>>{{"HomeDomain", "Library/SMS/sms.db"}}));
}

// A failed open must be reported by initDB and leave the folder byte for byte as it was, for a
// source as well as a destination.
TEST_F(DbIos10Test, OpeningFailsCleanly) {
    const std::string dest = Backup("dest", SourceItems());
    struct Case { const char* name; std::string folder; int mode; };
    std::filesystem::create_directories(Path("empty"));
    std::filesystem::create_directories(Path("junk"));
    // SQLite opens such a file without complaint and notices the missing header only at the first
    // access, so a successful sqlite3_open is not enough for initDB to report success.
    testsupport::WriteText(Path("junk/Manifest.db"), std::string(4096, 'j'));
    for (const Case& c : {Case{"no index", Path("empty"), kModeDestination}, Case{"no index", Path("empty"), kModeSource},
                          Case{"not a database", Path("junk"), kModeDestination},
                          Case{"not a database", Path("junk"), kModeSource}}) {
        // Taken before the open because SQLite, opened with its default flags, creates a missing
        // database. An empty folder must not gain a Manifest.db through a failed attempt.
        const auto before = writertest::FolderBytes(c.folder);
        DB_IOS_10 w;
        w.setMode(c.mode, true, 10);
        EXPECT_FALSE(w.initDB(Wide(c.folder))) << c.name << " " << c.mode;
        EXPECT_EQ(writertest::FolderBytes(c.folder), before) << c.name;
    }
    // Another program writing the destination's index.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(Path("dest/Manifest.db").c_str(), &other), SQLITE_OK);
    // BEGIN IMMEDIATE takes the write lock at once, without changing a row. Other connections
    // could still read, so the failure below shows that a destination wants write access when it
    // opens and doesn't wait until the first change.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr), SQLITE_OK);
    DB_IOS_10 locked;
    locked.setMode(kModeDestination, true, 10);
    EXPECT_FALSE(locked.initDB(Wide(dest)));
    sqlite3_exec(other, "ROLLBACK;", nullptr, nullptr, nullptr);
    sqlite3_close(other);
}

// updateMovedHash looks up the row by file id, reads the file now on disk and brings the blob's
// size and digest up to date. It returns true when the blob changed and false when there was
// nothing to change or no file to read.
TEST_F(DbIos10Test, ReplacedFilesGetTheirDigestAndSize) {
    BackupFile keyed = Item("HomeDomain", "Library/Keyed/k.db", "old key content");
    // The length 4 has to be given because the literal contains zero bytes; without it the string
    // would end after the first byte.
    keyed.encryptionKey = std::string("\x03\x00\x00\x00", 4) + std::string(40, '\x6b');
    const std::vector<BackupFile> files = {backupgen::FileWithDigest("HomeDomain", "Library/A/grown.db", "old"),
                                           backupgen::FileWithDigest("HomeDomain", "Library/A/same.db", "abc"),
                                           keyed,
                                           Item("HomeDomain", "Library/A/plain-same.db", "abc"),
                                           Item("HomeDomain", "Library/A/plain-grown.db", "abc"),
                                           backupgen::FileWithDigest("HomeDomain", "Library/A/emptied.db", "abc"),
                                           Item("HomeDomain", "Library/A/gone.db", "abc")};
    const std::string dest = Backup("dest", files);
    struct Case { const char* path; const char* content; bool result; };
    // same.db keeps its 3 bytes but has a digest, so new content still changes the blob: true.
    // plain-same.db also keeps 3 bytes and has no digest, so nothing in the blob differs: false.
    // plain-grown.db goes from 3 to 6 bytes, which changes the size alone: true. An empty string
    // means a file of zero bytes, which is valid, while nullptr means the file is removed.
    const Case cases[] = {{"Library/A/grown.db", "new and longer", true}, {"Library/A/same.db", "xyz", true},
                          {"Library/Keyed/k.db", "new key content, longer", true},
                          {"Library/A/plain-same.db", "xyz", false}, {"Library/A/plain-grown.db", "longer", true},
                          {"Library/A/emptied.db", "", true}, {"Library/A/gone.db", nullptr, false}};
    const std::vector<Row> before = ReadRows(dest + "/Manifest.db");
    auto w = Writer(kModeDestination, false, dest);
    for (const Case& c : cases) {
        const std::string file = FileOf(dest, "HomeDomain", c.path);
        if (c.content) testsupport::WriteText(file, c.content);
        else std::filesystem::remove(file);
        DbIosRecord record;
        // The id is all the method gets here; domain and path stay empty.
        record.fileID = backupgen::FileId("HomeDomain", c.path);
        EXPECT_EQ(w->updateMovedHash(&record), c.result) << c.path;
    }
    DbIosRecord unknown;
    unknown.fileID = backupgen::FileId("HomeDomain", "Library/A/gone.db").replace(0, 1, "0");
    EXPECT_FALSE(w->updateMovedHash(&unknown));
    ASSERT_TRUE(w->saveDB());

    const std::vector<Row> after = ReadRows(dest + "/Manifest.db");
    for (const Case& c : cases) {
        const std::string id = backupgen::FileId("HomeDomain", c.path);
        const Row* old = FindRow(before, id);
        const Row* now = FindRow(after, id);
        ASSERT_TRUE(old && now) << c.path;
        // Where false was returned, the blob must be identical to the one before, not merely equal
        // in meaning. The continue also keeps gone.db, whose content is nullptr, from reaching the
        // std::string conversions below.
        if (!c.result) {
            EXPECT_EQ(now->blob, old->blob) << c.path;
            continue;
        }
        Archive archive(now->blob);
        EXPECT_EQ(archive.Field("Size"), std::string(c.content).size()) << c.path;
        EXPECT_EQ(archive.Field("ProtectionClass"), 4u) << c.path;
        EXPECT_EQ(archive.ClassName(archive.Record()), "MBFile") << c.path;
        // In these archives object 3 is the digest as plain data or, for the keyed entry, a
        // dictionary with the key in NS.data. The key must survive the replacement, so a digest
        // must not be written over it. The plain entries have no digest and are checked by size
        // alone.
        plist_t data = archive.Object(3);
        if (std::string(c.path) == "Library/Keyed/k.db") {
            EXPECT_EQ(Archive::Bytes(plist_dict_get_item(data, "NS.data")), keyed.encryptionKey);
        } else if (std::string(c.path).find("plain") == std::string::npos) {
            EXPECT_EQ(Archive::Bytes(data), Sha1(c.content)) << c.path;
        }
    }
}

// An entry from a Manifest.db source brings a finished blob, so the destination takes it over and
// changes the inode number. Each path is queried from one writer, inserted into the other and read
// back after the save.
TEST_F(DbIos10Test, EntriesFromAManifestDbSourceKeepTheirBlobWithANewInode) {
    const std::string source = Backup("source", SourceItems());
    const std::string dest = Backup("dest", {Item("HomeDomain", "Library/Preferences/a.plist", "p")});
    auto from = Writer(kModeSource, true, source);
    auto to = Writer(kModeDestination, false, dest);
    const std::vector<Row> sourceRows = ReadRows(source + "/Manifest.db");
    const std::vector<std::pair<bool, std::string>> paths = {{true, "Library/SMS"}, {false, "Library/SMS/sms.db"}};
    for (const auto& p : paths) {
        // The caller owns what queryRecordData returns, and null means that no row matched.
        std::unique_ptr<DbIosRecordData> data(from->queryRecordData(p.first, "homedomain", p.second));
        EXPECT_EQ(data, nullptr);  // the domain is matched exactly
        // Unlike the domain, the path is matched without regard to case: LIBRARY/sms finds
        // Library/SMS. The record carries the spelling from the index, as the check of
        // relativePath shows, and the file id depends on that spelling.
        data.reset(from->queryRecordData(p.first, "HomeDomain", p.second == "Library/SMS" ? "LIBRARY/sms" : p.second));
        ASSERT_NE(data, nullptr) << p.second;
        EXPECT_EQ(data->iosVersion, 10);
        EXPECT_EQ(data->relativePath, p.second);
        EXPECT_EQ(data->isDirectory, p.first);
        EXPECT_EQ(data->flags, p.first ? backupgen::kFlagDirectory : backupgen::kFlagFile);
        EXPECT_TRUE(to->insertDBRecord(data.get())) << p.second;
        EXPECT_FALSE(to->insertDBRecord(data.get())) << p.second;  // the table refuses a second row of the id
    }
    // The refused second inserts must not spoil the pending changes: the first insert of each path
    // still has to be saved.
    ASSERT_TRUE(to->saveDB());
    const std::vector<Row> rows = ReadRows(dest + "/Manifest.db");
    for (const auto& p : paths) {
        const std::string id = backupgen::FileId("HomeDomain", p.second);
        const Row* row = FindRow(rows, id);
        ASSERT_NE(row, nullptr) << p.second;
        // The offset is added to the source's number, so inode 100 would become 30000100.
        EXPECT_EQ(Archive(row->blob).Field("InodeNumber"),
                  Archive(FindRow(sourceRows, id)->blob).Field("InodeNumber") + 30000000u);
        EXPECT_EQ(Archive(row->blob).Field("ProtectionClass"), 4u);
    }
    // The device's own index reads the written rows.
    CMbdbParser index;
    ASSERT_EQ(index.ReadMBDBiOS10(Wide(dest)), 0);
    bool found = false;
    for (const MbdbRecord* r : index.records) found = found || r->fileId == backupgen::FileId("HomeDomain", "Library/SMS/sms.db");
    EXPECT_TRUE(found);
    EXPECT_NE(index.FindFilePathByRelativePath("Library/SMS/sms.db"), L"");
}

// These sources have no Manifest.db blob to hand over, so the destination builds one from an entry
// of its own and fills in what the source knows. initTemplete has to run first to choose those
// entries.
TEST_F(DbIos10Test, EntriesFromManifestMbdbAndICloudSourcesAreMadeFromTemplates) {
    const std::string dest = Backup("dest", {backupgen::FileWithDigest("HomeDomain", "Library/SMS/sms.db", "sms"),
                                             Item("MediaDomain", "Media/Recordings/a.jpg", "jpeg")});
    auto to = Writer(kModeDestination, false, dest);
    ASSERT_TRUE(to->initTemplete({"MediaDomain"}));
    EXPECT_EQ(to->getFileTemplate()->relativePath, "Media/Recordings/a.jpg");
    EXPECT_TRUE(std::filesystem::exists(dest + "/file_logs"));

    // A Manifest.mbdb file with a data hash, its folder, and a file that came over by iCloud.
    const std::string content = "mbdb content";
    // The two-digit subfolder may not exist yet, as the generated backup holds other files. The
    // file has to be in place before the insert, because its digest is read from it.
    std::filesystem::create_directories(std::filesystem::path(FileOf(dest, "HomeDomain", "Library/Old/x.db")).parent_path());
    testsupport::WriteText(FileOf(dest, "HomeDomain", "Library/Old/x.db"), content);
    // Builds a parsed Manifest.mbdb record with values that are easy to recognise later. The
    // caller must release it with mbdb_record_free.
    auto record = [](const char* path, bool hash) {
        MbdbCRecord* r = mbdb_record_create();
        mbdb_record_init(r);
        mbdb_record_set_domain("HomeDomain", r);
        mbdb_record_set_path(path, r);
        // Twenty bytes of 0x01 are deliberately not the digest of the content, so the last check
        // of this test can tell a digest computed from the file from one copied out of the record.
        if (hash) mbdb_record_set_datahash(20, std::string(20, '\x01').data(), r);
        // The two halves make one 64-bit inode: (1 << 32) + 5 = 4294967301, which is 4324967301
        // after the offset of 30000000. Losing the high half would leave 30000005.
        r->inodeHigh = 1;
        r->inodeLow = 5;
        r->mode = 0100600;
        // 3 GiB is 3221225472, more than a signed 32-bit number can hold, so a size cut down on
        // its way into the blob would be noticed.
        r->size = 3ull << 30;
        return r;
    };
    struct Case { const char* path; bool folder; int version; };
    for (const Case& c : {Case{"Library/Old", true, 9}, Case{"Library/Old/x.db", false, 9},
                          Case{"Library/Cloud", true, 0}, Case{"Library/Cloud/c.txt", false, 0}}) {
        // indexEntry below is a bare pointer into this record, so the record has to outlive the
        // insert. Each pass of the loop frees its own.
        std::unique_ptr<MbdbCRecord, void (*)(MbdbCRecord*)> parsed(record(c.path, !c.folder), mbdb_record_free);
        DbIosRecordData data;
        data.iosVersion = c.version;
        data.domain = "HomeDomain";
        data.relativePath = c.path;
        // The id comes from the program's own MakeFileID, while the rows are looked up later with
        // the generator's FileId. The lookup succeeds only if both compute the same id.
        data.fileID = MakeFileID("HomeDomain", c.path);
        data.isDirectory = c.folder;
        if (c.version == 9) data.indexEntry = parsed.get();
        // A Manifest.mbdb source hands over the kind and its protection class; an iCloud source neither.
        data.flags = c.version == 9 ? (c.folder ? 2 : 1) : 0;
        data.protectionClass = c.version == 9 ? 3 : -1;
        EXPECT_TRUE(to->insertDBRecord(&data)) << c.path;
    }
    DbIosRecordData orphan;
    orphan.iosVersion = 9;
    orphan.domain = "HomeDomain";
    orphan.relativePath = "Library/none";
    EXPECT_FALSE(to->insertDBRecord(&orphan));  // a Manifest.mbdb entry without its record
    // The accepted entries in these tests have version 0, 9 or 10; any other value such as 11 must
    // be refused and not treated as one of them.
    orphan.iosVersion = 11;
    EXPECT_FALSE(to->insertDBRecord(&orphan));
    ASSERT_TRUE(to->saveDB());

    const std::vector<Row> rows = ReadRows(dest + "/Manifest.db");
    for (const Case& c : {Case{"Library/Old", true, 9}, Case{"Library/Old/x.db", false, 9},
                          Case{"Library/Cloud", true, 0}, Case{"Library/Cloud/c.txt", false, 0}}) {
        const Row* row = FindRow(rows, backupgen::FileId("HomeDomain", c.path));
        ASSERT_NE(row, nullptr) << c.path;
        // The iCloud entries were handed over with flags 0, so their 1 or 2 must have been worked
        // out from isDirectory.
        EXPECT_EQ(row->flags, c.folder ? 2 : 1) << c.path;
        Archive a(row->blob);
        ASSERT_NE(a.root, nullptr) << c.path;
        // A keyed archive links its objects by UIDs that are indexes into the object table. A
        // template whose table was changed without adjusting them would point past its end.
        EXPECT_TRUE(writertest::UidsInRange(a.root, plist_array_get_size(a.objects))) << c.path;
        EXPECT_EQ(Archive::Text(a.Named(a.Record(), "RelativePath")), c.path);
        EXPECT_EQ(a.ClassName(a.Record()), "MBFile") << c.path;
        // Class 3 was given by the Manifest.mbdb entries and must be kept. The -1 of the iCloud
        // entries means unknown and must not reach the blob, which has 4 instead.
        EXPECT_EQ(a.Field("ProtectionClass"), c.version == 9 ? 3u : 4u) << c.path;
        if (c.version == 9) {
            EXPECT_EQ(a.Field("InodeNumber"), (1ull << 32) + 5 + 30000000) << c.path;
            EXPECT_EQ(a.Field("Mode"), 0100600u) << c.path;
            // The size is taken from the record, not from the file: x.db has 12 bytes on disk and
            // still gets 3 GiB here. Its digest, in contrast, comes from the file.
            EXPECT_EQ(a.Field("Size"), 3ull << 30) << c.path;
        } else {
            EXPECT_GT(a.Field("InodeNumber"), 30000000u) << c.path;
            EXPECT_EQ(a.Field("Size"), 0u) << c.path;  // no file came for it
        }
    }
    // The file with a data hash was made from the sms.db entry (the file template has no data object)
    // and carries the digest of its own file.
    Archive x(FindRow(rows, backupgen::FileId("HomeDomain", "Library/Old/x.db"))->blob);
    EXPECT_EQ(Archive::Bytes(x.Named(x.Record(), "Digest")), Sha1(content));
}

// Runs the same three changes with and without saveDB, in both journal modes, giving four
// destinations. The unsaved ones must end up exactly as they began, including the file that was
// moved during the insert.
TEST_F(DbIos10Test, ADestinationChangesItsIndexOnlyWhenSaved) {
    std::vector<BackupFile> sourceItems = SourceItems();
    // A copy, not a reference: the vector returned by WhatsAppGroupLayout() is gone at the end of
    // this statement.
    const BackupFile thumb = backupgen::WhatsAppGroupLayout()[1];
    sourceItems.push_back(thumb);
    const std::string source = Backup("source", sourceItems);
    auto from = Writer(kModeSource, true, source, kRestoreSms | kRestoreWhatsApp);
    const std::string movedPath = "Library/Profile/15550100199.thumb";
    // iOS keeps Manifest.db in WAL mode; older backups have a rollback journal.
    for (const bool wal : {false, true}) {
        for (const bool save : {false, true}) {
            const std::string name = std::string("dest-") + (wal ? "wal-" : "journal-") + (save ? "saved" : "dropped");
            const std::string dest = Backup(name, {backupgen::FileWithDigest("HomeDomain", "Library/A/a.db", "abc"), thumb});
            if (wal) {
                sqlite3* db = nullptr;
                ASSERT_EQ(sqlite3_open((dest + "/Manifest.db").c_str(), &db), SQLITE_OK);
                // The journal mode is stored in the database file, so it still holds when the
                // writer opens it later. Closing the last connection also clears away the WAL
                // file, and the snapshot is taken after that because the switch itself changes
                // Manifest.db.
                ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode=WAL;", nullptr, nullptr, nullptr), SQLITE_OK);
                sqlite3_close(db);
            }
            const auto before = writertest::FolderBytes(dest);
            {
                auto to = Writer(kModeDestination, false, dest);
                // A WhatsApp entry that moves to the older layout, with its file; a new entry; a replaced file.
                to->setAppVersion("2.9.1");
                std::unique_ptr<DbIosRecordData> moved(from->queryRecordData(false, thumb.domain, thumb.relativePath));
                ASSERT_NE(moved, nullptr);
                // The destination already has a row for this thumb in the group domain. The insert
                // still succeeds, because the entry is stored under the id of its new domain and
                // path.
                EXPECT_TRUE(to->insertDBRecord(moved.get()));
                // The file is moved during the insert, before any save, so dropping the writer has
                // to undo work on disk as well as in the database.
                EXPECT_TRUE(std::filesystem::exists(FileOf(dest, backupgen::kWhatsAppAppDomain, movedPath)));
                std::unique_ptr<DbIosRecordData> data(from->queryRecordData(false, "HomeDomain", "Library/SMS/sms.db"));
                ASSERT_NE(data, nullptr);
                EXPECT_TRUE(to->insertDBRecord(data.get()));
                testsupport::WriteText(FileOf(dest, "HomeDomain", "Library/A/a.db"), "changed");
                DbIosRecord replaced;
                replaced.fileID = backupgen::FileId("HomeDomain", "Library/A/a.db");
                EXPECT_TRUE(to->updateMovedHash(&replaced));
                if (save) {
                    EXPECT_TRUE(to->saveDB());
                } else {
                    // This change was made by the test and not by the writer, so the test reverts
                    // it before the comparison. The moved thumb is not put back here; that is left
                    // to the writer as it is destroyed.
                    testsupport::WriteText(FileOf(dest, "HomeDomain", "Library/A/a.db"), "abc");
                }
            }
            if (!save) {
                EXPECT_EQ(writertest::FolderBytes(dest), before) << name;
                continue;
            }
            // Saved: the device's own index reads every change, and the moved file left its old place.
            CMbdbParser index;
            ASSERT_EQ(index.ReadMBDBiOS10(Wide(dest)), 0) << name;
            // Gathers the ids that the device's index finds, so that each expected entry can be
            // checked for exactly one row id.
            std::set<std::string> ids;
            for (const MbdbRecord* r : index.records) ids.insert(r->fileId);
            EXPECT_EQ(ids.count(backupgen::FileId("HomeDomain", "Library/SMS/sms.db")), 1u) << name;
            EXPECT_EQ(ids.count(backupgen::FileId(backupgen::kWhatsAppAppDomain, movedPath)), 1u) << name;
            EXPECT_FALSE(std::filesystem::exists(FileOf(dest, thumb.domain, thumb.relativePath))) << name;
        }
    }
}

TEST_F(DbIos10Test, WhatsAppEntriesMoveToTheLayoutOfTheDestinationsVersion) {
    std::vector<BackupFile> both = backupgen::WhatsAppAppLayout();
    for (const BackupFile& f : backupgen::WhatsAppGroupLayout()) both.push_back(f);
    const std::string source = Backup("source", both);
    auto from = Writer(kModeSource, true, source, kRestoreWhatsApp);

    const std::string& app = backupgen::kWhatsAppAppDomain;
    const std::string& group = backupgen::kWhatsAppSharedDomain;
    const std::string thumb = "Message/Profile/15550100199.thumb";
    const std::string media = "Message/Media/15550100199@s.whatsapp.net/b/voice.opus";
    const std::string log = "Library/Logs/whatsapp-2019-01-01.log";
    const std::string prefs = "Library/Preferences/net.whatsapp.WhatsApp.plist";
    // domain and path name the entry in the source, and the want fields name its place after the
    // insert. fileCopied says whether the file already lies in the destination under its old id,
    // as it would after the copying step.
    struct Case {
        const char* version; bool groupInDestination; std::string domain, path; bool folder, fileCopied;
        std::string wantDomain, wantPath;
    };
    // With an empty version the destination's own rows decide. Without a group domain the older
    // layout is used and the thumb moves to Library/Profile; with one, the log moves to
    // Message/Logs. A folder moves without a file, but a file entry without its file stays, so
    // that the index doesn't name a place where nothing was put.
    const Case cases[] = {
        {"2.9.1", false, group, media, false, true, group, media},  // media never moves
        {"2.9.1", false, group, thumb, false, true, app, "Library/Profile/15550100199.thumb"},
        {"2.9.1", false, group, "Message/Profile", true, false, app, "Library/Profile"},
        {"2.9.1", false, group, thumb, false, false, group, thumb},  // its file is not there: it stays
        {"2.9.1", false, app, log, false, true, app, log},
        {"2.9.1", false, group, "Message/Backup.state", false, true, group, "Message/Backup.state"},
        {"2.18.40.0", false, app, log, false, true, group, "Message/Logs/whatsapp-2019-01-01.log"},
        {"2.18.40.0", false, app, prefs, false, true, app, prefs},
        {"2.19.1", false, app, log, false, true, group, "Message/Logs/whatsapp-2019-01-01.log"},
        {"", false, group, thumb, false, true, app, "Library/Profile/15550100199.thumb"},
        {"", true, app, log, false, true, group, "Message/Logs/whatsapp-2019-01-01.log"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string label = std::string(c.version) + " " + c.path;
        std::vector<BackupFile> destItems = {Item(app, "Library/Preferences/com.other.plist", "p")};
        // This row is what makes the group domain known to the destination; the app domain is
        // present in all cases.
        if (c.groupInDestination) destItems.push_back(Item(group, "Message/x.sqlite", "s"));
        const std::string dest = Backup("dest" + std::to_string(n++), destItems);
        const std::string oldFile = FileOf(dest, c.domain, c.path);
        if (c.fileCopied) {
            std::filesystem::create_directories(std::filesystem::path(oldFile).parent_path());
            std::filesystem::copy_file(FileOf(source, c.domain, c.path), oldFile);
        }
        auto to = Writer(kModeDestination, false, dest, kRestoreWhatsApp);
        // Must come before the insert, which already chooses the entry's layout.
        to->setAppVersion(c.version);
        std::unique_ptr<DbIosRecordData> data(from->queryRecordData(c.folder, c.domain, c.path));
        ASSERT_NE(data, nullptr) << label;
        ASSERT_TRUE(to->insertDBRecord(data.get())) << label;
        ASSERT_TRUE(to->saveDB()) << label;

        const std::vector<Row> rows = ReadRows(dest + "/Manifest.db");
        const Row* row = FindRow(rows, backupgen::FileId(c.wantDomain, c.wantPath));
        ASSERT_NE(row, nullptr) << label;
        EXPECT_EQ(row->domain, c.wantDomain) << label;
        EXPECT_EQ(row->relativePath, c.wantPath) << label;
        Archive a(row->blob);
        EXPECT_EQ(Archive::Text(a.Named(a.Record(), "RelativePath")), c.wantPath) << label;
        // Comparing paths is enough here, because each case in the table that changes the domain
        // changes the path too.
        const bool moved = c.wantPath != c.path;
        if (moved) {
            // A moved entry must not also be written under its old id.
            EXPECT_EQ(FindRow(rows, backupgen::FileId(c.domain, c.path)), nullptr) << label;
        }
        if (moved && !c.folder) {
            EXPECT_EQ(testsupport::ReadText(FileOf(dest, c.wantDomain, c.wantPath)),
                      testsupport::ReadText(FileOf(source, c.domain, c.path)))
                << label;
            EXPECT_FALSE(std::filesystem::exists(oldFile)) << label;
        } else if (c.fileCopied) {
            EXPECT_TRUE(std::filesystem::exists(oldFile)) << label;
        }
        // The group layout's top folder is made when it is missing.
        const bool groupLayout = c.wantDomain == group && moved;
        if (groupLayout) {
            EXPECT_NE(FindRow(rows, backupgen::FileId(group, "Message")), nullptr) << label;
        }
        char version[kAppVersionSize] = {};
        to->getAppVersion(version);
        // A version that was set is returned as it was. An empty one stays empty unless the group
        // domain was found, and then it becomes kWhatsAppGroupVersion.
        EXPECT_EQ(std::string(version), *c.version || !c.groupInDestination ? c.version : kWhatsAppGroupVersion) << label;
    }
}

TEST_F(DbIos10Test, VersionsCompareNumberByNumber) {
    struct Case { const char* a; const char* b; int sign; };
    for (const Case& c : {Case{"2.9.1", "2.18.40.0", -1}, Case{"2.18.40.0", "2.18.40.0", 0}, Case{"2.18.40", "2.18.40.0", 0},
                          Case{"2.19.1", "2.18.40.0", 1}, Case{"", "2.18.40.0", -1}, Case{"", "", 0},
                          Case{"10.0", "9.99", 1}, Case{"2.18.40.1", "2.18.40.0", 1}}) {
        const int r = CompareAppVersions(c.a, c.b);
        // Reduces the result to -1, 0 or 1, as the sign is what matters and not the size: 5 gives
        // 1 - 0 = 1.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    }
    DB_IOS_10 w;
    w.setAppVersion(std::string(70, '7').c_str());
    char buffer[kAppVersionSize];
    // Filled with x so that a missing terminator would be seen: the 70 digits must be cut to 63
    // and closed with a zero byte, or the string would run on into the x characters.
    std::memset(buffer, 'x', sizeof buffer);
    w.getAppVersion(buffer);
    EXPECT_EQ(std::string(buffer), std::string(63, '7'));
    // Null is accepted by both calls. There is no value to compare; the test passes if they
    // return.
    w.setAppVersion(nullptr);
    w.getAppVersion(nullptr);
}

// The same rows are written with and without their folder rows. Without them initTemplete must
// fail as a whole: it returns false, keeps no file blob and doesn't create file_logs.
TEST_F(DbIos10Test, TemplatesNeedTheRowOfTheirParentFolder) {
    for (const bool folders : {false, true}) {
        const std::string dest = Backup(folders ? "with-folders" : "without-folders", backupgen::OddIndexRows(), folders);
        auto to = Writer(kModeDestination, false, dest);
        EXPECT_EQ(to->initTemplete({"HomeDomain"}), folders);
        EXPECT_EQ(to->templeteFileBlob != nullptr, folders);
        EXPECT_EQ(std::filesystem::exists(dest + "/file_logs"), folders);
    }
}

TEST_F(DbIos10Test, FilePathsOnlyForFileIds) {
    const std::string dest = Backup("dest", {Item("HomeDomain", "Library/a.txt", "a")});
    auto w = Writer(kModeDestination, false, dest);
    const std::string nested = backupgen::FileId("HomeDomain", "Library/a.txt");
    const std::string flat = backupgen::FileId("HomeDomain", "Library/flat.txt");
    const std::string absent = backupgen::FileId("HomeDomain", "Library/none.txt");
    // Placed directly in the backup folder and without a row in the index, so its path has to be
    // found by looking at the disk.
    testsupport::WriteText(dest + "/" + flat, "flat");
    struct Case { std::string id; std::string path; };
    // The flat path is returned for a file that really lies there; otherwise the answer is the
    // path in the two-digit subfolder, even when nothing exists at it. Names that are not 40
    // lowercase hex digits give an empty path: the one with ../ would lead out of the backup, and
    // the others are uppercase, empty or one digit short.
    for (const Case& c : {Case{nested, dest + "/" + nested.substr(0, 2) + "/" + nested}, Case{flat, dest + "/" + flat},
                          Case{absent, dest + "/" + absent.substr(0, 2) + "/" + absent},
                          Case{"../../../../etc/passwd", ""}, Case{std::string(40, 'A'), ""}, Case{"", ""},
                          Case{nested.substr(0, 39), ""}}) {
        EXPECT_EQ(NativePathW(w->getFilePath(Wide(c.id))), c.path) << c.id;
    }
}
