// Loading the file index from each of its three sources, with the special lists, the fallbacks, and
// damaged or hostile index files: a cut-short file or an unreadable database is reported, never
// taken for a whole index, and an id that is not a file id never enters it.
#include <sqlite3.h>

#include <cstring>

#include "Common/Digest.h"
#include "backupgen/ICloud.h"
#include "backupgen/Mbdb.h"
#include "device/MbdbParserTestFixture.h"

using backupgen::BackupFile;
using backupgen::FileId;
using backupgen::MbdbBytes;
using indextest::IndexTest;
using indextest::Download;
using indextest::Item;

namespace {

const std::string kWechat = "AppDomain-com.tencent.xin";

void Exec(const std::string& dbPath, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(dbPath.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

// Files beside the index that a writer would leave.
std::vector<std::string> JournalFiles(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        std::string name = e.path().filename().string();
        for (const char* suffix : {"-journal", "-wal", "-shm"})
            if (name.size() > strlen(suffix) && name.compare(name.size() - strlen(suffix), std::string::npos, suffix) == 0)
                out.push_back(name);
    }
    return out;
}

}  // namespace

// ---- Manifest.mbdb -------------------------------------------------------------------------------

TEST_F(IndexTest, MbdbHeaderOnlyGivesAnEmptyIndexAndAnEmptyKeyDatabaseFile) {
    backupgen::WriteFileBytes(File("Manifest.mbdb"), MbdbBytes().Header().bytes());
    EXPECT_EQ(Load(), 0);
    EXPECT_TRUE(index.records.empty());
    EXPECT_EQ(index.manifestSize, 6);
    EXPECT_FALSE(index.twoCharLayout);
    EXPECT_TRUE(ConfigWritten());
    EXPECT_EQ(ConfigBytes(), "");
}

TEST_F(IndexTest, MbdbOfAnotherVersionOrTooShortIsRefusedWithoutKeyDatabaseFile) {
    for (const std::string& bytes : {std::string("mbdb\x05\x01", 6) + backupgen::MbdbRecordBytes(Item("D", "p"), 1),
                                     std::string("mbdb\x05", 5)}) {
        CMbdbParser fresh;
        backupgen::WriteFileBytes(File("Manifest.mbdb"), bytes);
        EXPECT_EQ(fresh.ReadMBDB(Utf8ToWideText(backup)), -1);
        EXPECT_TRUE(fresh.records.empty());
        EXPECT_FALSE(ConfigWritten());
    }
    EXPECT_NE(LogText().find("[Ravelbox] : CMbdbParser ReadMBDB failed for file is not mbdb"), std::string::npos);
}

TEST_F(IndexTest, MbdbRecordsCarryEveryFieldAndSortIntoTheirLists) {
    BackupFile sms = Item("HomeDomain", "Library/SMS/sms.db", std::string(300, 's'));
    sms.encryptionKey = std::string("\x03\x00\x00\x00", 4) + std::string(40, '\x5a');
    sms.time = 1400000000;
    BackupFile session = Item(kWechat, "Documents/abc/session/data/1");
    BackupFile wechatFolder = Item(kWechat, "Documents/abc/session/data", "", backupgen::kFlagDirectory);
    BackupFile notWechat = Item(kWechat + "x", "Documents/session/data/2");
    BackupFile thumb = Item("CameraRollDomain", "Media/PhotoData/Thumbnails/V2/1.JPG");
    BackupFile emptyThumb = Item("CameraRollDomain", "Media/PhotoData/Thumbnails/V2/2.JPG", "");

    std::string bytes = backupgen::MbdbFileBytes({});
    bytes += backupgen::MbdbRecordBytes(sms, 0x0000000200000007ULL, {{"com.apple.name", "text"},
                                                                     {"binary", std::string("\x00\xff", 2)}});
    // A record whose domain is absent is read through and dropped.
    bytes += MbdbBytes().Absent().Str("Library/ghost").Absent().Absent().Absent().Raw(std::string(39, '\0')).U8(1)
                 .Str("n").Str("v").bytes();
    for (const BackupFile& f : {session, wechatFolder, notWechat, thumb, emptyThumb})
        bytes += backupgen::MbdbRecordBytes(f, 9);
    backupgen::WriteFileBytes(File("Manifest.mbdb"), bytes);

    ASSERT_EQ(Load(), 0);
    EXPECT_EQ(index.manifestSize, static_cast<int64_t>(bytes.size()));
    ASSERT_EQ(index.records.size(), 6u);
    const MbdbRecord& r = *index.records[0];
    EXPECT_EQ(r.fileId, "");
    EXPECT_EQ(r.domain, "HomeDomain");
    EXPECT_EQ(r.relativePath, "Library/SMS/sms.db");
    EXPECT_EQ(r.linkTarget, "");
    EXPECT_EQ(r.dataHash.size(), 20u);  // iOS stores the content's SHA-1 outside the App domains
    EXPECT_EQ(r.encryptionKey, sms.encryptionKey);
    EXPECT_EQ(r.mode, 0x81A4);
    EXPECT_EQ(r.inodeHigh, 2u);
    EXPECT_EQ(r.inodeLow, 7u);
    EXPECT_EQ(r.userId, 501u);
    EXPECT_EQ(r.groupId, 501u);
    EXPECT_EQ(r.modificationTime, 1400000000);
    EXPECT_EQ(r.accessTime, 1400000000);
    EXPECT_EQ(r.statusChangeTime, 1400000000);
    EXPECT_EQ(r.size, 300);
    EXPECT_EQ(r.protectionClass, 3);
    ASSERT_EQ(r.propertyCount, 2);
    EXPECT_EQ(r.properties[0], std::make_pair(std::string("com.apple.name"), std::string("text")));
    EXPECT_EQ(r.properties[1], std::make_pair(std::string("binary"), std::string("00FF")));

    using V = std::vector<std::string>;
    EXPECT_EQ(Paths(index.wechatRecords), V{session.relativePath});
    EXPECT_EQ(Paths(index.wechatSessionRecords), V{session.relativePath});
    EXPECT_EQ(Paths(index.thumbnailRecords), V{thumb.relativePath});
    EXPECT_TRUE(index.wechatGroupPicRecords.empty());
    EXPECT_TRUE(index.kikRecords.empty());
}

TEST_F(IndexTest, MbdbCutShortKeepsTheRecordsBeforeTheCutAndIsReported) {
    const std::string head = backupgen::MbdbFileBytes({Item("HomeDomain", "a"), Item("HomeDomain", "b")});
    const std::string last = backupgen::MbdbRecordBytes(Item("HomeDomain", "c"), 5, {{"name", "value"}});
    struct Case { const char* name; std::string bytes; size_t records; };
    const Case cases[] = {
        {"inside the fixed part", head + last.substr(0, last.size() - 20), 2},
        {"inside a string length", head + last.substr(0, 1), 2},
        {"a property value past the end", head + last.substr(0, last.size() - 2), 3},
        {"a path longer than the file", head + MbdbBytes().Str("HomeDomain").U16(0x7000).Raw("d").bytes(), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMbdbParser fresh;
        backupgen::WriteFileBytes(File("Manifest.mbdb"), c.bytes);
        EXPECT_EQ(fresh.ReadMBDB(Utf8ToWideText(backup)), -1);
        EXPECT_EQ(fresh.records.size(), c.records);
    }
    EXPECT_TRUE(ConfigWritten());
    EXPECT_NE(LogText().find("CMbdbParser ReadMBDB file is cut short at offset"), std::string::npos);
}

TEST_F(IndexTest, MissingOrEmptyMbdbFallsBackToManifestDbThenICloud) {
    ASSERT_TRUE(backupgen::WriteManifestDb(File("Manifest.db"), {Item("HomeDomain", "Library/SMS/sms.db")}));
    backupgen::WriteFileBytes(File("Manifest.mbdb"), "");
    EXPECT_EQ(Load(), 0);
    ASSERT_EQ(index.records.size(), 1u);
    EXPECT_EQ(index.manifestSize, 0);
    EXPECT_TRUE(index.twoCharLayout);

    std::filesystem::remove(File("Manifest.mbdb"));
    std::filesystem::remove(File("Manifest.db"));
    ASSERT_TRUE(backupgen::WriteICloudBackup(backup, {Download("HomeDomain", "Library/SMS/sms.db", "db")}));
    CMbdbParser icloud;
    EXPECT_EQ(icloud.ReadMBDB(Utf8ToWideText(backup)), 0);
    ASSERT_EQ(icloud.records.size(), 1u);
    EXPECT_FALSE(icloud.twoCharLayout);

    std::filesystem::remove(File("iCloudData.db"));
    CMbdbParser none;
    EXPECT_EQ(none.ReadMBDB(Utf8ToWideText(backup)), -1);
    EXPECT_TRUE(none.records.empty());
    EXPECT_NE(LogText().find("File db NOT exist!!!"), std::string::npos);
}

TEST_F(IndexTest, IndexNamesAreFoundInAnyLetterCase) {
    // The write-back saves "manifest.mbdb"; Windows never minded the case of any of the three.
    const std::vector<BackupFile> rows = {Item("HomeDomain", "Library/SMS/sms.db")};
    struct Case { const char* name; };
    for (const Case& c : {Case{"manifest.mbdb"}, Case{"MANIFEST.DB"}, Case{"icloudDATA.db"}}) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(backup);
        std::filesystem::create_directories(backup);
        const std::string name = c.name;
        if (name == "manifest.mbdb") {
            ASSERT_TRUE(backupgen::WriteFileBytes(File(name), backupgen::MbdbFileBytes(rows)));
        } else if (name == "MANIFEST.DB") {
            ASSERT_TRUE(backupgen::WriteManifestDb(File(name), rows));
        } else {
            ASSERT_TRUE(backupgen::WriteICloudBackup(backup, {Download("HomeDomain", "Library/SMS/sms.db", "db")}));
            std::filesystem::rename(File("iCloudData.db"), File(name));
        }
        CMbdbParser fresh;
        EXPECT_EQ(fresh.ReadMBDB(Utf8ToWideText(backup)), 0);
        EXPECT_EQ(fresh.records.size(), 1u);
    }
}

// ---- Manifest.db ----------------------------------------------------------------------------------

TEST_F(IndexTest, ManifestDbRowsGetTheirSizeFromFlagsAndSortIntoEveryList) {
    const std::vector<BackupFile> rows = {
        Item("HomeDomain", "Library/SMS", "", backupgen::kFlagDirectory),
        Item("HomeDomain", "Library/SMS/sms.db"),
        Item(kWechat, "Documents/abc/session/data/1"),
        Item(kWechat + "x", "Documents/abc/session/data/2"),
        Item("AppDomainGroup-group.com.tencent.xin", "Library/x/1.pic"),
        Item("AppDomainGroup-group.com.kik.chat", "cores/private/user@talk.kik.com/content/1"),
        Item("AppDomainGroup-group.com.kik.chat", "cores/private/user@talk.kik.com/folder", "", backupgen::kFlagDirectory),
        Item("CameraRollDomain", "Media/PhotoData/Thumbnails/V2/1.JPG"),
        Item("RootDomain", "Library/link", "", backupgen::kFlagSymlink),
    };
    ASSERT_TRUE(backupgen::WriteManifestDb(File("Manifest.db"), rows));
    ASSERT_EQ(Load(), 0);
    EXPECT_TRUE(index.twoCharLayout);
    ASSERT_EQ(index.records.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].relativePath);
        const MbdbRecord& r = *index.records[i];
        EXPECT_EQ(r.fileId, FileId(rows[i].domain, rows[i].relativePath));
        EXPECT_EQ(r.domain, rows[i].domain);
        EXPECT_EQ(r.size, rows[i].flags == backupgen::kFlagFile ? 1 : 0);
        EXPECT_EQ(r.mode, 0);
        EXPECT_EQ(r.properties, nullptr);
    }
    using V = std::vector<std::string>;
    EXPECT_EQ(Paths(index.wechatRecords), V{rows[2].relativePath});
    EXPECT_EQ(Paths(index.wechatSessionRecords), V{rows[2].relativePath});
    EXPECT_EQ(Paths(index.wechatGroupPicRecords), V{rows[4].relativePath});
    EXPECT_EQ(Paths(index.kikRecords), V{rows[5].relativePath});
    EXPECT_EQ(Paths(index.thumbnailRecords), V{rows[7].relativePath});
}

TEST_F(IndexTest, ManifestDbNullTextsReadEmptyAndRowsWithoutAFileIdAreSkipped) {
    ASSERT_TRUE(backupgen::WriteManifestDb(File("Manifest.db"),
                                           {Item("HomeDomain", "a"), Item("HomeDomain", "b"), Item("HomeDomain", "c"),
                                            Item("HomeDomain", "d"), Item("HomeDomain", "e")}));
    const std::string db = File("Manifest.db");
    Exec(db, "UPDATE Files SET domain = NULL, relativePath = NULL WHERE relativePath = 'a';");
    Exec(db, "UPDATE Files SET fileID = NULL WHERE relativePath = 'b';");
    Exec(db, "UPDATE Files SET fileID = '../../../../etc/passwd' WHERE relativePath = 'c';");
    Exec(db, "UPDATE Files SET fileID = upper(fileID) WHERE relativePath = 'd';");
    ASSERT_EQ(Load(), 0);
    ASSERT_EQ(index.records.size(), 2u);
    EXPECT_EQ(index.records[0]->domain, "");
    EXPECT_EQ(index.records[0]->relativePath, "");
    EXPECT_EQ(index.records[1]->relativePath, "e");
    EXPECT_NE(LogText().find("skipped 3 rows whose fileID is not a file id"), std::string::npos);
}

TEST_F(IndexTest, ManifestDbThatCannotBeReadIsReportedAndLeavesNoJournal) {
    struct Case { const char* name; std::string bytes; };
    const Case cases[] = {
        {"not a database", std::string(4096, 'z')},
        {"no Files table", ""},  // filled below
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMbdbParser fresh;
        std::filesystem::remove(File("Manifest.db"));
        if (c.bytes.empty()) {
            Exec(File("Manifest.db"), "CREATE TABLE Properties (key TEXT PRIMARY KEY, value BLOB);");
        } else {
            backupgen::WriteFileBytes(File("Manifest.db"), c.bytes);
        }
        EXPECT_EQ(fresh.ReadMBDB(Utf8ToWideText(backup)), -1);
        EXPECT_TRUE(fresh.records.empty());
        EXPECT_TRUE(JournalFiles(backup).empty());
    }
    EXPECT_NE(LogText().find("CMbdbParser ReadMBDBiOS10 cannot read"), std::string::npos);
}

TEST_F(IndexTest, ManifestDbIsReadWithoutLeavingAnyFileBesideIt) {
    ASSERT_TRUE(backupgen::WriteManifestDb(File("Manifest.db"), {Item("HomeDomain", "Library/SMS/sms.db")}));
    // In WAL mode a plain read-only open would still create -wal and -shm files.
    Exec(File("Manifest.db"), "PRAGMA journal_mode=WAL;");
    ASSERT_TRUE(JournalFiles(backup).empty());
    EXPECT_EQ(Load(), 0);
    EXPECT_EQ(index.records.size(), 1u);
    EXPECT_TRUE(JournalFiles(backup).empty());
}

TEST_F(IndexTest, ManifestDbWithCharactersThatMeanSomethingInAUri) {
    CMbdbParser odd;
    const std::string folder = backup + "/a?b#c%20 d";
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(backupgen::WriteManifestDb(folder + "/Manifest.db", {Item("HomeDomain", "Library/SMS/sms.db")}));
    EXPECT_EQ(odd.ReadMBDB(Utf8ToWideText(folder)), 0);
    EXPECT_EQ(odd.records.size(), 1u);
}

// ---- iCloudData.db --------------------------------------------------------------------------------

TEST_F(IndexTest, ICloudRowsKeepSavepathAndSizeAndSkipEmptyPathsAndHostileNames) {
    ASSERT_TRUE(backupgen::WriteICloudBackup(backup, {
        Download("HomeDomain", "Library/SMS/sms.db", std::string(50, 'q')),
        Download("HomeDomain", "", "no path"),
        Download("HomeDomain", "Library/evil", "x", "../../outside"),
        Download(kWechat, "Documents/abc/session/data/1", "s", "plain-name.bin", 7),
        Download("HomeDomain", "Library/folder", "", "", 0),
    }));
    ASSERT_EQ(Load(), 0);
    ASSERT_EQ(index.records.size(), 3u);
    EXPECT_EQ(index.records[0]->fileId, FileId("HomeDomain", "Library/SMS/sms.db"));
    EXPECT_EQ(index.records[0]->size, 50);
    EXPECT_EQ(index.records[1]->fileId, "plain-name.bin");
    EXPECT_EQ(index.records[1]->size, 7);
    EXPECT_EQ(index.records[2]->size, 0);
    EXPECT_EQ(index.wechatRecords.size(), 1u);
    EXPECT_EQ(index.wechatSessionRecords.size(), 1u);
    EXPECT_NE(LogText().find("[CMbdbParser] : LoadDownloadFileFromSqlitedb end"), std::string::npos);
}

// ---- File ids ---------------------------------------------------------------------------------------

TEST(BackupFileHash, IsTheFileIdOfBothPartsAndEmptyWhenEitherIsMissing) {
    EXPECT_EQ(GetBackupFileHash("HomeDomain", "Library/SMS/sms.db"), "3d0d7e5fb2ce288813306e4d4636395e047a3d28");
    EXPECT_EQ(GetBackupFileHash("HomeDomain", ""), "");
    EXPECT_EQ(GetBackupFileHash("", "Library/SMS/sms.db"), "");
    struct Case { const char* text; bool fileId; bool plainName; };
    for (const Case& c : {Case{"3d0d7e5fb2ce288813306e4d4636395e047a3d28", true, true},
                          Case{"3D0D7E5FB2CE288813306E4D4636395E047A3D28", false, true},
                          Case{"3d0d7e5fb2ce288813306e4d4636395e047a3d2", false, true},
                          Case{"../3d0d7e5fb2ce288813306e4d4636395e047a", false, false},
                          Case{"..", false, false}, Case{"a\\b", false, false}, Case{"", false, false}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(IsBackupFileId(c.text), c.fileId);
        EXPECT_EQ(IsPlainFileName(c.text), c.plainName);
    }
}
