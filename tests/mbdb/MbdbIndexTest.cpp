// The registry's index: both manifest layouts read into entries, a cut or foreign file, rows still in
// a Manifest.db's log, the lookups' rules, and one load shared by two threads.
#include <gtest/gtest.h>

#include <log4cpp/Category.hh>
#include <log4cpp/OstreamAppender.hh>

#include <filesystem>
#include <sstream>
#include <thread>

#include "Common/ByteReader.h"
#include "Common/SqliteRead.h"
#include "mbdb/MbdbCodec.h"
#include "mbdb/MbdbIndexRead.h"
#include "mbdb/RegistryFixture.h"

namespace {

using backupgen::FileId;
using backupgen::MbdbBytes;
using registrytest::Item;
using registrytest::Layout;
using registrytest::RegistryTest;

void FreeEntries(std::vector<MbdbEntry*>& entries) {
    for (MbdbEntry* e : entries) delete e;
    entries.clear();
}

// Entries read from a manifest, freed with the holder.
struct Read {
    explicit Read(const std::string& path) : entries(mbdb::ReadMBDB(path)) {}
    ~Read() { FreeEntries(entries); }
    std::vector<std::string> Paths() const {
        std::vector<std::string> out;
        for (const MbdbEntry* e : entries) out.push_back(e->relativePath);
        return out;
    }
    std::vector<MbdbEntry*> entries;
};

// Lines written to the log while alive. A process whose logger is not set up yet keeps this sink as
// its logger afterwards, so later cases of the process do not take it for a fresh one.
class LogCapture {
public:
    LogCapture() : start_(Sink().str().size()) {
        log4cpp::Category& root = log4cpp::Category::getRoot();
        stays_ = root.getAllAppenders().empty();
        appender_ = new log4cpp::OstreamAppender("registry-test", &Sink());
        root.addAppender(appender_);
    }
    ~LogCapture() {
        if (!stays_) log4cpp::Category::getRoot().removeAppender(appender_);
    }
    size_t Count(const std::string& line) const {
        const std::string text = Sink().str().substr(start_);
        size_t n = 0;
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
        return n;
    }

private:
    static std::ostringstream& Sink() {
        static std::ostringstream sink;
        return sink;
    }
    size_t start_;
    bool stays_ = false;
    log4cpp::Appender* appender_ = nullptr;
};

const std::string kBeginLine = "[Ravelbox] : mbdb ReadMBDB\n";

class MbdbIndexTest : public RegistryTest {};

TEST_F(MbdbIndexTest, BothLayoutsGiveTheFilesAndLeaveTheBackupUnchanged) {
    for (Layout layout : {Layout::kManifestDb, Layout::kManifestMbdb}) {
        SCOPED_TRACE(registrytest::LayoutName(layout));
        std::filesystem::remove_all(backup);
        WriteBackup(layout, {Item("HomeDomain", "Library/SMS/sms.db", "twelve bytes"),
                             Item("MediaDomain", "Media/DCIM/100APPLE/IMG_0001.JPG", "jpeg")});
        const auto before = registrytest::Snapshot(backup);
        MbdbIndex fresh;
        fresh.manifestPath = index.manifestPath;
        MbdbEntry* sms = fresh.FindRecordExact("HomeDomain", "Library/SMS/sms.db");
        ASSERT_NE(sms, nullptr);
        EXPECT_EQ(sms->fileId, FileId("HomeDomain", "Library/SMS/sms.db"));
        // Manifest.db knows only that a row is a file; Manifest.mbdb gives the byte count.
        EXPECT_EQ(sms->size, layout == Layout::kManifestDb ? 1 : 12);
        MbdbEntry* folder = fresh.FindRecordExact("HomeDomain", "Library/SMS");
        ASSERT_NE(folder, nullptr);
        EXPECT_EQ(folder->size, 0);
        MbdbEntry* root = fresh.FindRecordExact("HomeDomain", "");
        ASSERT_NE(root, nullptr);
        if (layout == Layout::kManifestMbdb) {
            EXPECT_EQ(root->fileId, "");  // no path, no file id
        }
        EXPECT_EQ(fresh.FindRecordExact("HomeDomain", "library/sms/sms.db"), nullptr);
        EXPECT_EQ(registrytest::Snapshot(backup), before);
    }
}

TEST_F(MbdbIndexTest, MbdbEntryKeepsItsFieldsAndRawParts) {
    const std::string hash("\x01\x02\xFE", 3);
    MbdbBytes b;
    b.Header().Str("HomeDomain").Str("Library/a.db").Absent().Str(hash).Str("key text");
    b.U16(0x81A4).U64(0x0000000700000009ULL).U32(501).U32(20).U32(1400000000).U32(1400000001).U32(1400000002);
    b.U64(4096).U8(3).U8(2);
    b.Str("com.apple.name").Str("plain").Str("binary").Str(std::string("\x00\x80", 2));
    std::filesystem::create_directories(backup);
    testsupport::WriteText(backup + "/Manifest.mbdb", b.bytes());

    Read read(backup + "/Manifest.mbdb");
    ASSERT_EQ(read.entries.size(), 1u);
    const MbdbEntry& e = *read.entries[0];
    EXPECT_EQ(e.domain, "HomeDomain");
    ASSERT_NE(e.domainBytes, nullptr);
    EXPECT_STREQ(e.domainBytes, "HomeDomain");
    EXPECT_EQ(e.domainLength, 10);
    EXPECT_EQ(e.domainLengthHigh, 0);
    EXPECT_EQ(e.domainLengthLow, 10);
    EXPECT_EQ(e.relativePath, "Library/a.db");
    EXPECT_EQ(e.fileId, FileId("HomeDomain", "Library/a.db"));
    EXPECT_EQ(e.linkTarget, "");
    EXPECT_EQ(e.linkTargetBytes, nullptr);
    EXPECT_EQ(e.linkTargetLengthHigh, 0xFF);
    EXPECT_EQ(e.dataHash, "0102FE");
    EXPECT_FALSE(e.dataHashIsText);
    EXPECT_EQ(e.encryptionKey, "key text");
    EXPECT_TRUE(e.encryptionKeyIsText);
    EXPECT_EQ(e.mode, 0x81A4);
    EXPECT_EQ(e.inodeHigh, 7u);
    EXPECT_EQ(e.inodeLow, 9u);
    EXPECT_EQ(e.userId, 501u);
    EXPECT_EQ(e.groupId, 20u);
    EXPECT_EQ(e.modificationTime, 1400000000);
    EXPECT_EQ(e.statusChangeTime, 1400000002);
    EXPECT_EQ(e.size, 4096);
    EXPECT_EQ(e.fixedLength, 30);
    ASSERT_NE(e.sizeBytes, nullptr);
    EXPECT_EQ(e.sizeBytes[6], 0x10);
    EXPECT_EQ(e.protectionClass, 3);
    ASSERT_NE(e.protectionClassBytes, nullptr);
    EXPECT_EQ(*e.protectionClassBytes, 3);
    ASSERT_EQ(e.propertyCount, 2);
    ASSERT_EQ(e.properties.size(), 2u);
    EXPECT_EQ(e.properties[0]->name, "com.apple.name");
    EXPECT_EQ(e.properties[0]->value, "plain");
    EXPECT_TRUE(e.properties[0]->valueIsText);
    EXPECT_EQ(e.properties[1]->value, "0080");
    EXPECT_FALSE(e.properties[1]->valueIsText);
}

TEST_F(MbdbIndexTest, StringsAndValuesAtTheirLimits) {
    struct Case {
        const char* name;
        std::string bytes;
        int64_t position;  // where reading ends
        bool isText;
    };
    const std::string longer = MbdbBytes().U16(9).Raw("abc").bytes();
    for (const Case& c : {Case{"absent", MbdbBytes().Absent().bytes(), 2, false},
                          Case{"empty", MbdbBytes().U16(0).bytes(), 2, true},
                          Case{"one length byte", std::string(1, '\0'), 0, false},
                          Case{"longer than the file", longer, static_cast<int64_t>(longer.size()), false}}) {
        SCOPED_TRACE(c.name);
        ByteReader file(c.bytes.data(), c.bytes.size());
        int64_t position = 0;
        uint8_t high = 1, low = 1;
        char* bytes = reinterpret_cast<char*>(&high);
        int length = 5;
        bool isText = !c.isText;
        EXPECT_EQ(mbdb::ReadMbdbEntryValue(file, position, high, low, bytes, length, isText), "");
        EXPECT_EQ(position, c.position);
        EXPECT_EQ(bytes, nullptr);
        EXPECT_EQ(length, 0);
        EXPECT_EQ(isText, c.isText);
    }
}

TEST_F(MbdbIndexTest, CutFileGivesTheEntriesBeforeTheCut) {
    const std::vector<backupgen::BackupFile> rows = {Item("HomeDomain", "Library/one", "1"),
                                                     Item("HomeDomain", "Library/two", "22"),
                                                     Item("HomeDomain", "Library/three", "333")};
    const std::string whole = backupgen::MbdbFileBytes(rows);
    const size_t third = whole.size() - backupgen::MbdbRecordBytes(rows[2], 0).size();
    std::filesystem::create_directories(backup);
    const std::string path = backup + "/Manifest.mbdb";
    for (size_t cut = third; cut < whole.size(); ++cut) {
        testsupport::WriteText(path, whole.substr(0, cut));
        Read read(path);
        EXPECT_EQ(read.Paths(), (std::vector<std::string>{"Library/one", "Library/two"})) << "cut at " << cut;
    }
    testsupport::WriteText(path, whole);
    EXPECT_EQ(Read(path).entries.size(), 3u);
    testsupport::WriteText(path, whole.substr(0, kMbdbHeaderSize));
    EXPECT_TRUE(Read(path).entries.empty());
}

TEST_F(MbdbIndexTest, FileNameDecidesTheReaderAndForeignFilesGiveNothing) {
    WriteBackup(Layout::kManifestDb, {Item("HomeDomain", "Library/SMS/sms.db")});
    const std::string sqlite = testsupport::ReadText(backup + "/Manifest.db");
    testsupport::WriteText(backup + "/manifest.db", sqlite);
    testsupport::WriteText(backup + "/Manifest.mbdb", "mbdb\x04\x00" + std::string(60, '\0'));
    struct Case {
        const char* name;
        std::string path;
        size_t entries;
    };
    for (const Case& c : {Case{"Manifest.db", backup + "/Manifest.db", 4},
                          Case{"backslash separator", backup + "\\Manifest.db", 4},
                          Case{"lower-case name: read as Manifest.mbdb", backup + "/manifest.db", 0},
                          Case{"wrong version bytes", backup + "/Manifest.mbdb", 0},
                          Case{"no separator", "Manifest.db", 0},
                          Case{"empty", "", 0},
                          Case{"missing", backup + "/Manifest.none", 0}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Read(c.path).entries.size(), c.entries);
    }
    ReadDb db;
    EXPECT_EQ(mbdb::OpenManifestDb(nullptr, &db), -2);
    EXPECT_EQ(mbdb::OpenManifestDb((backup + "/Manifest.db").c_str(), nullptr), -2);
    EXPECT_EQ(mbdb::OpenManifestDb((backup + "/Manifest.mbdb").c_str(), &db), SQLITE_NOTADB);
}

TEST_F(MbdbIndexTest, IndexThatGaveNothingIsReadAgain) {
    std::filesystem::create_directories(backup);
    index.manifestPath = backup + "/Manifest.mbdb";
    EXPECT_EQ(index.FindRecord("HomeDomain", "sms.db"), nullptr);  // no file yet
    testsupport::WriteText(index.manifestPath, "not an index");
    EXPECT_EQ(index.FindSmsDb(), nullptr);
    testsupport::WriteText(index.manifestPath, backupgen::MbdbFileBytes({Item("HomeDomain", "Library/SMS/sms.db")}));
    ASSERT_NE(index.FindSmsDb(), nullptr);
    // Loaded once: a later change of the file is not seen.
    testsupport::WriteText(index.manifestPath, backupgen::MbdbFileBytes({Item("HomeDomain", "Library/other")}));
    EXPECT_NE(index.FindSmsDb(), nullptr);
}

TEST_F(MbdbIndexTest, ManifestDbRowsInItsLogAreReadAndNothingIsLeftBesideIt) {
    WriteBackup(Layout::kManifestDb, {Item("HomeDomain", "Library/SMS/sms.db")});
    ASSERT_TRUE(backupgen::AppendManifestDbRowsToLog(index.manifestPath, {Item("HomeDomain", "Library/Notes/notes.sqlite")}));
    ASSERT_TRUE(std::filesystem::file_size(index.manifestPath + "-wal") > 0);
    const auto before = registrytest::Snapshot(backup);
    MbdbEntry* notes = index.FindRecordExact("HomeDomain", "Library/Notes/notes.sqlite");
    ASSERT_NE(notes, nullptr);
    EXPECT_EQ(notes->fileId, FileId("HomeDomain", "Library/Notes/notes.sqlite"));
    EXPECT_EQ(registrytest::Snapshot(backup), before);
}

TEST_F(MbdbIndexTest, LookupRules) {
    for (Layout layout : {Layout::kManifestDb, Layout::kManifestMbdb}) {
        SCOPED_TRACE(registrytest::LayoutName(layout));
        std::filesystem::remove_all(backup);
        WriteBackup(layout, {Item("HomeDomain", "Library/sms.db.old/sms.db"),  // "sms.db" occurs before its end
                             Item("HomeDomain", "Library/SMS/sms.db-wal"), Item("CameraRollDomain", "Library/SMS/sms.db"),
                             Item("HomeDomain", "Library/SMS/sms.db")});
        MbdbIndex fresh;
        fresh.manifestPath = index.manifestPath;
        MbdbEntry* suffix = fresh.FindRecord("HomeDomain", "sms.db");
        ASSERT_NE(suffix, nullptr);
        EXPECT_EQ(suffix->relativePath, "Library/SMS/sms.db");
        const std::vector<MbdbEntry*> all = fresh.GetDomainRecords("HomeDomain", "sms.db");
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0], suffix);
        MbdbEntry* sms = fresh.FindSmsDb();  // the first path containing "SMS/sms.db", even one that goes on
        ASSERT_NE(sms, nullptr);
        EXPECT_EQ(sms->relativePath, "Library/SMS/sms.db-wal");
        EXPECT_EQ(fresh.FindRecord("HomeDomain", "nothing.db"), nullptr);
        EXPECT_TRUE(fresh.GetDomainRecords("NoDomain", "sms.db").empty());
    }
}

TEST_F(MbdbIndexTest, MissingManifestAnswersNotFound) {
    for (const std::string& path : {std::string(), dir.File("none/Manifest.db")}) {
        MbdbIndex missing;
        missing.manifestPath = path;
        EXPECT_EQ(missing.FindRecord("HomeDomain", "sms.db"), nullptr);
        EXPECT_EQ(missing.FindRecordExact("HomeDomain", "Library/SMS/sms.db"), nullptr);
        EXPECT_TRUE(missing.GetDomainRecords("HomeDomain", "sms.db").empty());
        EXPECT_EQ(missing.FindSmsDb(), nullptr);
        EXPECT_TRUE(missing.entries.empty());
    }
}

TEST_F(MbdbIndexTest, TwoThreadsOnOneIndexLoadItOnce) {
    std::vector<backupgen::BackupFile> files;
    for (int i = 0; i < 3000; ++i) files.push_back(Item("HomeDomain", "Library/Many/file" + std::to_string(i)));
    files.push_back(Item("HomeDomain", "Library/SMS/sms.db"));
    WriteBackup(Layout::kManifestMbdb, files);
    LogCapture log;
    MbdbEntry* found[2] = {nullptr, nullptr};
    std::thread first([&] { found[0] = index.FindRecord("HomeDomain", "sms.db"); });
    std::thread second([&] { found[1] = index.FindSmsDb(); });
    first.join();
    second.join();
    ASSERT_NE(found[0], nullptr);
    EXPECT_EQ(found[0], found[1]);
    EXPECT_EQ(log.Count(kBeginLine), 1u);
    EXPECT_EQ(log.Count("[Ravelbox] : end mbdb ReadMBDB\n"), 1u);
}

}  // namespace
