// Decryption of Manifest.db backups: whole generated encrypted backups of 10.1, 10.3 and 11 through
// the device, the row walk's reports, log lines and stop, and hostile archived records and file ids.
#include <gtest/gtest.h>

#include <plist/plist.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>

#include "Win32Compat.h"
#include "backupgen/Encrypt.h"
#include "backupgen/SmsDb.h"
#include "device/DecrptiTunes.h"
#include "device/DecryptFixture.h"
#include "device/MbdbParser.h"
#include "ravelbox/Decryption.h"
#include "ravelbox/FileLookup.h"

using testsupport::LogCapture;
using testsupport::RecordingCallback;
using testsupport::TempDir;

namespace fs = std::filesystem;

namespace {

const char kPassword[] = "encrypted ten";
// One more than a 32-bit unsigned integer can hold, so a size cut to 32 bits would come out as 0.
// The cast comes before the shift because shifting a 32-bit int by 32 is undefined.
constexpr int64_t k4GiB = int64_t(1) << 32;

// Sets only domain, path and content. Callers that need a certain recorded size, protection class
// or key set those fields on the returned value.
backupgen::BackupFile Item(const std::string& path, const std::string& content) {
    backupgen::BackupFile f;
    f.domain = "HomeDomain";
    f.relativePath = path;
    f.content = content;
    return f;
}

// Tests call WriteBackup before they make a device, since it sets the host's version as well as
// the files on disk. It also fills `plain`, the list that ExpectPlainCopy later holds the copy
// against.
class ManifestDbDecryptTest : public testsupport::DecryptTest {
protected:
    // The sample, edge and SMS files, one whose record says 4 GiB, encrypted as `version` does.
    void WriteBackup(const std::string& version, std::vector<backupgen::BackupFile> files = {}, bool folders = true) {
        host.productVersion = version;
        // atoi stops at the first dot, so "10.3.1" gives 10. Host and plan take their version from
        // the same string and cannot disagree.
        host.iosMajor = std::atoi(version.c_str());
        backupgen::BackupPlan plan;
        plan.device.productVersion = version;
        plan.addFolders = folders;
        plan.files = files;
        // An empty list asks for the default set; a caller's own list is used as it is, without
        // the samples, the SMS items or the 4 GiB record.
        if (files.empty()) {
            plan.files = backupgen::SampleFiles();
            std::string error;
            ASSERT_TRUE(backupgen::SmsBackupItems(backupgen::SampleSmsBackup(host.iosMajor), plan.files, &error)) << error;
            backupgen::BackupFile big = Item("Media/Recordings/long.m4a", "the first bytes of a long recording");
            // The content is 35 bytes long while the record claims 4 GiB. ExpectPlainCopy compares
            // with the content, so the copy must come out at 35 bytes, whatever the record says.
            big.recordedSize = k4GiB;
            plan.files.push_back(big);
        }
        backupgen::KeybagOptions options;
        options.password = kPassword;
        ASSERT_TRUE(backupgen::WriteEncryptedBackup(backup, plan, options, &plain));
    }

    // A file lies in a sub-folder named by the first two characters of its id: an id starting with
    // "3d" is looked for in zelmora/3d/.
    std::string Copy(const std::string& id) const { return backup + "/zelmora/" + id.substr(0, 2) + "/" + id; }

    // Everything in the copy but the error-log folder.
    std::vector<std::string> CopyEntries() const {
        // Paths are relative to the copy and sorted, because directory iteration has no fixed
        // order and the tests compare whole lists. The copy folder must exist, or the iterator
        // throws. Only the errlog entry itself is skipped: a file inside it would still be listed,
        // so an empty result also means an empty errlog.
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(backup + "/zelmora"))
            if (entry.path().filename() != "errlog") names.push_back(entry.path().lexically_relative(backup + "/zelmora"));
        std::sort(names.begin(), names.end());
        return names;
    }

    void ExpectPlainCopy() {
        for (const backupgen::BackupFile& file : plain) {
            SCOPED_TRACE(file.relativePath);
            const std::string copy = Copy(backupgen::FileId(file.domain, file.relativePath));
            // A missing file ends the check here, because file_size would throw on it.
            ASSERT_TRUE(fs::exists(copy));
            EXPECT_EQ(fs::file_size(copy), file.content.size());
            // Compared inside EXPECT_TRUE so that a mismatch does not print two whole binary
            // files.
            EXPECT_TRUE(testsupport::ReadText(copy) == file.content);
        }
    }

};

// plist_t is a void pointer, which the default deleter of unique_ptr cannot delete. Only root
// nodes belong in a Plist: what plist_dict_get_item returns is still owned by its root.
struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using Plist = std::unique_ptr<void, PlistFree>;

// Bytes that do not parse leave the node null, so the result is an empty pointer.
Plist ReadPlist(const std::string& bytes) {
    plist_t node = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &node);
    return Plist(node);
}

// The length is passed on because a binary property list may contain zero bytes. The library's
// buffer is freed once copied; the node stays the caller's.
std::string Binary(plist_t node) {
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(node, &bytes, &length);
    std::string out(bytes, length);
    plist_to_bin_free(bytes);
    return out;
}

}  // namespace

TEST_F(ManifestDbDecryptTest, EachGenerationDecryptsEveryFileAndMarksItsCopyNotEncrypted) {
    for (const char* version : {"10.1", "10.3.1", "11.4"}) {
        SCOPED_TRACE(version);
        // Clears the backup and copy of the previous version, so that no file from an earlier
        // round can satisfy the checks of this one.
        fs::remove_all(backup);
        WriteBackup(version);
        CRavelbox* device = MakeDevice();
        ASSERT_EQ(device->SetiTunesBackupPassword(kPassword), 0);
        LoadData(device, nullptr);
        EXPECT_TRUE(IsBackupDecrypted(device));
        ExpectPlainCopy();  // the empty file too, and the one whose record says 4 GiB

        // The index is read from the copy, and its lookups lead there.
        const std::string sms = backupgen::FileId("HomeDomain", "Library/SMS/sms.db");
        EXPECT_EQ(NativePathW(FindBackupFilePath(device, "Library/SMS/sms.db")), Copy(sms));
        EXPECT_EQ(testsupport::ReadText(Copy(sms)).compare(0, 15, "SQLite format 3"), 0);
        EXPECT_EQ(testsupport::ReadText(backup + "/zelmora/manifest.db").compare(0, 15, "SQLite format 3"), 0);

        for (const char* name : {"Info.plist", "Status.plist"})
            EXPECT_EQ(testsupport::ReadText(backup + "/zelmora/" + name), testsupport::ReadText(backup + "/" + name));
        const std::string manifest = testsupport::ReadText(backup + "/zelmora/Manifest.plist");
        EXPECT_EQ(manifest.compare(0, 8, "bplist00"), 0);
        Plist root = ReadPlist(manifest);
        // Starts at 1 so that an entry that is missing or not read fails the check below instead
        // of passing as 0.
        uint8_t encrypted = 1;
        plist_get_bool_val(plist_dict_get_item(root.get(), "IsEncrypted"), &encrypted);
        EXPECT_EQ(encrypted, 0);
        EXPECT_NE(plist_dict_get_item(root.get(), "BackupKeyBag"), nullptr);  // everything else is kept
        EXPECT_TRUE(fs::is_directory(backup + "/zelmora/errlog"));
        device->Release(&host);
    }
}

TEST_F(ManifestDbDecryptTest, WrongPasswordLeavesNothingAndAMissingStatusPlistIsNotCopied) {
    for (const char* version : {"10.1", "10.3.1"}) {
        SCOPED_TRACE(version);
        fs::remove_all(backup);
        WriteBackup(version);
        fs::remove(backup + "/Status.plist");
        CRavelbox* device = MakeDevice();
        // The same device is given the wrong password and then the right one, so a refused
        // password must not spoil the later attempt.
        EXPECT_EQ(device->SetiTunesBackupPassword("not it"), -1);
        LoadData(device, nullptr);
        EXPECT_FALSE(device->IsDecrypted());
        // Not even manifest.db may appear, although the 10.1 backup has an index that is readable
        // without a password.
        EXPECT_EQ(CopyEntries(), std::vector<std::string>());

        ASSERT_EQ(device->SetiTunesBackupPassword(kPassword), 0);
        LoadData(device, nullptr);
        EXPECT_TRUE(device->IsDecrypted());
        EXPECT_TRUE(fs::exists(backup + "/zelmora/Info.plist"));
        EXPECT_FALSE(fs::exists(backup + "/zelmora/Status.plist"));
        device->Release(&host);
    }
}

// The two counts fit a step of rows / 20 in whole numbers: 39 / 20 is 1, a line for every row, so
// 39 lines; 40 / 20 is 2, a line for every second row, so 20 lines.
TEST_F(ManifestDbDecryptTest, OneReportPerRowAndAProgressLineEveryTwentiethOfTheRows) {
    struct Case {
        size_t rows;
        size_t progressLines;
    };
    // The backup holds these edge files besides the ones passed in, so they count towards the
    // rows. The loop below adds files only until both together reach c.rows.
    const size_t edgeFiles = backupgen::EncryptionEdgeFiles().size();
    for (const Case& c : {Case{39, 39}, Case{40, 20}}) {
        SCOPED_TRACE(c.rows);
        fs::remove_all(backup);
        std::vector<backupgen::BackupFile> files;
        for (size_t i = 0; files.size() + edgeFiles < c.rows; ++i)
            files.push_back(Item("Library/Rows/row" + std::to_string(i), "row " + std::to_string(i)));
        // Folder entries are left out, so that the number of rows equals the number of files.
        WriteBackup("10.3.1", files, false);
        CRavelbox* device = MakeDevice();
        ASSERT_EQ(device->SetiTunesBackupPassword(kPassword), 0);
        LogCapture log;
        RecordingCallback callback;
        LoadData(device, &callback);
        EXPECT_TRUE(device->IsDecrypted());
        std::vector<testsupport::CallbackEvent> events = callback.Events();
        // LoadData reports other codes to the same callback; only the decryption progress events
        // are counted.
        events.erase(std::remove_if(events.begin(), events.end(),
                                    [](const testsupport::CallbackEvent& e) { return e.code != kCodeDecryptProgress; }),
                     events.end());
        ASSERT_EQ(events.size(), c.rows);
        for (size_t i = 0; i < c.rows; ++i) {
            EXPECT_EQ(events[i].current, static_cast<int64_t>(i + 1));
            EXPECT_EQ(events[i].total, static_cast<int64_t>(c.rows));
        }
        EXPECT_EQ(testsupport::LinesWith(log.Text(), "progress:"), c.progressLines);
        EXPECT_EQ(testsupport::LinesWith(log.Text(), "progress:" + std::to_string(c.rows) + "/" + std::to_string(c.rows)), 1u);
        EXPECT_EQ(testsupport::LinesWith(log.Text(), "decrpt all file success!!!"), 1u);
        device->Release(&host);
    }
}

TEST_F(ManifestDbDecryptTest, AStopBeforeTheFirstRowReportsOnceAndCopiesNoPlist) {
    WriteBackup("11.4");
    CRavelbox* device = MakeDevice();
    ASSERT_EQ(device->SetiTunesBackupPassword(kPassword), 0);
    IDecrptiTunes* decryptor = device->GetDecryptor();
    LogCapture log;
    RecordingCallback callback;
    // Set before the call, so the call must not clear the flag when it starts.
    decryptor->SetStopFlag(true);
    EXPECT_EQ(decryptor->DecrptiTunesEncryptionData(&callback), -2);
    // The first row is reported although the stop is already set, yet it is counted neither as a
    // file nor as a failure. The result -2 tells a stop from the -1 of a failure.
    ASSERT_EQ(callback.Events().size(), 1u);
    EXPECT_EQ(callback.Events()[0].current, 1);
    EXPECT_EQ(testsupport::LinesWith(log.Text(), "stop...."), 1u);
    EXPECT_EQ(testsupport::LinesWith(log.Text(), "decrpt total files = 0,fail = 0"), 1u);
    EXPECT_EQ(testsupport::LinesWith(log.Text(), "parse manifest.db fail!"), 1u);
    EXPECT_EQ(CopyEntries(), std::vector<std::string>{"manifest.db"});  // decrypted before the walk
    device->Release(&host);
}

TEST_F(ManifestDbDecryptTest, AnXmlManifestPlistDecryptsNothing) {
    WriteBackup("10.3.1");
    // The same tree is written back as XML, so the manifest differs from the generated one in
    // format and not in content.
    Plist root = ReadPlist(testsupport::ReadText(backup + "/Manifest.plist"));
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(root.get(), &xml, &length);
    testsupport::WriteText(backup + "/Manifest.plist", std::string(xml, length));
    plist_to_xml_free(xml);
    CDecrptiTunesIOS10 decryptor(AnsiToWide(backup));
    LogCapture log;
    EXPECT_EQ(decryptor.DecrptiTunesEncryptionData(nullptr), -1);
    EXPECT_EQ(testsupport::LinesWith(log.Text(), "decrpt manifest.db fail!"), 1u);
}

TEST(ManifestFileBlob, OnlyARecordWithSizeClassAndAWholeArchivedKeyIsTaken) {
    TempDir dir;
    CDecrptiTunesIOS10 decryptor(AnsiToWide(dir.path()));
    // Builds a record of class 2 whose size, 4 GiB + 5, would read as 5 if cut to 32 bits. To drop
    // Size, the archive is parsed, the key removed from entry 1 of $objects, where the file's
    // record lies, and the tree made binary again.
    auto archive = [](size_t keyLength, bool withSize = true) {
        backupgen::BackupFile f = Item("Library/a", "x");
        f.protectionClass = 2;
        f.recordedSize = k4GiB + 5;
        f.encryptionKey = std::string(keyLength, 'k');
        std::string bytes = backupgen::MBFileArchive(f, 1);
        if (withSize) return bytes;
        Plist root = ReadPlist(bytes);
        plist_dict_remove_item(plist_array_get_item(plist_dict_get_item(root.get(), "$objects"), 1), "Size");
        return Binary(root.get());
    };
    struct Case {
        const char* name;
        std::string blob;
        bool taken;
    };
    // 43 bytes is one short of the shortest key taken here, and a key length of 0 gives an archive
    // without NS.data.
    const Case cases[] = {
        {"44 bytes", archive(44), true},
        {"76 bytes of the Curve25519 class", archive(76), true},
        {"no NS.data", archive(0), false},
        {"43 bytes", archive(43), false},
        {"no Size", archive(44, false), false},
        {"not a property list", "not a property list", false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int cls = 0;
        // On success the parser hands over an array that the caller frees with delete[]. Starting
        // from null keeps the delete[] below valid for refused records that set no key.
        unsigned char* key = nullptr;
        size_t keyLength = 0;
        uint64_t size = 0;
        const bool taken = decryptor.ParseManifestFileBlob(reinterpret_cast<const unsigned char*>(c.blob.data()),
                                                           static_cast<int64_t>(c.blob.size()), cls, key, keyLength, size);
        EXPECT_EQ(taken, c.taken);
        if (taken) {
            EXPECT_EQ(cls, 2);
            EXPECT_EQ(size, uint64_t(k4GiB + 5));
            // The expected key is worked out from the blob: a run of 76 'k' means the long key,
            // otherwise the short one. keyLength bounds the comparison, as the key is not a
            // terminated string.
            EXPECT_EQ(std::string(reinterpret_cast<char*>(key), keyLength), c.blob.find(std::string(76, 'k')) != std::string::npos
                                                                                 ? std::string(76, 'k')
                                                                                 : std::string(44, 'k'));
        }
        delete[] key;
    }
}

TEST_F(ManifestDbDecryptTest, RowsWhoseIdIsNoFileIdOrWhoseFileIsCutAreCountedAsFailed) {
    WriteBackup("10.1");  // a plain Manifest.db: rows can be added to it
    // A cipher text cut to 20 bytes, not whole blocks.
    const std::string cut = backupgen::FileId("AppDomain-com.example.notes", "Documents/readme.txt");
    fs::resize_file(backup + "/" + cut.substr(0, 2) + "/" + cut, 20);
    // The cut file must have no copy, so it leaves the list that ExpectPlainCopy walks at the end.
    plain.erase(std::remove_if(plain.begin(), plain.end(),
                               [](const backupgen::BackupFile& f) { return f.relativePath == "Documents/readme.txt"; }),
                plain.end());
    // These two files have contents of their own, so the checks at the end can tell whether the id
    // "../x" led to a write outside the copy or brought an x into it.
    testsupport::WriteText(dir.File("x"), "outside the backup");
    testsupport::WriteText(backup + "/x", "beside the index");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2((backup + "/Manifest.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    const std::string blob = backupgen::MBFileArchive(Item("Library/x", "x"), 9);
    sqlite3_stmt* insert = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO Files VALUES (?, 'HomeDomain', 'Library/x', 1, ?)", -1, &insert, nullptr),
              SQLITE_OK);
    for (const char* id : {"../x", "ZZ"}) {
        // SQLITE_STATIC makes SQLite use the caller's memory without copying it, so id and blob
        // must live until the step is done. The reset lets the statement run again for the next
        // id.
        sqlite3_bind_text(insert, 1, id, -1, SQLITE_STATIC);
        sqlite3_bind_blob(insert, 2, blob.data(), static_cast<int>(blob.size()), SQLITE_STATIC);
        EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE);
        sqlite3_reset(insert);
    }
    // The statement goes first, because sqlite3_close refuses while one is still open. Both are
    // done before the device reads the index.
    sqlite3_finalize(insert);
    sqlite3_close(db);

    CRavelbox* device = MakeDevice();
    ASSERT_EQ(device->SetiTunesBackupPassword(kPassword), 0);
    LogCapture log;
    LoadData(device, nullptr);
    EXPECT_TRUE(device->IsDecrypted());  // failed files do not fail the walk
    EXPECT_EQ(testsupport::LinesWith(log.Text(), "decrpt file ../x fail!"), 1u);
    EXPECT_EQ(testsupport::LinesWith(log.Text(), "decrpt file ZZ fail!"), 1u);
    EXPECT_EQ(testsupport::LinesWith(log.Text(), "decrpt file " + cut + " fail!"), 1u);
    // The two added rows and the cut file.
    EXPECT_EQ(testsupport::LinesWith(log.Text(), ",fail = 3"), 1u);
    EXPECT_FALSE(fs::exists(Copy(cut)));
    EXPECT_EQ(testsupport::ReadText(dir.File("x")), "outside the backup");
    EXPECT_FALSE(fs::exists(backup + "/zelmora/x"));
    ExpectPlainCopy();
    device->Release(&host);
}

TEST_F(ManifestDbDecryptTest, LinksInTheCopyDoNotCarryWritesOutOfIt) {
    WriteBackup("10.3.1");
    const std::string outside = dir.File("outside");
    fs::create_directories(outside);
    // A sub-folder of the copy that is a link to a folder outside, and a plist that is a link to a file.
    const std::string sms = backupgen::FileId("HomeDomain", "Library/SMS/sms.db");
    fs::create_directories(backup + "/zelmora");
    // The link takes the place of the sub-folder where sms.db belongs, so a write that followed it
    // would land in the outside folder.
    fs::create_directory_symlink(outside, backup + "/zelmora/" + sms.substr(0, 2));
    testsupport::WriteText(dir.File("kept"), "not to be overwritten");
    fs::create_symlink(dir.File("kept"), backup + "/zelmora/Info.plist");
    CRavelbox* device = MakeDevice();
    ASSERT_EQ(device->SetiTunesBackupPassword(kPassword), 0);
    LoadData(device, nullptr);
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_EQ(testsupport::ReadText(dir.File("kept")), "not to be overwritten");
    // Together with the check above, this means the link itself was replaced by a copy of
    // Info.plist and its target was not written through.
    EXPECT_EQ(testsupport::ReadText(backup + "/zelmora/Info.plist"), testsupport::ReadText(backup + "/Info.plist"));
    device->Release(&host);
}
