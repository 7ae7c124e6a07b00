// A downloaded iCloud backup as the source of a write-back into an iOS 10 or an iOS 9 backup: files
// stored under save names of their own land at the file of their domain and path, where their index
// records point, new and replaced alike, and the result passes the restore checker of the
// destination's index; the iCloud folder stays as it was.
#include <gtest/gtest.h>

#include <filesystem>

#include "backupgen/BackupGen.h"
#include "backupgen/ICloud.h"
#include "backupgen/Mbdb.h"
#include "device/TestHost.h"
#include "modifyDB/DBModifyMgr.h"
#include "modifyDB/WriterTestSupport.h"
#include "device/Ravelbox.h"
#include "ravelbox/RavelboxFactory.h"
#include "support/RestoreCheck.h"

using backupgen::ICloudFile;
using testsupport::Snapshot;
using testsupport::TestHost;
using writertest::Item;
using writertest::ScopedConfig;

namespace {

const std::string kHome = "HomeDomain";
const std::string kMedia = "MediaDomain";

// The base class makes the temporary folder and the derived part adds the filter file, so a test
// body starts with both in place. A test builds a source folder and a destination, runs Modify()
// on them and then reads the destination from disk.
class ICloudWriteBackTest : public writertest::WriterTest {
protected:
    // Base members are constructed before config_, so Path() already has its folder when the
    // filter text is written into it.
    ICloudWriteBackTest() : config_(Path("zm_config.ini"), writertest::kFilterConfig) {}

    // Builds the backup that is written into. Its sms.db is there to be replaced, its notes to be
    // left alone, and its one attachment lies under 00, so the folders 4f and 4f/07 of the
    // download are new to it.
    std::string Destination(const std::string& name, int major = 10) {
        backupgen::BackupPlan plan;
        plan.files = {Item(kHome, "Library/SMS/sms.db", "the device's own sms.db"),
                      Item(kHome, "Library/Notes/notes.sqlite", "the device's notes"),
                      Item(kMedia, "Library/SMS/Attachments/00/old.jpg", "an old attachment")};
        plan.device.productVersion = major >= 10 ? "10.3.1" : "9.3.5";
        // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
        // returns a value. A failed write is reported and the path still comes back.
        EXPECT_TRUE(major >= 10 ? backupgen::WriteBackup(Path(name), plan) : backupgen::WriteMbdbBackup(Path(name), plan));
        return Path(name);
    }
    // Where a file must lie for its index record to find it. An id starting with 3d is looked for
    // at folder/3d/3d... from major 10 on, and directly at folder/3d... below that.
    static std::string FileOf(const std::string& folder, const std::string& domain, const std::string& path,
                              int major = 10) {
        const std::string id = backupgen::FileId(domain, path);
        return major >= 10 ? folder + "/" + id.substr(0, 2) + "/" + id : folder + "/" + id;
    }
    // Runs one write-back: host describes the destination, from the downloaded source. Returns the
    // code of ModifyFiles, which is 0 on success.
    int Modify(const std::string& source, int kind, int major, const std::string& destination, int kinds,
               int destinationMajor = 10) {
        TestHost host;
        host.backupPath = Wide(destination);
        host.iosMajor = destinationMajor;
        TestHost from;
        from.backupPath = Wide(source);
        from.backupKind = kind;
        from.iosMajor = major;
        from.productVersion = std::to_string(major) + ".0";
        // The device is made for the destination, and the source is handed over later as an
        // argument. Both hosts are locals that outlive the device, which is released with the same
        // host it was made with.
        IDevice* device = CRavelboxFactory::GetInstance(&host, false);
        const int result = device->ModifyFiles(&from, kinds, nullptr);
        device->Release(&host);
        return result;
    }

    // Destroyed before the base members, so the old configuration path is back before the
    // temporary folder goes.
    ScopedConfig config_;
};

// Save names that are not the file ids, so a copy made under the save name would be seen.
std::vector<ICloudFile> Downloads() {
    // One replacement for sms.db, one attachment the destination lacks, notes that a run for
    // messages must not take, and a row without a domain, which can't be given a place.
    return {backupgen::MakeDownload(kHome, "Library/SMS/sms.db", "sms.db from iCloud", "download-1"),
            backupgen::MakeDownload(kMedia, "Library/SMS/Attachments/4f/07/IMG_0007.JPG", "a new attachment", "download-2"),
            backupgen::MakeDownload(kHome, "Library/Notes/notes.sqlite", "notes from iCloud", "download-3"),
            backupgen::ICloudRowWithoutDomain()};
}

}  // namespace

TEST_F(ICloudWriteBackTest, CopiesLandWhereTheirRecordsPoint) {
    // What the source device claims (kind, major) is kept apart from how its folder is really laid
    // out. In "iOS major 0" it claims 0 for both over an iOS 10 layout, and the outcome must be
    // the same as in the other cases.
    struct Case {
        const char* name;
        int kind, major;  // the source device's backup kind and iOS major
        int layout;       // the major the folder is laid out for
        int destination;  // the destination's iOS major
    };
    const std::string attachment = "Library/SMS/Attachments/4f/07/IMG_0007.JPG";
    int n = 0;
    for (const Case& c : {Case{"iCloud, iOS 10 layout", 0x40, 10, 10, 10}, Case{"iCloud, iOS 9 layout", 0x40, 9, 9, 10},
                          Case{"iOS major 0", 0, 0, 10, 10}, Case{"into iOS 9", 0x40, 10, 10, 9},
                          Case{"iOS 9 layout into iOS 9", 0x40, 9, 9, 9}}) {
        const std::string source = Path("icloud" + std::to_string(n));
        ASSERT_TRUE(backupgen::WriteICloudBackup(source, Downloads(), c.layout));
        // The source name above uses n before this line increments it, so the pairs are icloud0
        // with dest0, icloud1 with dest1 and so on.
        const std::string destination = Destination("dest" + std::to_string(n++), c.destination);
        const auto sourceBefore = Snapshot(source);
        // Read before Modify() changes the index, since the checker for Manifest.mbdb needs the
        // earlier bytes to compare with. The Manifest.db checker takes no such argument.
        const std::string indexBefore =
            c.destination == 9 ? testsupport::ReadText(destination + "/Manifest.mbdb") : std::string();

        ASSERT_EQ(Modify(source, c.kind, c.major, destination, kRestoreSms, c.destination), 0) << c.name;
        if (c.destination == 9) {
            // The expected list holds the two new folders as well as the two files. An empty
            // result means that the checker has no complaint.
            EXPECT_EQ(testsupport::CheckManifestMbdbBackup(destination, indexBefore,
                                                           {{kHome, "Library/SMS/sms.db"},
                                                            {kMedia, "Library/SMS/Attachments/4f"},
                                                            {kMedia, "Library/SMS/Attachments/4f/07"},
                                                            {kMedia, attachment}}),
                      std::vector<std::string>{})
                << c.name;
        } else {
            EXPECT_EQ(testsupport::CheckManifestDbBackup(destination, {{kHome, "Library/SMS/sms.db"}, {kMedia, attachment}}),
                      std::vector<std::string>{})
                << c.name;
            const auto rows = writertest::ReadRows(destination + "/Manifest.db");
            // The list given to the Manifest.db checker holds files only, so the row of the new
            // folder 4f is looked up separately.
            EXPECT_NE(writertest::FindRow(rows, backupgen::FileId(kMedia, "Library/SMS/Attachments/4f")), nullptr) << c.name;
            // Had the row without a domain been taken over, it would be found under the id made
            // from an empty domain.
            EXPECT_EQ(writertest::FindRow(rows, backupgen::FileId("", "Library/SMS/Drafts/draft.plist")), nullptr) << c.name;
        }
        EXPECT_EQ(testsupport::ReadText(FileOf(destination, kHome, "Library/SMS/sms.db", c.destination)),
                  "sms.db from iCloud")
            << c.name;
        EXPECT_EQ(testsupport::ReadText(FileOf(destination, kMedia, attachment, c.destination)), "a new attachment")
            << c.name;
        // Not selected: the notes stay the device's own; nothing lies under a save name.
        EXPECT_EQ(testsupport::ReadText(FileOf(destination, kHome, "Library/Notes/notes.sqlite", c.destination)),
                  "the device's notes");
        // Both places a wrongly named copy could take are tried: the top of the backup, and the
        // subfolder "do", the first two characters of these save names.
        for (const char* save : {"download-1", "download-2", "download-no-domain"}) {
            EXPECT_FALSE(std::filesystem::exists(destination + "/" + save)) << c.name;
            EXPECT_FALSE(std::filesystem::exists(destination + "/do/" + save)) << c.name;
        }
        EXPECT_EQ(Snapshot(source), sourceBefore) << c.name;
    }
}

// All cases share one destination. That works because every failing run must leave it byte for
// byte as it was, which is checked after each of them.
TEST_F(ICloudWriteBackTest, SourceFailuresLeaveTheDestinationAsItWas) {
    const std::string destination = Destination("dest");
    struct Case {
        const char* name;
        std::vector<ICloudFile> files;
        int kinds, result;
    };
    // 2001: the one row is for notes, outside the Library/SMS filter. 1010: a row is there but
    // can't be used, having no domain or a save name that leads out of the folder. 2008: the
    // configuration has no section for notes, so the full set of downloads doesn't help.
    const std::vector<Case> cases = {
        {"no matching row", {backupgen::MakeDownload(kHome, "Library/Notes/notes.sqlite", "n", "download-3")}, kRestoreSms, 2001},
        {"only a row without domain", {backupgen::ICloudRowWithoutDomain()}, kRestoreSms, 1010},
        {"only hostile save names", {backupgen::MakeDownload(kHome, "Library/SMS/sms.db", "x", "../download-1")}, kRestoreSms, 1010},
        {"no filter for the kinds", Downloads(), kRestoreNote, 2008},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string source = Path("icloud" + std::to_string(n++));
        ASSERT_TRUE(backupgen::WriteICloudBackup(source, c.files, 10));
        const auto before = Snapshot(destination);
        EXPECT_EQ(Modify(source, 0x40, 10, destination, c.kinds), c.result) << c.name;
        EXPECT_EQ(Snapshot(destination), before) << c.name;
    }
    // No iCloudData.db at all.
    std::filesystem::create_directories(Path("bare"));
    // A source folder without its database gives the same 2001 as a database without a matching
    // row.
    const auto before = Snapshot(destination);
    EXPECT_EQ(Modify(Path("bare"), 0x40, 10, destination, kRestoreSms), 2001);
    EXPECT_EQ(Snapshot(destination), before);
}
