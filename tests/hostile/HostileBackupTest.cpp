// Backups made to hurt the reader: hostile file ids, cut and bottomless indexes and property lists,
// keybags and encrypted files that run past their ends, databases that are no databases, links that
// lead out of the backup. Each case states what the sample host answers and what the device gives,
// and nothing outside WORK_DIR and BACKUP_DIR/zelmora changes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "backupgen/AddressBook.h"
#include "backupgen/Encrypt.h"
#include "backupgen/ICloud.h"
#include "backupgen/Keybag.h"
#include "backupgen/Mbdb.h"
#include "backupgen/PlistBytes.h"
#include "backupgen/SmsDb.h"
#include "hostile/HostileSupport.h"
#include "support/RestoreCheck.h"

using hostile::Answer;
using hostile::HostileTest;
using hostile::Sql;

namespace {

namespace fs = std::filesystem;

const std::string kSms = "Library/SMS/sms.db";
const std::string kBook = "Library/AddressBook/AddressBook.sqlitedb";
const std::string kCalls = "Library/CallHistoryDB/CallHistory.storedata";

// The host's answers to a backup whose SMS database cannot be read, or holds none to copy.
const Answer kSmsUnreadable{2, "ravelbox: the SMS database cannot be read"};
const Answer kBookUnreadable{2, "ravelbox: the address book cannot be read"};
const Answer kCallsUnreadable{2, "ravelbox: the call history cannot be read"};
const Answer kNoSmsDbToCopy{2, "ravelbox: the backup holds no Library/SMS/sms.db to copy"};
const Answer kNoSmsDb{1, "ravelbox: no SMS database (sms.db) in this backup"};

class HostileBackup : public HostileTest {
protected:
    // A plain backup with the sample SMS side (its address book too), in the layout of the version.
    void WritePlain(const std::string& productVersion) { WriteBackupDir(SamplePlan(productVersion)); }
    // The same encrypted under "hostile pw".
    void WriteEncrypted(const std::string& productVersion) { WriteBackupDir(SamplePlan(productVersion), "hostile pw"); }

    std::string Decrypt() const { return "decrypt {B} --password-file {W}/password.txt"; }
};

}  // namespace

namespace {

// Each field boundary of a Manifest.mbdb: after the header, and after every string and number of each
// record, with the end of each record marked.
struct MbdbCuts {
    std::vector<size_t> cuts;
    std::vector<size_t> recordEnds;
};

MbdbCuts FieldBoundaries(const std::string& bytes) {
    MbdbCuts out;
    size_t at = 6;
    out.cuts.push_back(at);
    auto u16 = [&](size_t p) { return (static_cast<uint8_t>(bytes[p]) << 8) | static_cast<uint8_t>(bytes[p + 1]); };
    auto text = [&] {
        const unsigned n = u16(at);
        at += 2 + (n == 0xFFFF ? 0 : n);
        out.cuts.push_back(at);
    };
    while (at < bytes.size()) {
        for (int i = 0; i < 5; ++i) text();  // domain, path, link target, data hash, key
        for (size_t width : {2, 8, 4, 4, 4, 4, 4, 8, 1}) out.cuts.push_back(at += width);
        const unsigned properties = static_cast<uint8_t>(bytes[at]);
        out.cuts.push_back(at += 1);
        for (unsigned i = 0; i < properties; ++i) {
            text();
            text();
        }
        out.recordEnds.push_back(at);
    }
    return out;
}

}  // namespace

TEST_F(HostileBackup, ManifestDbFileIdsThatAreNoPlainIdAreSkipped) {
    // Each id would lead the SMS readers to a real sms.db outside the backup if it became a path.
    const std::string smsId = backupgen::FileId("HomeDomain", kSms);
    std::string upper = smsId;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string ids[] = {"../outside-" + smsId.substr(0, 29), upper, smsId.substr(0, 39), smsId + "0",
                               "/" + smsId.substr(0, 39), smsId.substr(0, 20) + "/" + smsId.substr(21)};
    for (const std::string& id : ids) {
        SCOPED_TRACE(id);
        WritePlain("11.4");
        std::string sms;
        ASSERT_TRUE(backupgen::ReadFileBytes(Stored("HomeDomain", kSms, 11), sms));
        fs::remove(Stored("HomeDomain", kSms, 11));
        if (id.rfind("../", 0) == 0) testsupport::WriteText(Outside(id.substr(3)), sms);
        else if (id.find('/') == std::string::npos) testsupport::WriteText(Backup() + "/" + id, sms);
        Sql(Backup() + "/Manifest.db", "UPDATE Files SET fileID='" + id + "' WHERE relativePath='" + kSms + "';");

        Run("info {B}", {0, "Product version:  11.4"}, id);
        Run("find {B} " + kSms, {1, "no backed-up file whose relative path contains"}, id);
        Run("sms {B}", kNoSmsDb, id);
        Run("contacts {B}", {0, "contacts"}, id);
        // The registry copies sms.db by the id of its domain and path, not by the index's: an upper-case id
        // names the same file of the backup, any other finds none.
        const Answer copied = id == upper ? Answer{0, "done (code 50)"} : kNoSmsDbToCopy;
        Run("wipe sms {B} --registry {W}", copied, id);
        Run("delete sms {B} --registry {W} --select 0", copied, id);
        const hostile::DeviceAnswer device = Open("11.4", "", id);
        EXPECT_EQ(device.threads, 0);
        EXPECT_EQ(device.people, 2);
    }
}

TEST_F(HostileBackup, AManifestMbdbCutAtEveryFieldBoundaryKeepsTheRecordsBeforeTheCut) {
    WritePlain("9.3.5");
    std::string whole;
    ASSERT_TRUE(backupgen::ReadFileBytes(Backup() + "/Manifest.mbdb", whole));
    const MbdbCuts boundaries = FieldBoundaries(whole);
    ASSERT_EQ(boundaries.recordEnds.back(), whole.size());
    // The end of the sms.db record: the cut must lie at or behind it for the file to be found.
    const size_t smsAt = whole.find(kSms);
    size_t smsEnd = 0;
    for (size_t end : boundaries.recordEnds)
        if (end > smsAt) {
            smsEnd = end;
            break;
        }
    ASSERT_NE(smsEnd, 0u);
    // find answers from the records read before the cut, and refuses only when the answer lies behind it;
    // the SMS reader finds sms.db by its id, which an iOS 9 backup derives from domain and path.
    std::set<size_t> ends(boundaries.recordEnds.begin(), boundaries.recordEnds.end());
    ends.insert(boundaries.cuts.front());  // the header alone: no record, none cut
    for (size_t cut : boundaries.cuts) {
        const std::string what = "cut at " + std::to_string(cut) + " of " + std::to_string(whole.size());
        ASSERT_TRUE(backupgen::WriteFileBytes(Backup() + "/Manifest.mbdb", whole.substr(0, cut)));
        const Answer find = cut >= smsEnd    ? Answer{0, Stored("HomeDomain", kSms, 9) + "\n"}
                            : ends.count(cut) ? Answer{1, "ravelbox: no backed-up file whose relative path contains"}
                                              : Answer{2, "ravelbox: the backup index cannot be read whole"};
        Run("find {B} " + kSms, find, what);
        if (!ends.count(cut) && (cut < smsAt - 40 || cut > smsEnd)) continue;  // the rest: record ends and the sms.db record
        Run("sms {B}", {0, "3 conversations, 9 messages"}, what);
        EXPECT_EQ(Open("9.3.5", "", what).threads, 3) << what;
    }
}

TEST_F(HostileBackup, PropertyListsThatAreNoneOrNestAMillionDeepAreOneErrorLine) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {{"garbage", "bplist00 not at all"},
                          {"XML cut short", "<?xml version=\"1.0\"?><plist><dict><key>a"},
                          {"binary arrays a million deep", backupgen::NestedBinaryArrays(1000000)},
                          {"XML arrays a million deep", backupgen::NestedXmlArrays(1000000)}};
    for (const char* file : {"Info.plist", "Manifest.plist"}) {
        const std::string refusal = std::string("cannot read ") + file;
        for (const Case& c : cases) {
            const std::string what = std::string(file) + ": " + c.name;
            WritePlain("11.4");
            testsupport::WriteText(Backup() + "/" + file, c.bytes);
            for (const char* command : {"info {B}", "find {B} sms.db", "sms {B}", "contacts {B}",
                                        "wipe sms {B} --registry {W}", "decrypt {B} --password-file {W}/none"}) {
                // decrypt tests the folder before it reads anything of it
                const bool decrypt = command[0] == 'd';
                testsupport::CommandRun run = Run(command, {2, decrypt ? "ravelbox: not a backup folder" : refusal}, what);
                EXPECT_EQ(testsupport::HostErrorLines(run.err), 1) << what << ": " << command << "\n" << run.err;
            }
            Open("11.4", "", what);
        }
    }
}

TEST_F(HostileBackup, KeybagsWhoseLengthsRunPastTheirEnd) {
    backupgen::KeybagOptions options;
    options.password = "hostile pw";
    const std::string blob = backupgen::MakeKeybag(options).blob;
    std::string huge = blob;
    huge.replace(4, 4, "\xff\xff\xff\xff");  // the first record's length
    std::string pastEnd = blob;
    const size_t last = pastEnd.rfind("WPKY");
    pastEnd.replace(last + 4, 4, std::string("\x00\x00\x01\x00", 4));  // 256 bytes, 40 there
    // A keybag cut within its last class key still unlocks with the others: the password is accepted,
    // the files of that class are not decrypted and the run says it failed.
    struct Case {
        const char* name;
        std::string blob;
        bool accepted;
    };
    for (const Case& c : {Case{"cut inside the last record", blob.substr(0, blob.size() - 10), true},
                          Case{"first length 4 GiB", huge, false}, Case{"last length past the end", pastEnd, true},
                          Case{"a length alone", blob.substr(0, 6), false}}) {
        WriteEncrypted("11.4");
        backupgen::GeneratedKeybag keybag;
        keybag.blob = c.blob;
        ASSERT_TRUE(backupgen::WriteKeybagToManifest(Backup(), keybag));
        Run(Decrypt(), c.accepted ? Answer{3, "ravelbox: decryption failed"} : Answer{1, "ravelbox: wrong password"}, c.name);
        Run("sms {B}", {2, "ravelbox: encrypted backup not decrypted yet"}, c.name);
        const hostile::DeviceAnswer device = Open("11.4", "hostile pw", c.name);
        EXPECT_EQ(device.password, c.accepted ? 0 : -1) << c.name;
        EXPECT_EQ(device.threads, 0) << c.name;
    }
}

TEST_F(HostileBackup, EncryptedFilesShorterThanABlockOrNotWholeBlocks) {
    for (const char* version : {"9.3.5", "11.4"}) {
        for (size_t length : {7, 33}) {
            const std::string what = std::string(version) + ", " + std::to_string(length) + " bytes";
            WriteEncrypted(version);
            testsupport::WriteText(Stored("HomeDomain", kSms, std::atoi(version)), std::string(length, '\x42'));
            // The file is refused and counted, the others are decrypted; the copy holds no sms.db.
            Run(Decrypt(), {0, " indexed files into " + Backup() + "/zelmora; 1 could not be decrypted\n"}, what);
            const std::string id = backupgen::FileId("HomeDomain", kSms);
            EXPECT_FALSE(fs::exists(Backup() + "/zelmora/" + id) || fs::exists(Backup() + "/zelmora/" + id.substr(0, 2) + "/" + id));
            Run("sms {B}", kNoSmsDb, what);
            Run(Decrypt(), {0, "; 1 could not be decrypted\n"}, what + ", again");
        }
    }
}

TEST_F(HostileBackup, ADecryptedManifestDbWithHostileIds) {
    // iOS 10.0 and 10.1 keep Manifest.db in the clear: its copy is the decrypted index as the decryptor reads it.
    WriteEncrypted("10.1");
    const std::string smsId = backupgen::FileId("HomeDomain", kSms);
    std::string cipher;
    ASSERT_TRUE(backupgen::ReadFileBytes(Stored("HomeDomain", kSms, 10), cipher));
    testsupport::WriteText(Outside("bait"), cipher);
    Sql(Backup() + "/Manifest.db", "UPDATE Files SET fileID='../../bait' WHERE relativePath='" + kSms + "';");
    // The row is skipped: neither the bait outside is decrypted nor anything written beside the copy.
    Run(Decrypt(), {0, "indexed files into " + Backup() + "/zelmora; 1 not present in this backup\n"}, "hostile ids");
    Run("sms {B}", kNoSmsDb, "hostile ids");
    Run("find {B} sms.db", {1, "ravelbox: no backed-up file whose relative path contains 'sms.db'"}, "hostile ids");
    EXPECT_FALSE(fs::exists(Backup() + "/bait"));
}

TEST_F(HostileBackup, DatabasesThatAreNoneLackTablesOrColumns) {
    struct Case {
        const char* name;
        std::string sql;  // empty: the bytes are no database at all
    };
    const Case cases[] = {
        {"no database", ""},
        {"no tables of its kind", "CREATE TABLE unrelated(x); INSERT INTO unrelated VALUES(1);"},
        {"fewer columns",
         "CREATE TABLE message(ROWID INTEGER PRIMARY KEY, text TEXT); INSERT INTO message VALUES(1, 'hi');"
         "CREATE TABLE chat(ROWID INTEGER PRIMARY KEY); INSERT INTO chat VALUES(1);"
         "CREATE TABLE handle(ROWID INTEGER PRIMARY KEY); CREATE TABLE chat_message_join(chat_id INTEGER);"
         "INSERT INTO chat_message_join VALUES(1);"
         "CREATE TABLE ABPerson(ROWID INTEGER PRIMARY KEY, First TEXT); INSERT INTO ABPerson VALUES(1, 'Ann');"
         "CREATE TABLE ABMultiValue(UID INTEGER PRIMARY KEY, record_id INTEGER); INSERT INTO ABMultiValue VALUES(1, 1);"
         "CREATE TABLE ZCALLRECORD(Z_PK INTEGER PRIMARY KEY, ZADDRESS BLOB); INSERT INTO ZCALLRECORD VALUES(1, '+1');"},
    };
    for (const Case& c : cases) {
        WritePlain("11.4");
        // The call store is indexed like any file of the backup, so the device looks for it.
        Sql(Backup() + "/Manifest.db", "INSERT INTO Files VALUES('" + backupgen::FileId("HomeDomain", kCalls) +
                                           "', 'HomeDomain', '" + kCalls + "', 1, NULL);");
        for (const std::string& path : {Stored("HomeDomain", kSms, 11), Stored("HomeDomain", kBook, 11),
                                        Stored("HomeDomain", kCalls, 11)})
            hostile::WriteHostileDatabase(path, c.sql);
        Run("sms {B}", kSmsUnreadable, c.name);
        Run("contacts {B}", kBookUnreadable, c.name);
        Run("calls {B}", kCallsUnreadable, c.name);
        // A wipe makes its copy and vacuums what SQLite can open; bytes that are no database fail.
        Run("wipe sms {B} --registry {W}", c.sql.empty() ? Answer{1, "sms wipe: failed (code 51)"} : Answer{0, "sms wipe: done (code 50)"}, c.name);
        Run("delete sms {B} --registry {W} --select 0", {2, "ravelbox: no sms record 0 (0 listed)"}, c.name);
        const hostile::DeviceAnswer device = Open("11.4", "", c.name);
        EXPECT_EQ(device.sms, -1) << c.name;
        EXPECT_EQ(device.contacts, -1) << c.name;
        EXPECT_EQ(device.threads + device.people, 0) << c.name;
    }
}

TEST_F(HostileBackup, LinksThatLeadOutOfTheBackup) {
    WritePlain("11.4");
    const std::string sms = Stored("HomeDomain", kSms, 11);
    fs::rename(sms, Outside("elsewhere.db"));
    fs::create_symlink(Outside("elsewhere.db"), sms);
    // A link is no file of the backup: the reader refuses it and the registry copies nothing through it.
    Run("sms {B}", kSmsUnreadable, "sms.db a link");
    Run("wipe sms {B} --registry {W}", kNoSmsDbToCopy, "sms.db a link");
    Run("delete sms {B} --registry {W} --select 0", kNoSmsDbToCopy, "sms.db a link");
    EXPECT_EQ(Open("11.4", "", "sms.db a link").sms, -1);

    // A "zelmora" that leads elsewhere gets no write, not even the error log's folder.
    WriteEncrypted("11.4");
    fs::create_directories(Outside("copy-elsewhere"));
    fs::create_symlink(Outside("copy-elsewhere"), Backup() + "/zelmora");
    Run(Decrypt(), {3, "ravelbox: decryption failed"}, "zelmora a link");
    EXPECT_TRUE(fs::is_empty(Outside("copy-elsewhere")));
}

TEST_F(HostileBackup, ADatabaseFileThatIsAFolder) {
    WritePlain("11.4");
    for (const std::string& path : {Stored("HomeDomain", kSms, 11), Stored("HomeDomain", kBook, 11)}) {
        fs::remove(path);
        fs::create_directories(path + "/inside");
    }
    // The readers take a folder for no file; the registry finds nothing to copy.
    Run("sms {B}", kNoSmsDb, "folder");
    Run("contacts {B}", {1, "ravelbox: no address book in this backup"}, "folder");
    Run("wipe sms {B} --registry {W}", kNoSmsDbToCopy, "folder");
    Run("delete sms {B} --registry {W} --select 0", kNoSmsDbToCopy, "folder");
    const hostile::DeviceAnswer device = Open("11.4", "", "folder");
    EXPECT_EQ(device.threads + device.people, 0);
}

TEST_F(HostileBackup, AHashCacheWhoseLengthsRunPastItsEndIsRefused) {
    // An iOS 9 source of another kind than iTunes selects its files by the cache the host names.
    backupgen::BackupPlan source = SamplePlan("9.3.5");
    ASSERT_TRUE(backupgen::WriteMbdbBackup(Outside("source"), source));
    WritePlain("11.4");
    const std::string cache = backupgen::HashCacheBytes(backupgen::HashCacheOf(source.files));
    std::string longName = cache;
    longName.replace(12, 2, "\xff\xff");  // the first entry's first length
    struct Case {
        const char* name;
        std::string bytes;
    };
    for (const Case& c : {Case{"cut inside an entry", cache.substr(0, cache.size() - 5)}, Case{"a length past the end", longName},
                          Case{"counts more than it holds", backupgen::HashCacheBytes(backupgen::HashCacheOf(source.files), 1000)},
                          Case{"the head alone", cache.substr(0, 4)}}) {
        testsupport::WriteText(Outside("cache.bin"), c.bytes);
        const std::map<std::string, std::string> destination = testsupport::Snapshot(Backup());
        Run("restore " + testsupport::Quote(Outside("source")) + " {B} --kinds sms --source-kind sms --hash-cache " +
                testsupport::Quote(Outside("cache.bin")),
            {1, "restore: failed (2010: the source's local hash cache could not be read)"}, c.name);
        EXPECT_EQ(Changed(destination, testsupport::Snapshot(Backup())), "") << c.name << ": the destination changed";
    }
}

TEST_F(HostileBackup, ICloudSavePathsThatAreNoPlainNameAreSkipped) {
    backupgen::BackupPlan destination;
    destination.device.productVersion = "11.4";
    destination.files = backupgen::SampleFiles();
    WriteBackupDir(destination);
    for (const char* savePath : {"../bait", "../../bait", "/tmp/bait", "sub/../../bait", ".."}) {
        SCOPED_TRACE(savePath);
        fs::remove_all(Outside("icloud"));
        ASSERT_TRUE(backupgen::WriteICloudBackup(Outside("icloud"), {backupgen::MakeDownload("HomeDomain", kSms, "SQLite format 3", savePath)}, 10));
        // The bait lies where the hostile save path leads.
        testsupport::WriteText(Outside("bait"), "bait, not a backup file");
        // The row is skipped, so the run has nothing to write: the destination stays as it was.
        Run("restore " + testsupport::Quote(Outside("icloud")) + " {B} --kinds sms --source-kind icloud",
            {1, "restore: failed (1010: nothing selected in the source)"}, savePath);
        EXPECT_EQ(testsupport::CheckManifestDbBackup(Backup()), std::vector<std::string>{});
    }
}

TEST_F(HostileBackup, ASourceWhoseManifestDbIdsAreNoPlainIdWritesNothingOfThem) {
    // The source's sms.db row names a file outside its folder; the bait lies where that id leads.
    const std::string smsId = backupgen::FileId("HomeDomain", kSms);
    const std::string bait = "bait, not a backup file";
    ASSERT_TRUE(backupgen::WriteBackup(Outside("source"), SamplePlan("11.4")));
    testsupport::WriteText(Outside("bait"), bait);
    for (const std::string& id : {std::string("../bait"), "../" + smsId.substr(0, 37)}) {
        SCOPED_TRACE(id);
        WritePlain("11.4");
        Sql(Outside("source") + "/Manifest.db",
            "UPDATE Files SET fileID='" + id + "' WHERE relativePath='" + kSms + "' AND domain='HomeDomain';");
        const std::string destinationSms = testsupport::ReadText(Stored("HomeDomain", kSms, 11));
        const auto source = testsupport::Snapshot(Outside("source"));
        // The hostile row is skipped and logged; whatever else the kind selects is written as usual.
        testsupport::CommandRun run = testsupport::RunRavelbox(
            "restore " + testsupport::Quote(Outside("source")) + " " + testsupport::Quote(Backup()) + " --kinds sms");
        EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 1) << run.out << run.err;
        EXPECT_EQ(testsupport::Snapshot(Outside("source")), source);
        EXPECT_EQ(testsupport::ReadText(Stored("HomeDomain", kSms, 11)), destinationSms);
        EXPECT_EQ(testsupport::CheckManifestDbBackup(Backup()), std::vector<std::string>{});
        for (const auto& entry : testsupport::Snapshot(Backup()))
            EXPECT_EQ(entry.second.find(bait), std::string::npos) << entry.first;
        Sql(Outside("source") + "/Manifest.db",
            "UPDATE Files SET fileID='" + smsId + "' WHERE relativePath='" + kSms + "' AND domain='HomeDomain';");
    }
}
