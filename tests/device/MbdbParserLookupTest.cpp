// Lookups of the file index in both folder layouts, and the key-database list with its file.
#include <cstring>

#include "backupgen/ICloud.h"
#include "backupgen/Mbdb.h"
#include "device/MbdbParserTestFixture.h"

using backupgen::BackupFile;
using backupgen::FileId;
using indextest::IndexTest;
using indextest::Download;
using indextest::Item;

namespace {

const std::string kWechat = "AppDomain-com.tencent.xin";
const std::string kWhatsApp = "AppDomainGroup-group.net.whatsapp.WhatsApp.shared";
const std::string kKik = "AppDomainGroup-group.com.kik.chat";

enum class Layout { Mbdb, ManifestDb };

class LookupTest : public IndexTest, public ::testing::WithParamInterface<Layout> {
protected:
    // Writes the rows as the layout's index (folder rows included) and loads it.
    void LoadRows(const std::vector<BackupFile>& files) {
        const std::vector<BackupFile> rows = backupgen::WithFolders(files);
        if (GetParam() == Layout::Mbdb) {
            ASSERT_TRUE(backupgen::WriteFileBytes(File("Manifest.mbdb"), backupgen::MbdbFileBytes(rows)));
        } else {
            ASSERT_TRUE(backupgen::WriteManifestDb(File("Manifest.db"), rows));
        }
        ASSERT_EQ(Load(), 0);
    }
    // Where the layout keeps a file: flat under its id, or in the sub-folder of its first two digits.
    std::string Expected(const std::string& domain, const std::string& path) const {
        const std::string id = FileId(domain, path);
        return GetParam() == Layout::Mbdb ? backup + "/" + id : backup + "/" + id.substr(0, 2) + "/" + id;
    }
};

INSTANTIATE_TEST_SUITE_P(BothLayouts, LookupTest, ::testing::Values(Layout::Mbdb, Layout::ManifestDb),
                         [](const auto& info) { return info.param == Layout::Mbdb ? "Mbdb" : "ManifestDb"; });

TEST_P(LookupTest, FindFilePathByRelativePathAnswersTheFirstFileOfPositiveSize) {
    LoadRows({Item("HomeDomain", "Library/SMS/sms.db"), Item("HomeDomain", "Library/SMS/Attachments/ab/IMG.jpg")});
    struct Case { const char* text; std::string expected; };
    const Case cases[] = {
        {"", Expected("HomeDomain", "Library/SMS/sms.db")},  // folder rows before it have no size
        {"Library/SMS", Expected("HomeDomain", "Library/SMS/sms.db")},
        {"IMG.jpg", Expected("HomeDomain", "Library/SMS/Attachments/ab/IMG.jpg")},
        {"Attachments/ab", Expected("HomeDomain", "Library/SMS/Attachments/ab/IMG.jpg")},
        {"library/sms", ""},  // case-sensitive
        {"nothing", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::wstring found = index.FindFilePathByRelativePath(c.text);
        EXPECT_EQ(found.empty() ? "" : Native(found), c.expected);
    }
}

TEST_P(LookupTest, FindThumbnailFilePathWantsMoreThanSevenCharacters) {
    LoadRows({Item("CameraRollDomain", "Media/PhotoData/Thumbnails/V2/DCIM/100APPLE/IMG_0001.JPG/5005.JPG")});
    EXPECT_EQ(index.FindThumbnailFilePath("MG_0001"), std::wstring());  // 7 characters are too few
    EXPECT_EQ(Native(index.FindThumbnailFilePath("IMG_0001")),
              Expected("CameraRollDomain", "Media/PhotoData/Thumbnails/V2/DCIM/100APPLE/IMG_0001.JPG/5005.JPG"));
    EXPECT_EQ(Native(index.FindThumbnailFilePath("IMG_0001.JPG")),
              Expected("CameraRollDomain", "Media/PhotoData/Thumbnails/V2/DCIM/100APPLE/IMG_0001.JPG/5005.JPG"));
}

TEST_P(LookupTest, FindWhatsAppProfileFilePathWantsTheDotAfterNameAndStamp) {
    LoadRows({
        Item("AppDomain-net.whatsapp.WhatsApp", "Media/Profile/4915112345678-1500000000.jpg"),
        Item(kWhatsApp, "Media/Profile/4915112345678.jpg"),
        Item(kWhatsApp, "Media/Profile/4915112345678-1500000001.thumb"),
        Item(kWhatsApp, "Media/Profile/4915112345678-1500000002.jpg"),
    });
    EXPECT_EQ(Native(index.FindWhatsAppProfileFilePath("4915112345678")),
              Expected(kWhatsApp, "Media/Profile/4915112345678-1500000001.thumb"));
    EXPECT_EQ(index.FindWhatsAppProfileFilePath("491511234567"), std::wstring());  // the dot is one further
    EXPECT_EQ(index.FindWhatsAppProfileFilePath("4915112345679"), std::wstring());
}

TEST_P(LookupTest, FindWechatFilePathChoosesFullPictureOrThumbnailAndFallsBackToTheThumbnail) {
    LoadRows({
        Item(kWechat, "Documents/u1/Img/friend/7.pic_thum"),
        Item(kWechat, "Documents/u1/Img/friend/7.pic"),
        Item(kWechat, "Documents/u1/Img/friend/8.pic_thum"),
        Item(kWechat, "Documents/u2/Img/friend/9.pic"),
    });
    auto joined = [&](const std::string& path) { return Expected(kWechat, path); };
    struct Case { const char* name; bool thumbnail; const char* second; std::string expected; };
    const Case cases[] = {
        {"7.pic", false, "", joined("Documents/u1/Img/friend/7.pic")},
        {"7.pic", true, "", joined("Documents/u1/Img/friend/7.pic_thum")},
        {"8.pic", false, "", joined("Documents/u1/Img/friend/8.pic_thum")},  // only the thumbnail exists
        {"9.pic", true, "", ""},
        {"pic", false, "u2", joined("Documents/u2/Img/friend/9.pic")},
        {"7.pic", false, "u2", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.thumbnail ? " thumbnail" : "") + " " + c.second);
        std::wstring found = index.FindWechatFilePath(c.name, c.thumbnail, c.second);
        EXPECT_EQ(found.empty() ? "" : Native(found), c.expected);
    }
}

TEST_P(LookupTest, KeyDatabaseFileListsEachKeyDatabaseOnceInUtf16) {
    // A folder name outside the BMP shows the UTF-16 form: a surrogate pair.
    backup = backup + "/b\xC3\xA4" "ckup\xF0\x9F\x98\x80";
    std::filesystem::create_directories(backup);
    LoadRows({Item("HomeDomain", "Library/SMS/sms.db"), Item("HomeDomain", "Library/SMS/sms.db-wal"),
              Item("HomeDomain", "Library/AddressBook/AddressBook.sqlitedb"),
              Item("MediaDomain", "Library/SMS/sms.db"), Item("HomeDomain", "Library/Notes/notes.sqlite")});
    std::string expected;
    auto line = [&](const std::string& domain, const std::string& path) {
        const std::string id = FileId(domain, path);
        std::wstring text = Utf8ToWideText(backup + "/" + (GetParam() == Layout::Mbdb ? id : id.substr(0, 2) + "/" + id));
        for (char16_t unit : WideToUtf16(text + L"\n")) {
            expected.push_back(static_cast<char>(unit & 0xFF));
            expected.push_back(static_cast<char>(unit >> 8));
        }
    };
    line("HomeDomain", "Library/SMS/sms.db");
    line("HomeDomain", "Library/AddressBook/AddressBook.sqlitedb");
    EXPECT_EQ(ConfigBytes(), expected);
    EXPECT_NE(ConfigBytes().substr(0, 2), std::string("\xFF\xFE", 2));
    EXPECT_EQ(index.keyDatabaseList.back(), L'\n');
}

// ---- Layout-specific paths -----------------------------------------------------------------------

TEST_F(IndexTest, JoinedAndRecordPathsFollowTheLayoutFlag) {
    ASSERT_TRUE(backupgen::WriteManifestDb(File("Manifest.db"),
                                           {Item(kKik, "cores/private/user@talk.kik.com/attachments/abc"),
                                            Item(kWechat, "Documents/u1/Img/friend/1.pic")}));
    ASSERT_EQ(Load(), 0);
    const std::string kikId = FileId(kKik, "cores/private/user@talk.kik.com/attachments/abc");
    std::string text = "attachments/abc";
    // Joined paths keep the folder as given and add "\" parts.
    EXPECT_EQ(WideToUtf8Text(index.FindKikFilePath(text)),
              backup + "\\" + kikId.substr(0, 2) + "\\" + kikId);
    std::string empty;
    EXPECT_EQ(index.FindKikFilePath(empty), std::wstring());

    MbdbRecord record;
    record.domain = "HomeDomain";
    record.relativePath = "Library/SMS/sms.db";
    record.fileId = "0123456789abcdef0123456789abcdef01234567";
    EXPECT_EQ(Native(index.GetRecordFilePath(L"/elsewhere", record)), "/elsewhere/01/" + record.fileId);
    index.twoCharLayout = false;  // flat: the id is computed even when the record has one
    EXPECT_EQ(Native(index.GetRecordFilePath(L"/elsewhere", record)),
              "/elsewhere/3d0d7e5fb2ce288813306e4d4636395e047a3d28");
    record.relativePath.clear();
    EXPECT_EQ(index.GetRecordFilePath(L"/elsewhere", record), std::wstring());
}

TEST_F(IndexTest, AnIdThatIsNoPlainNameNeverBecomesAPath) {
    ASSERT_EQ(Load(), -1);  // empty backup: nothing loaded
    index.twoCharLayout = true;
    auto add = [&](const std::string& id, const std::string& path) {
        MbdbRecord* r = new MbdbRecord();
        r->fileId = id;
        r->domain = "HomeDomain";
        r->relativePath = path;
        r->size = 1;
        index.records.push_back(r);
    };
    add("../../../../tmp/x", "Library/SMS/sms.db");
    add("", "Library/SMS/sms.db");
    add("3d0d7e5fb2ce288813306e4d4636395e047a3d28", "Library/SMS/sms.db");
    EXPECT_EQ(Native(index.FindFilePathByRelativePath("sms.db")),
              backup + "/3d/3d0d7e5fb2ce288813306e4d4636395e047a3d28");
    EXPECT_EQ(index.GetRecordFilePath(Utf8ToWideText(backup), *index.records[0]), std::wstring());
}

TEST_F(IndexTest, ICloudPathsUseTheSaveName) {
    ASSERT_TRUE(backupgen::WriteICloudBackup(backup, {Download("HomeDomain", "Library/SMS/sms.db", "db", "download-17.db")}));
    ASSERT_EQ(Load(), 0);
    EXPECT_EQ(Native(index.FindFilePathByRelativePath("sms.db")), backup + "/download-17.db");
    std::wstring expected = Utf8ToWideText(backup + "/download-17.db\n");
    EXPECT_EQ(index.keyDatabaseList, expected);
}

// ---- Key-database names ----------------------------------------------------------------------------

TEST_F(IndexTest, MarkAttachDBNameTriesOnlyTheFirstNameThatOccurs) {
    struct Case { const char* path; bool hit; };
    const Case cases[] = {
        {"", false},
        {"Library/SMS/sms.db", true},
        {"Library/SMS/other/sms.db", false},             // found before
        {"Library/SMS/sms.db-wal", false},                // goes on after the name
        {"x/sms.db.old/AddressBook.sqlitedb", false},     // sms.db occurs first: no other name is tried
        {"Library/AddressBook/AddressBook.sqlitedb", true},
        {"Documents/kik.sqlite", true},                   // "/kik.sqlite"
        {"kik.sqlite", false},
        {"Documents/abc/DB/MM.sqlite", true},
        {"Library/AddressBook/AddressBook.sqlitedb", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(index.MarkAttachDBName(c.path), c.hit);
    }
    EXPECT_FALSE(index.IsAllAttachDBFound());
    for (const char* path : {"CallHistory.storedata", "NoteStore.sqlite", "ChatStorage.sqlite", "Contacts.sqlite",
                             "a/Contacts.data", "a/WCDB_Contact.sqlite", "a/Line.sqlite"})
        EXPECT_TRUE(index.MarkAttachDBName(path)) << path;
    EXPECT_TRUE(index.IsAllAttachDBFound());
}

}  // namespace
