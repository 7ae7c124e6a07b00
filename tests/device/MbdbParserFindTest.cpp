// A device over a generated backup of each layout finds sms.db by its relative path, through the
// exported lookup a host uses, and the path leads to the file's own bytes.
#include "device/MbdbParserTestFixture.h"
#include "device/TestHost.h"
#include "backupgen/Mbdb.h"
#include "ravelbox/FileLookup.h"
#include "ravelbox/Ravelbox.h"

using indextest::Download;
using indextest::IndexTest;
using indextest::Item;

namespace {

const char* kSmsPath = "Library/SMS/sms.db";

TEST_F(IndexTest, DeviceFindsSmsDbInABackupOfEachLayout) {
    const std::string sms = "SQLite format 3 of the messages";
    backupgen::BackupPlan plan;
    plan.files = backupgen::SampleFiles();
    plan.files.push_back(Item("HomeDomain", kSmsPath, sms));
    plan.files.push_back(Item("HomeDomain", "Library/SMS/Attachments", "", backupgen::kFlagDirectory));

    struct Case { const char* name; const char* version; int major; };
    for (const Case& c : {Case{"Manifest.mbdb", "9.3.5", 9}, Case{"Manifest.db", "10.3.1", 10},
                          Case{"iCloudData.db", "", 0}}) {
        SCOPED_TRACE(c.name);
        const std::string folder = backup + "/" + c.name;
        plan.device.productVersion = c.version;
        if (c.major == 9) {
            ASSERT_TRUE(backupgen::WriteMbdbBackup(folder, plan));
        } else if (c.major == 10) {
            ASSERT_TRUE(backupgen::WriteBackup(folder, plan));
        } else {
            std::vector<backupgen::ICloudFile> downloads;
            for (const backupgen::BackupFile& f : plan.files)
                if (f.flags == backupgen::kFlagFile) downloads.push_back(Download(f.domain, f.relativePath, f.content));
            ASSERT_TRUE(backupgen::WriteICloudBackup(folder, downloads));
        }
        testsupport::TestHost host;
        host.backupPath = Utf8ToWideText(folder);
        host.productVersion = c.version;
        host.iosMajor = c.major;
        IDevice* device = CRavelboxFactory::GetInstance(&host, false);
        ASSERT_NE(device, nullptr);
        const std::string found = Native(FindBackupFilePath(device, kSmsPath));
        const std::string id = backupgen::FileId("HomeDomain", kSmsPath);
        EXPECT_EQ(found, c.major == 10 ? folder + "/" + id.substr(0, 2) + "/" + id : folder + "/" + id);
        EXPECT_EQ(testsupport::ReadText(found), sms);
        EXPECT_EQ(FindBackupFilePath(device, "Library/SMS/Attachments"), std::wstring());  // a folder is no file
        device->Release(&host);
    }
    EXPECT_EQ(FindBackupFilePath(nullptr, kSmsPath), std::wstring());
}

}  // namespace
