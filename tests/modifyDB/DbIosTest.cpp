// What every index writer shares: the filters of the configuration file, the domain map, the choice
// of template entries, the ignore list, the inode counter and the diagnostic dump.
#include <gtest/gtest.h>

#include <filesystem>

#include "modifyDB/DbIos.h"
#include "modifyDB/WriterTestSupport.h"

using writertest::ScopedConfig;

namespace {

// The base logic under test, with the class-specific steps left empty.
class TestWriter : public DB_IOS {
public:
    int getIOSVersion() override { return 10; }
    std::wstring getDBFileName() override { return L"manifest.db"; }
    bool initDB(std::wstring) override { return true; }
    void closeDB() override {}
    std::wstring getFilePath(std::wstring) override { return std::wstring(); }
    bool updateMovedHash(DbIosRecord*) override { return false; }
    DbIosRecordData* queryRecordData(bool, std::string, std::string) override { return nullptr; }
    bool insertDBRecord(DbIosRecordData*) override { return false; }
    // The switch lets a test fail this step of initTemplete while the choice of entries itself
    // succeeds.
    bool queryTemplateData() override { return templatesReady; }
    bool saveDB() override { return true; }

    // Goes through addRecord, so the map is filled under the domain exactly as spelled here. The
    // returned pointer lets a test check the identity of a record and not just equal text.
    DbIosRecord* Add(const std::string& domain, const std::string& path) {
        DbIosRecord* r = new DbIosRecord;
        r->domain = domain;
        r->relativePath = path;
        addRecord(domain, r);
        return r;
    }
    bool templatesReady = true;
};

class DbIosTest : public writertest::WriterTest {
protected:
    std::string Config() const { return Path("zm_config.ini"); }
};

}  // namespace

TEST_F(DbIosTest, RestoreKindsReadTheirSections) {
    ScopedConfig config(Config(), writertest::kFilterConfig);
    struct Case { int kinds, mode; bool result; int filterCount; bool needDomainCheck; size_t domains, paths; };
    // Each kind with a value in the file adds one to filterCount and one entry to either set: 2 |
    // 8 gives a count of 2 with one domain and one path. needDomainCheck is set for the lone
    // domain filter in mode 2; the same kind in mode 1, a lone path filter, or a second kind
    // leaves it off.
    for (const Case& c : {Case{0x20, 2, false, 0, false, 0, 0}, Case{0x40, 2, false, 0, false, 0, 0},
                          Case{0x80, 2, false, 0, false, 0, 0}, Case{2 | 8, 2, true, 2, false, 1, 1},
                          Case{2, 2, true, 1, true, 1, 0}, Case{2, 1, true, 1, false, 1, 0},
                          Case{8, 2, true, 1, false, 0, 1}, Case{2 | 4 | 8 | 0x10, 2, true, 4, false, 2, 2}}) {
        TestWriter w;
        w.setMode(c.mode, true, 10);
        EXPECT_EQ(w.setRestoreKinds(c.kinds), c.result) << c.kinds;
        EXPECT_EQ(w.filterCount, c.filterCount) << c.kinds;
        EXPECT_EQ(w.needDomainCheck, c.needDomainCheck) << c.kinds;
        EXPECT_EQ(w.domainFilters.size(), c.domains) << c.kinds;
        EXPECT_EQ(w.pathFilters.size(), c.paths) << c.kinds;
        // The requested kinds are stored even when the call returns false, so restoreKinds alone
        // doesn't tell whether any filter exists.
        EXPECT_EQ(w.restoreKinds, c.kinds);
    }
    TestWriter w;
    w.setMode(2, true, 10);
    w.setRestoreKinds(8 | 0x10);
    // The values come out in lower case, and the set orders them by text, not by the order of the
    // kinds.
    EXPECT_EQ(w.pathFilters, (std::set<std::string>{"library/addressbook", "library/sms"}));
    EXPECT_TRUE(w.setRestoreKinds(4));  // the count is never reset: a second call sees 3 kinds
    EXPECT_EQ(w.filterCount, 3);
}

TEST_F(DbIosTest, RestoreKindsWithoutValuesSelectNothing) {
    // Covers the ways a value can be absent: a section without the expected key, a key with an
    // empty value, and two sections that aren't there at all. None may count as a filter, since an
    // empty pattern would match everything.
    ScopedConfig config(Config(), "[backup_SMS]\nother=1\n[backup_weChat]\ndomain=\n");
    TestWriter w;
    w.setMode(2, true, 10);
    EXPECT_FALSE(w.setRestoreKinds(2 | 4 | 8 | 0x10));
    // The file is removed again right away, so the next writer is pointed at a configuration that
    // doesn't exist and must treat it like one without values.
    ScopedConfig none(Path("absent/zm_config.ini"), "");
    std::filesystem::remove(Path("absent/zm_config.ini"));
    TestWriter x;
    EXPECT_FALSE(x.setRestoreKinds(8));
}

TEST_F(DbIosTest, FiltersMatchDomainsAndPathsIgnoringCase) {
    ScopedConfig config(Config(), writertest::kFilterConfig);
    TestWriter w;
    w.setMode(1, true, 10);
    ASSERT_TRUE(w.setRestoreKinds(4 | 8));
    struct Case { const char* domain; const char* path; bool wanted; };
    // A match in either column is enough: the MediaDomain row is wanted for its path alone, and
    // the first row is wanted with an empty path. An empty path must not match the SMS filter, as
    // the last row shows.
    for (const Case& c : {Case{"AppDomain-net.whatsapp.WhatsApp", "", true},
                          Case{"AppDomainGroup-group.net.whatsapp.WhatsApp.shared", "Message/x", true},
                          Case{"HomeDomain", "Library/SMS/sms.db", true}, Case{"MediaDomain", "library/sms/Attachments/a", true},
                          Case{"HomeDomain", "Library/Notes/notes.db", false}, Case{"HomeDomain", "", false}}) {
        DbIosRecord r;
        r.domain = c.domain;
        r.relativePath = c.path;
        EXPECT_EQ(w.isRecordWanted(&r), c.wanted) << c.domain << " " << c.path;
    }
}

TEST_F(DbIosTest, DomainMapAndLookupsIgnoreCase) {
    TestWriter w;
    w.setMode(2, false, 10);
    DbIosRecord* sms = w.Add("HomeDomain", "Library/SMS/sms.db");
    w.Add("HomeDomain", "Library/SMS");
    w.Add("homedomain", "Library/SMS/sms.db");  // a key of its own: the map compares exactly
    EXPECT_EQ(w.domainRecords.size(), 2u);
    // Both keys match once case is ignored, and the record stored under "HomeDomain" is the one
    // returned. The next check shows that the path must match as a whole: the "-wal" name isn't
    // found through its shorter neighbour.
    EXPECT_EQ(w.findRecord("homedomain", "LIBRARY/SMS/SMS.DB"), sms);
    EXPECT_EQ(w.findRecord("HomeDomain", "Library/SMS/sms.db-wal"), nullptr);
    EXPECT_EQ(w.findRecord("CameraRollDomain", "Library/SMS/sms.db"), nullptr);
    EXPECT_EQ(w.getDomainRecords("HOMEDOMAIN")->front(), sms);
    EXPECT_EQ(w.getDefaultTemplate(), sms);  // the first with a dot; none has a template extension
}

TEST_F(DbIosTest, TemplateExtensionsAnywhereInThePath) {
    TestWriter w;
    struct Case { const char* path; bool has; };
    // The extension is searched for within the whole path, so "a.PNG.tmp" counts. The dot belongs
    // to it, which rules out "a/png", and ".jpeg" doesn't contain ".jpg".
    for (const Case& c : {Case{"Media/DCIM/IMG_0001.PNG", true}, Case{"Media/a.PNG.tmp", true}, Case{"x/y.jpg", true},
                          Case{"Documents/z.xlog", true}, Case{"a/b.icon", true}, Case{"a/b.jpeg", false},
                          Case{"a/png", false}, Case{"", false}}) {
        EXPECT_EQ(w.hasTemplateExtension(c.path), c.has) << c.path;
    }
}

TEST_F(DbIosTest, TemplateChoiceAndItsFallbacks) {
    // The first domain with an extension wins; without one, the first "/"-path with a dot.
    {
        TestWriter w;
        w.setMode(2, false, 10);
        w.Add("AppDomain-a", "Documents");
        w.Add("AppDomain-a", "Documents/notes.txt");
        w.Add("AppDomain-b", "Library");
        DbIosRecord* png = w.Add("AppDomain-b", "Library/icon.png");
        // AppDomain-a comes first but offers just "notes.txt", which has a dot and no template
        // extension. It must not end the search before AppDomain-b has been looked at.
        ASSERT_TRUE(w.initTemplete({"AppDomain-a", "AppDomain-b"}));
        EXPECT_EQ(w.getFileTemplate(), png);
        // The directory template is the row for the parent of the chosen file: "Library/icon.png"
        // leads to "Library". That row has to exist in the index.
        EXPECT_EQ(w.getDirTemplate()->relativePath, "Library");
    }
    {
        TestWriter w;
        w.setMode(2, false, 10);
        w.Add("AppDomain-a", "Documents");
        DbIosRecord* txt = w.Add("AppDomain-a", "Documents/notes.txt");
        // A requested domain without any records is passed over and doesn't make the choice fail.
        ASSERT_TRUE(w.initTemplete({"AppDomain-a", "AppDomain-missing"}));
        EXPECT_EQ(w.getFileTemplate(), txt);
    }
    // No "/"-path in the domains asked for: the destination's first entry with an extension.
    {
        TestWriter w;
        w.setMode(2, false, 10);
        w.Add("AppDomain-a", "top.txt");
        w.Add("CameraRollDomain", "Media");
        DbIosRecord* jpg = w.Add("CameraRollDomain", "Media/a.jpg");
        // "top.txt" has no slash, so it has no parent row to serve as the directory template. The
        // search then moves to CameraRollDomain, although the caller didn't ask for it.
        ASSERT_TRUE(w.initTemplete({"AppDomain-a"}));
        EXPECT_EQ(w.getFileTemplate(), jpg);
    }
    struct Failure { const char* name; std::vector<std::pair<std::string, std::string>> rows; bool templatesReady; };
    // The first row set has no file to choose, the second has a file whose parent "Library/SMS" is
    // missing, and the third has a file without a parent. The last set has both entries, but
    // queryTemplateData reports false, and that must fail the whole call.
    for (const Failure& f : {Failure{"nothing", {{"HomeDomain", "Library"}}, true},
                             Failure{"no parent row", {{"HomeDomain", "Library/SMS/sms.db"}}, true},
                             Failure{"no slash", {{"HomeDomain", "sms.db"}}, true},
                             Failure{"blobs", {{"HomeDomain", "Library"}, {"HomeDomain", "Library/a.png"}}, false}}) {
        TestWriter w;
        w.setMode(2, false, 10);
        w.templatesReady = f.templatesReady;
        for (const auto& row : f.rows) w.Add(row.first, row.second);
        EXPECT_FALSE(w.initTemplete({"HomeDomain"})) << f.name;
    }
}

TEST_F(DbIosTest, AppDomainCheckOnASingleDomainFilter) {
    ScopedConfig config(Config(), writertest::kFilterConfig);
    TestWriter w;
    w.setMode(2, false, 10);
    ASSERT_TRUE(w.setRestoreKinds(4));
    // The check needs a stored domain that contains the filter value. An empty map and an
    // unrelated HomeDomain both give false; the group domain matches although its letter case
    // differs from the filter's.
    EXPECT_FALSE(w.isAppDomainFound());
    w.Add("HomeDomain", "Library");
    EXPECT_FALSE(w.isAppDomainFound());
    w.Add("AppDomainGroup-group.net.WhatsApp.WhatsApp.shared", "Message");
    EXPECT_TRUE(w.isAppDomainFound());
}

TEST_F(DbIosTest, IgnoreListReadsFile0ToFile99) {
    // The numbers needn't be consecutive: file99 is read although most before it are missing, and
    // the empty file50 adds no entry. file100 is past the last number read.
    ScopedConfig config(Config(), "[ignore_file]\nfile0=AAAA000000000000000000000000000000000000\nfile50=\n"
                                  "file99=3D0D7E5FB2CE288813306E4D4636395E047A3D28\nfile100=ffff\n");
    // The list starts with an entry to show that loading appends and doesn't clear what the caller
    // already has. The values are added in lower case.
    std::vector<std::wstring> list{L"kept"};
    LoadIgnoreList(list);
    EXPECT_EQ(list, (std::vector<std::wstring>{L"kept", L"aaaa000000000000000000000000000000000000",
                                               L"3d0d7e5fb2ce288813306e4d4636395e047a3d28"}));
}

TEST_F(DbIosTest, KindNamesInodesAndDumps) {
    struct Case { int kind; const char* name; };
    // Names belong to exact values, not to single bits: 6 combines 2 and 4 and is still unknown.
    for (const Case& c : {Case{0, "backup_iTunes"}, Case{-1, "backup_full"}, Case{2, "backup_weChat"},
                          Case{4, "backup_whatsApp"}, Case{8, "backup_SMS"}, Case{0x10, "backup_Contact"},
                          Case{0x20, "backup_Note"}, Case{0x40, "backup_icloud"}, Case{0x80, "backup_unknown"},
                          Case{6, "backup_unknown"}})
        EXPECT_EQ(DB_IOS::getRestoreKindName(c.kind), c.name);

    TestWriter a, b;
    // The counter is shared by all writers in the process, so two of them can't hand out the same
    // number. Earlier tests may have advanced it, which is why the first value serves as the
    // baseline and only the steps after it are compared exactly.
    const int64_t first = a.nextInodeNumber();
    EXPECT_GT(first, kInodeOffset);
    EXPECT_EQ(b.nextInodeNumber(), first + 1);
    EXPECT_EQ(a.nextInodeNumber(), first + 2);

    a.backupDir = Wide(Path("backup"));
    EXPECT_TRUE(a.dumpFileLog("abc_file_1.plist", "xyz", 3));
    EXPECT_EQ(testsupport::ReadText(Path("backup/file_logs/abc_file_1.plist")), "xyz");
    // Dumps go to "file_logs" below the backup folder, so this name would end up at
    // "backup/escape.plist". Names that lead out must be refused before anything is written, hence
    // the look at that place as well.
    EXPECT_FALSE(a.dumpFileLog("../escape.plist", "xyz", 3));
    EXPECT_FALSE(std::filesystem::exists(Path("backup/escape.plist")));
}
