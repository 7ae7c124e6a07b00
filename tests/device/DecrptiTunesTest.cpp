// Decryption of Manifest.mbdb backups: the padding rule, one file in chunks, and whole generated
// encrypted backups through the device (password, progress, stop, the copy that lookups answer).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "Common/Log.h"
#include "Win32Compat.h"
#include "backupgen/Encrypt.h"
#include "backupgen/Mbdb.h"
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

// Generates encrypted backups on disk, lets the device decrypt them into the zelmora folder inside
// the backup, and compares that copy with the plain bytes. In the fixture tests, WriteBackup fills
// both the backup folder and the member plain, MakeDevice opens the folder through the host, the
// password is set, and LoadData runs the task that decrypts. The password has to be accepted
// before the load, or nothing is written. Two tests at the top need no device and call the padding
// rule and the single-file decryption directly. The stop tests rely on the flag being read after
// each record's report, so their report counts are exact.
const char kPassword[] = "encrypted nine";

// Sorted because directory iteration has no fixed order. A missing folder gives the same empty
// list as an empty one, so comparing with an empty vector accepts both.
std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class MbdbDecryptTest : public testsupport::DecryptTest {
protected:
    // The base constructor has already set the backup path and the encrypted mark. The version has
    // to be in the host before MakeDevice passes the host to the factory.
    MbdbDecryptTest() {
        host.productVersion = "9.3.5";
        host.iosMajor = 9;
    }

    // The sample files, the edge files and the SMS items, encrypted as iOS 9 does.
    void WriteBackup() {
        backupgen::BackupPlan plan;
        plan.device.productVersion = "9.3.5";
        plan.files = backupgen::SampleFiles();
        std::string error;
        // An ASSERT in a helper returns from the helper and not from the test, so after a failure
        // here the test body still goes on with an incomplete backup.
        ASSERT_TRUE(backupgen::SmsBackupItems(backupgen::SampleSmsBackup(9), plan.files, &error)) << error;
        backupgen::KeybagOptions options;
        options.password = kPassword;
        // Besides writing the backup, this fills plain, the list that ExpectPlainCopy later
        // compares with.
        ASSERT_TRUE(backupgen::WriteEncryptedMbdbBackup(backup, plan, options, &plain));
    }

    // Every file item of positive size has its plain bytes in the copy; the empty one has no copy.
    void ExpectPlainCopy() {
        for (const backupgen::BackupFile& file : plain) {
            const std::string copy = Copy(backupgen::FileId(file.domain, file.relativePath));
            SCOPED_TRACE(file.relativePath);
            // A record of size zero is expected to leave no file at all, so a zero-byte copy would
            // fail here.
            if (file.content.empty()) {
                EXPECT_FALSE(fs::exists(copy));
                continue;
            }
            ASSERT_TRUE(fs::exists(copy));
            // The size is compared first because leftover padding then shows up as a plain number.
            // The content check uses EXPECT_TRUE with == so that a mismatch does not print whole
            // files.
            EXPECT_EQ(fs::file_size(copy), file.content.size());
            EXPECT_TRUE(testsupport::ReadText(copy) == file.content);
        }
    }

    // Copies lie directly under zelmora by file id, without a subfolder for the first two
    // characters.
    std::string Copy(const std::string& id) const { return backup + "/zelmora/" + id; }

};

}  // namespace

TEST(BlockPadding, OnlyAWholeRunOfItsOwnLengthIsPadding) {
    struct Case {
        std::string tail;
        size_t padding;
    };
    // The last byte names the padding length, and that many bytes at the end must all hold the
    // same value. In the third case the last byte is 4 and the last four bytes are all 4, so 4 is
    // returned. In the sixth the last byte is also 4, but only two such bytes stand there, so the
    // answer is 0 and nothing would be cut.
    const Case cases[] = {
        {std::string(15, 'a') + "\x01", 1},
        {std::string(16, '\x10'), 16},
        {std::string(12, 'a') + std::string(4, '\x04'), 4},
        {std::string(15, 'a') + std::string(1, '\0'), 0},           // last byte 0
        {std::string(15, 'a') + "\x11", 0},                          // above a block
        {std::string(13, 'a') + "\x03\x04\x04", 0},                  // the run is not all equal
        {std::string(2, '\x03'), 0},                                 // longer than the chunk
        {std::string(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail.size());
        EXPECT_EQ(BlockPaddingLength(reinterpret_cast<const unsigned char*>(c.tail.data()), c.tail.size()), c.padding);
    }
}

TEST(DecryptBackupFile, ChunkedDecryptionGivesThePlainBytesAndRefusesPartialBlocks) {
    TempDir dir;
    const std::string key(32, 'k');
    const std::wstring source = AnsiToWide(dir.File("source")), target = AnsiToWide(dir.File("target"));
    const unsigned char* rawKey = reinterpret_cast<const unsigned char*>(key.data());
    // The sizes sit on both sides of a block edge and of a chunk edge. The last one runs past two
    // chunks by one block and one byte (17 = 16 + 1), so the padding is found in a later chunk
    // than the first.
    for (size_t size : {size_t(0), size_t(15), size_t(16), kDecryptChunkSize - 1, kDecryptChunkSize,
                        kDecryptChunkSize + 1, 2 * kDecryptChunkSize + 17}) {
        SCOPED_TRACE(size);
        std::string plain(size, '\0');
        // The product alone repeats every 256 bytes. The shifted term moves the pattern by one
        // every 4096 bytes: index 0 gives 0 and index 4096 gives 1. Swapped or repeated chunks
        // therefore show up in the comparison.
        for (size_t i = 0; i < size; ++i) plain[i] = static_cast<char>(i * 131 + (i >> 12));
        testsupport::WriteText(dir.File("source"), backupgen::EncryptFileContent(key, plain));
        ASSERT_EQ(DecryptBackupFile(rawKey, source, target), FileDecryptResult::Done);
        EXPECT_TRUE(testsupport::ReadText(dir.File("target")) == plain);
    }
    // Without padding the file keeps every byte.
    std::string unpadded = backupgen::EncryptFileContent(key, std::string(32, 'p'));
    // Cutting to 32 bytes drops the padding block and leaves the two blocks of text. The last
    // plain byte is then 'p', which is 112 and above the block size of 16, so the padding rule
    // removes nothing.
    unpadded.resize(32);
    testsupport::WriteText(dir.File("source"), unpadded);
    ASSERT_EQ(DecryptBackupFile(rawKey, source, target), FileDecryptResult::Done);
    EXPECT_EQ(testsupport::ReadText(dir.File("target")), std::string(32, 'p'));

    // 20 bytes are not whole blocks: refused, and the copy of an earlier run goes too.
    testsupport::WriteText(dir.File("source"), std::string(20, 'c'));
    // 20 is one block of 16 plus 4 bytes.
    EXPECT_EQ(DecryptBackupFile(rawKey, source, target), FileDecryptResult::NotBlocks);
    EXPECT_FALSE(fs::exists(dir.File("target")));
    EXPECT_EQ(DecryptBackupFile(rawKey, AnsiToWide(dir.File("missing")), target), FileDecryptResult::NoSource);
    // A folder given as the source is answered like a missing file.
    EXPECT_EQ(DecryptBackupFile(rawKey, AnsiToWide(dir.path()), target), FileDecryptResult::NoSource);
    // The target was already gone before the two NoSource calls, so this shows that they do not
    // leave an empty file behind.
    EXPECT_FALSE(fs::exists(dir.File("target")));
}

TEST_F(MbdbDecryptTest, RightPasswordDecryptsEveryFileAndLookupsAnswerTheCopy) {
    WriteBackup();
    CRavelbox* device = MakeDevice();
    ASSERT_EQ(device->SetiTunesBackupPassword(kPassword), 0);
    RecordingCallback callback;
    LoadData(device, &callback);
    EXPECT_TRUE(IsBackupDecrypted(device));
    // A null device is answered with false and must not fault.
    EXPECT_FALSE(IsBackupDecrypted(nullptr));
    ExpectPlainCopy();
    // Guards the sample set. If one of these edge files were dropped from it, ExpectPlainCopy
    // would still pass but would no longer cover that case.
    for (const char* edge : {"IMG_0002.MOV", "chunk-and-a-byte.dat", "Envelope Index"})
        EXPECT_TRUE(std::any_of(plain.begin(), plain.end(),
                                [edge](const backupgen::BackupFile& f) { return f.relativePath.find(edge) != std::string::npos; }));

    // The index is still read from the backup's own Manifest.mbdb; its lookups lead into the copy.
    const std::wstring found = FindBackupFilePath(device, "Library/SMS/sms.db");
    const std::string id = backupgen::FileId("HomeDomain", "Library/SMS/sms.db");
    EXPECT_EQ(NativePathW(found), Copy(id));
    // The SQLite header text is 15 characters and a closing zero byte. Comparing 15 leaves the
    // zero out and still proves that the file was decrypted.
    EXPECT_EQ(testsupport::ReadText(Copy(id)).compare(0, 15, "SQLite format 3"), 0);
    // Folders are records in the index too, so the count is compared with the files plus their
    // folders and not with plain alone.
    EXPECT_EQ(device->GetMbdbParser()->records.size(), backupgen::WithFolders(plain).size());
    // The key-database list beside the executable names the copy too (UTF-16LE, ASCII paths here).
    std::string config;
    // Dropping the zero bytes turns UTF-16LE into plain text as long as every character is ASCII:
    // 41 00 becomes 'A'.
    for (char c : testsupport::ReadText(dir.File("AttachDBName.config")))
        if (c) config += c;
    size_t lines = 0, inCopy = 0;
    std::istringstream list(config);
    // The comparison adds 0 or 1 for each line. The searched text mixes both separators because
    // the folder is joined with a backslash and the id with a slash.
    for (std::string line; std::getline(list, line); ++lines) inCopy += line.find("\\zelmora/") != std::string::npos;
    // Without this check an empty list would pass the next one, as 0 equals 0.
    EXPECT_GT(lines, 0u);
    EXPECT_EQ(inCopy, lines) << config;
    EXPECT_NE(config.find("\\zelmora/" + id + "\n"), std::string::npos) << config;
    // The generated keys as iOS stores them: the class little-endian, then the wrap (with the sender's
    // public key in front for the Curve25519 class).
    for (const MbdbRecord* record : device->GetMbdbParser()->records) {
        // Records without a key have no layout to check.
        if (record->encryptionKey.empty()) continue;
        const std::string cls(1, static_cast<char>(record->protectionClass));
        EXPECT_EQ(record->encryptionKey.substr(0, 4), cls + std::string(3, '\0'));
        // Wrapping a 32-byte key gives 40 bytes, so the usual length is 4 + 40 = 44. Class 2 also
        // carries the 32-byte public key: 4 + 32 + 40 = 76.
        EXPECT_EQ(record->encryptionKey.size(), record->protectionClass == 2 ? 76u : 44u) << record->relativePath;
    }
    device->Release(&host);
}

TEST_F(MbdbDecryptTest, WrongPasswordWritesNothingAndTheRightOneLaterDecrypts) {
    WriteBackup();
    CRavelbox* device = MakeDevice();
    EXPECT_EQ(device->SetiTunesBackupPassword("not it"), -1);
    // The load still runs after the refused password. It must end without writing a copy and
    // without marking the device as decrypted.
    LoadData(device, nullptr);
    EXPECT_FALSE(device->IsDecrypted());
    EXPECT_EQ(Names(backup + "/zelmora"), std::vector<std::string>());
    // Calling the decryptor directly, past the load task, is refused as well.
    EXPECT_EQ(device->GetDecryptor()->DecrptiTunesEncryptionData(nullptr), -1);

    // The same device is used again, so this also checks that the failed attempt leaves nothing
    // behind that blocks a later one.
    EXPECT_EQ(device->SetiTunesBackupPassword(kPassword), 0);
    LoadData(device, nullptr);
    EXPECT_TRUE(device->IsDecrypted());
    ExpectPlainCopy();
    device->Release(&host);
}

TEST_F(MbdbDecryptTest, OneReportPerRecordAndAStopBeforeTheFirstEndsAfterItsReport) {
    WriteBackup();
    CRavelbox* device = MakeDevice();
    ASSERT_EQ(device->SetiTunesBackupPassword(kPassword), 0);
    IDecrptiTunes* decryptor = device->GetDecryptor();
    // The parser is handed over by hand because this test calls the decryptor itself and does not
    // go through the load task.
    decryptor->SetMbdbParser(device->GetMbdbParser());
    const int64_t n = static_cast<int64_t>(device->GetMbdbParser()->records.size());

    RecordingCallback all;
    EXPECT_EQ(decryptor->DecrptiTunesEncryptionData(&all), 0);
    const std::vector<testsupport::CallbackEvent> events = all.Events();
    ASSERT_EQ(static_cast<int64_t>(events.size()), n);
    for (int64_t i = 0; i < n; ++i) {
        EXPECT_EQ(events[i].code, kCodeDecryptProgress);
        // The position counts from 1 and ends at the total. Records that produce no copy, such as
        // folders, are reported too, so there are no gaps.
        EXPECT_EQ(events[i].current, i + 1);
        EXPECT_EQ(events[i].total, n);
    }

    // The first run filled the folder. It is emptied so that a file written by the stopped run
    // would be noticed.
    fs::remove_all(backup + "/zelmora");
    fs::create_directories(backup + "/zelmora");
    RecordingCallback stopped;
    // Set before the call, and the call does not clear it on entry. The first record is still
    // reported, then the flag is read and the run ends with -1 before any file is written.
    decryptor->SetStopFlag(true);
    EXPECT_EQ(decryptor->DecrptiTunesEncryptionData(&stopped), -1);
    ASSERT_EQ(stopped.Events().size(), 1u);
    EXPECT_EQ(stopped.Events()[0].current, 1);
    EXPECT_EQ(Names(backup + "/zelmora"), std::vector<std::string>());

    // Nothing to walk, or nothing to walk with.
    CMbdbParser empty;
    decryptor->SetMbdbParser(&empty);
    // Cleared so that the -1 below comes from the empty parser and not from the earlier stop.
    decryptor->SetStopFlag(false);
    RecordingCallback none;
    EXPECT_EQ(decryptor->DecrptiTunesEncryptionData(&none), -1);
    decryptor->SetMbdbParser(nullptr);
    EXPECT_EQ(decryptor->DecrptiTunesEncryptionData(&none), -1);
    EXPECT_TRUE(none.Events().empty());
    device->Release(&host);
}

namespace {

// Stops the device from another thread at the first report, and waits until the stop is seen.
class StopAtFirstReport : public CCallBack {
public:
    explicit StopAtFirstReport(CRavelbox* device) : device(device) {}
    ~StopAtFirstReport() {
        // Destroying a std::thread that is still joinable ends the program. If no progress report
        // came, no thread was started and there is nothing to join.
        if (stopper.joinable()) stopper.join();
    }
    int OnStateChange(int code, int64_t, int64_t, int) override {
        // Reports with other codes are passed over, so they neither count nor start the stop.
        if (code != kCodeDecryptProgress) return 0;
        ++reports;
        if (reports == 1) {
            // Started for the first report only, since assigning to a thread that is still
            // joinable would also end the program.
            stopper = std::thread([this]() { device->StopDecrptDBFile(); });
            IDecrptiTunes* decryptor = device->GetDecryptor();
            // Holds the first report open until the flag is visible. Otherwise the decryption
            // could move on to a second record before the other thread ran, and the count of 1
            // would fail now and then. The wait is limited to 500 rounds of 2 ms, about one
            // second, so a stop that is not seen fails the test and does not hang it.
            for (int i = 0; i < 500 && !decryptor->IsStopRequested(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return 0;
    }
    CRavelbox* device;
    std::thread stopper;
    int reports = 0;
};

}  // namespace

TEST_F(MbdbDecryptTest, StopFromAnotherThreadLeavesTheFlagClearAndANewTaskDecrypts) {
    WriteBackup();
    CRavelbox* device = MakeDevice();
    ASSERT_EQ(device->SetiTunesBackupPassword(kPassword), 0);
    {
        // The inner scope matters: its end joins the stopping thread, so the stop call has
        // returned before the flags are checked and the second task starts.
        StopAtFirstReport stop(device);
        LoadData(device, &stop);
        EXPECT_EQ(stop.reports, 1);  // the flag is read once per record, after its report
    }
    EXPECT_FALSE(device->IsDecrypted());
    EXPECT_FALSE(device->GetDecryptor()->IsDecrypting());
    // No call in between resets the stop, so a flag left behind by the first run could show here.
    LoadData(device, nullptr);
    EXPECT_TRUE(device->IsDecrypted());
    ExpectPlainCopy();
    device->Release(&host);
}

TEST_F(MbdbDecryptTest, SkippedRecordsAndTheirLogLines) {
    backupgen::KeybagOptions options;
    options.password = kPassword;
    options.secondStage = false;
    options.classes = backupgen::AllProtectionClasses();
    const backupgen::GeneratedKeybag keybag = backupgen::MakeKeybag(options);
    // The content includes the path, so each item has different plain bytes and a mix-up between
    // files would be seen.
    auto item = [](const char* path, uint32_t cls) {
        backupgen::BackupFile f;
        f.domain = "HomeDomain";
        f.relativePath = path;
        f.content = std::string("the plain bytes of ") + path;
        f.protectionClass = cls;
        return f;
    };
    // One good file, one cut to 20 bytes of cipher text, then keys that do not unwrap (class 1 and
    // class 3) and a record without a key.
    std::vector<backupgen::BackupFile> files = {item("good", 3), item("partial", 3)};
    ASSERT_TRUE(backupgen::EncryptBackupFiles(files, keybag));
    files[1].content.resize(20);
    // The length is given explicitly because the literal would otherwise end at its first zero
    // byte. With 4 + 40 = 44 bytes the key has the normal length, so it is the unwrapping that
    // fails and not a length check.
    const std::string badKey = std::string("\x03\0\0\0", 4) + std::string(40, 'x');
    for (auto [path, cls] : {std::pair<const char*, uint32_t>{"class-one", 1}, {"class-three", 3}, {"no-key", 3}}) {
        backupgen::BackupFile f = item(path, cls);
        // 32 bytes are two whole blocks, so these records are skipped because of their keys and
        // not because of their size. A plain size of 20 also fits, since padding takes it to 32.
        f.content = std::string(32, 'c');
        f.recordedSize = 20;
        if (std::string(path) != "no-key") f.encryptionKey = badKey;
        files.push_back(f);
    }
    backupgen::BackupPlan plan;
    plan.device.productVersion = "9.3.5";
    plan.device.encrypted = true;
    plan.device.keybag = keybag.blob;
    // Without folder records the five items are the whole index, so the log lines counted below
    // can come only from them.
    plan.addFolders = false;
    plan.files = files;
    ASSERT_TRUE(backupgen::WriteMbdbBackup(backup, plan));
    const std::string partialCopy = Copy(backupgen::FileId("HomeDomain", "partial"));
    fs::create_directories(backup + "/zelmora");
    // The copy is planted under the id of the truncated file, to show that refusing a file also
    // removes its old copy.
    testsupport::WriteText(partialCopy, "left by an earlier run");

    // Made before the device, so that the lines the device writes from its creation on are
    // captured.
    LogCapture log;
    CRavelbox* device = MakeDevice();
    ASSERT_EQ(device->SetiTunesBackupPassword(kPassword), 0);
    LoadData(device, nullptr);
    EXPECT_TRUE(device->IsDecrypted());  // the good file's key unwrapped
    EXPECT_EQ(testsupport::ReadText(Copy(backupgen::FileId("HomeDomain", "good"))), "the plain bytes of good");
    EXPECT_EQ(Names(backup + "/zelmora"), std::vector<std::string>{backupgen::FileId("HomeDomain", "good")});
    EXPECT_FALSE(fs::exists(partialCopy));
    // Two records carry the bad key, yet one line is expected: the class 1 record is skipped
    // without a message.
    EXPECT_EQ(testsupport::LinesWith(log.Text(), "DecrptiTunesEncrytionData failed for unwrapKeyForClass"), 1u);  // not for class 1
    EXPECT_EQ(testsupport::LinesWith(log.Text(), "DecrptiTunesEncrytionData failed for encrytion key null"), 1u);
    EXPECT_EQ(testsupport::LinesWith(log.Text(), "DecrptiTunesEncrytionData failed for cipher text not whole blocks: " +
                        backupgen::FileId("HomeDomain", "partial")),
              1u);
    EXPECT_EQ(testsupport::LinesWith(log.Text(), "SetiTunesBackupPassword..."), 1u);  // the capture sees the device's lines
    // The password must not appear in any captured line.
    EXPECT_EQ(testsupport::LinesWith(log.Text(), kPassword), 0u);
    device->Release(&host);
}

TEST_F(MbdbDecryptTest, LinksInTheCopyDoNotCarryWritesOutOfIt) {
    WriteBackup();
    const std::string outside = dir.File("outside");
    fs::create_directories(outside);
    testsupport::WriteText(outside + "/kept", "not to be overwritten");
    // A file of the copy that is a link to a file outside: replaced by the copy, the file kept.
    const std::string sms = backupgen::FileId("HomeDomain", "Library/SMS/sms.db");
    fs::create_directories(backup + "/zelmora");
    // The link has the name the decrypted sms.db will get. Opening that name for writing would
    // follow the link and overwrite the file outside.
    fs::create_symlink(outside + "/kept", Copy(sms));
    CRavelbox* device = MakeDevice();
    ASSERT_EQ(device->SetiTunesBackupPassword(kPassword), 0);
    LoadData(device, nullptr);
    EXPECT_TRUE(device->IsDecrypted());
    EXPECT_FALSE(fs::is_symlink(Copy(sms)));
    EXPECT_EQ(testsupport::ReadText(outside + "/kept"), "not to be overwritten");
    device->Release(&host);

    // A copy folder that is a link to a folder outside: nothing is decrypted into it.
    fs::remove_all(backup + "/zelmora");
    // Removing the old folder first frees the name. This time the folder itself is the link, so
    // every copy would land outside.
    fs::create_directory_symlink(outside, backup + "/zelmora");
    CRavelbox* again = MakeDevice();
    ASSERT_EQ(again->SetiTunesBackupPassword(kPassword), 0);
    LoadData(again, nullptr);
    EXPECT_FALSE(again->IsDecrypted());
    // The outside folder still holds just the file put there at the start.
    EXPECT_EQ(Names(outside), std::vector<std::string>{"kept"});
    again->Release(&host);
}
