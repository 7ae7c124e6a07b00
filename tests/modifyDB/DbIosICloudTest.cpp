// The iCloud source index on generated download folders: which rows the filtered query selects (OR of
// domain and path filters, the wildcard word, characters that mean something to SQL), the rows it
// counts but keeps out, where the downloaded files lie for iOS 9 and 10 folders, and a folder that
// reading leaves as it was.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "Common/Digest.h"
#include "backupgen/ICloud.h"
#include "backupgen/Wal.h"
#include "modifyDB/DbIosICloud.h"
#include "modifyDB/WriterTestSupport.h"

using backupgen::ICloudFile;
using writertest::ScopedConfig;

namespace {

using Selection = std::vector<std::pair<std::string, std::string>>;

// With savePath left empty, the row is expected to carry FileId(domain, path) as its save name, as
// the sms check in the first test shows. A non-empty savePath lets a test plant a save name of its
// own choosing.
ICloudFile Download(const std::string& domain, const std::string& path, const std::string& savePath = "") {
    return backupgen::MakeDownload(domain, path, "content of " + path, savePath);
}

class DbIosICloudTest : public writertest::WriterTest {
protected:
    // Path() already runs in the initializer list, so the base class must be able to hand out
    // paths from its constructor on, not first from SetUp.
    DbIosICloudTest() : config_(Path("zm_config.ini"), writertest::kFilterConfig) {}

    // Writes the rows below the test's own directory and returns that folder. EXPECT_TRUE is used
    // because the ASSERT macros need a void function, so the path comes back even when writing
    // failed. A test that builds several folders must give each its own name.
    std::string Folder(const std::vector<ICloudFile>& files, int major = 10, const std::string& name = "icloud") {
        EXPECT_TRUE(backupgen::WriteICloudBackup(Path(name), files, major));
        return Path(name);
    }
    // Sorting makes the comparison independent of the order in which the rows were read, while a
    // row selected twice would still show up twice. The order is bytewise, domain first and then
    // path, so expected lists must put "LIBRARY/..." before "Library/...".
    static Selection Selected(DB_IOS& w) {
        Selection out;
        for (DbIosRecord* r : *w.getSelectedRecords()) out.push_back({r->domain, r->relativePath});
        std::sort(out.begin(), out.end());
        return out;
    }
    // A source over the folder with these filters set as setRestoreKinds would leave them.
    static std::unique_ptr<DB_IOS_ICLOUD> Source(std::set<std::string> domains, std::set<std::string> paths,
                                                 int major = 10) {
        // This goes around the configuration file, so the values are passed in lower case by hand.
        // The filters have to be in place before initDB, which builds its query from them.
        std::unique_ptr<DB_IOS_ICLOUD> w(new DB_IOS_ICLOUD);
        w->setMode(kModeSource, false, major);
        w->domainFilters = std::move(domains);
        w->pathFilters = std::move(paths);
        return w;
    }

    ScopedConfig config_;
};

// Two rows match by domain and two by path, each pair in differing letter case. The other two must
// stay out: the notes row matches nothing, and the last row has "whatsapp" in its path instead of
// its domain and "Library/SM/", one letter short of the SMS filter.
std::vector<ICloudFile> MixedRows() {
    return {Download("AppDomain-net.whatsapp.WhatsApp", "Documents/ChatStorage.sqlite"),
            Download("AppDomainGroup-group.net.WHATSAPP.WhatsApp.shared", "Message/Media/a.jpg"),
            Download("HomeDomain", "Library/SMS/sms.db"),
            Download("HomeDomain", "library/sms/Attachments/0a/00/IMG_1.JPG"),
            Download("HomeDomain", "Library/Notes/notes.sqlite"),
            Download("MediaDomain", "Media/whatsapp/Library/SM/x.txt")};
}

}  // namespace

TEST_F(DbIosICloudTest, ConfiguredFiltersSelectDomainOrPathInAnyLetterCase) {
    const std::string folder = Folder(MixedRows());
    // Taken before the source opens and compared after the block has destroyed it, so changes made
    // by opening, querying or closing would all show.
    const auto before = writertest::FolderBytes(folder);
    {
        DB_IOS_ICLOUD w;
        w.setMode(kModeSource, false, 10);
        ASSERT_TRUE(w.setRestoreKinds(kRestoreWhatsApp | kRestoreSms));
        ASSERT_TRUE(w.initDB(Wide(folder)));
        EXPECT_EQ(Selected(w), (Selection{{"AppDomain-net.whatsapp.WhatsApp", "Documents/ChatStorage.sqlite"},
                                          {"AppDomainGroup-group.net.WHATSAPP.WhatsApp.shared", "Message/Media/a.jpg"},
                                          {"HomeDomain", "Library/SMS/sms.db"},
                                          {"HomeDomain", "library/sms/Attachments/0a/00/IMG_1.JPG"}}));
        // Domain conditions come first, then path conditions, each pattern bound in that order.
        EXPECT_EQ(w.queryText,
                  "SELECT SavePath, Domain, RelativePath FROM download_file WHERE Domain LIKE ? OR RelativePath LIKE ?;");
        // Each value is wrapped in percent signs, so it matches anywhere in its column. SQLite's
        // LIKE ignores the case of ASCII letters, which is how "%whatsapp%" also finds
        // "group.net.WHATSAPP.WhatsApp.shared".
        EXPECT_EQ(w.queryPatterns(), (std::vector<std::string>{"%whatsapp%", "%library/sms%"}));
        // Each selected record keeps the save name it was downloaded under.
        const DbIosRecord* sms = w.findRecord("homedomain", "LIBRARY/SMS/SMS.DB");
        ASSERT_NE(sms, nullptr);
        EXPECT_EQ(sms->fileID, backupgen::FileId("HomeDomain", "Library/SMS/sms.db"));
        // A domain gets a key in the map when one of its rows is selected. The MediaDomain row was
        // filtered out, so not even an empty entry may exist.
        EXPECT_EQ(w.domainRecords.count("MediaDomain"), 0u);
    }
    EXPECT_EQ(writertest::FolderBytes(folder), before);
}

TEST_F(DbIosICloudTest, FilterValuesArePatternTextOnly) {
    // The two o'brien rows differ in the apostrophe, in the domain as well as in the path. A
    // filter that lost its quote on the way to SQLite would pick the wrong one or both.
    const std::string folder = Folder({Download("HomeDomain", "Library/SMS/sms.db"),
                                       Download("HomeDomain", "Library/SMS/Drafts/x/sms.plist"),
                                       Download("HomeDomain", "LIBRARY/Notes/SMS-Export.txt"),
                                       Download("HomeDomain", "Library/Mail/notes.txt"),
                                       Download("AppDomain-com.example.o'brien", "Documents/O'Brien's list.txt"),
                                       Download("AppDomain-com.example.obrien", "Documents/OBriens list.txt")});
    const std::string word = kWildcardWordUtf8;
    struct Case {
        const char* name;
        std::set<std::string> domains, paths;
        Selection selected;  // empty: initDB finds no row
    };
    // The wildcard word stands for any run of characters, including none: "library/" + word +
    // "sms" finds "Library/SMS/sms.db" with nothing in between and "LIBRARY/Notes/SMS-Export.txt"
    // with "Notes/" in between. "Library/Mail/notes.txt" has no "sms" and stays out. The value
    // with the closing quote would make the condition true for each row if it became part of the
    // SQL text; bound as a pattern, it is looked for literally and finds nothing.
    const std::vector<Case> cases = {
        {"wildcard word in UTF-8", {}, {"library/" + word + "sms"},
         {{"HomeDomain", "LIBRARY/Notes/SMS-Export.txt"},
          {"HomeDomain", "Library/SMS/Drafts/x/sms.plist"},
          {"HomeDomain", "Library/SMS/sms.db"}}},
        {"wildcard word in GBK", {}, {"drafts" + kWildcardWordGbk + ".plist"}, {{"HomeDomain", "Library/SMS/Drafts/x/sms.plist"}}},
        {"both forms in one value", {}, {"library" + word + "sms" + kWildcardWordGbk + ".db"}, {{"HomeDomain", "Library/SMS/sms.db"}}},
        {"a quote is a character", {"o'brien"}, {"o'brien's"},
         {{"AppDomain-com.example.o'brien", "Documents/O'Brien's list.txt"}}},
        {"a closing quote and OR", {}, {"' or '1'='1"}, {}},
        {"no row matches", {"com.apple.nothing"}, {"library/nothing"}, {}},
    };
    for (const Case& c : cases) {
        auto w = Source(c.domains, c.paths);
        EXPECT_EQ(w->initDB(Wide(folder)), !c.selected.empty()) << c.name;
        // This also runs after a failed initDB, so getSelectedRecords has to return a usable,
        // empty list in that case and not null.
        EXPECT_EQ(Selected(*w), c.selected) << c.name;
    }
}

TEST_F(DbIosICloudTest, TheWildcardWordArrivesThroughTheConfiguration) {
    const std::string folder = Folder({Download("HomeDomain", "Library/SMS/sms.db"),
                                       Download("HomeDomain", "Library/Mail/sms.db")});
    // The word has to survive both the reading of the file and the lower-casing of the value. The
    // result acts like "library/s%/sms.db": "MS" fills the gap in the first row, while
    // "Library/Mail" has no "s" after the slash.
    ScopedConfig wildcard(Path("wildcard.ini"), "[backup_SMS]\nrelativePath=Library/S" + kWildcardWordUtf8 + "/SMS.db\n");
    DB_IOS_ICLOUD w;
    w.setMode(kModeSource, false, 10);
    ASSERT_TRUE(w.setRestoreKinds(kRestoreSms));
    ASSERT_TRUE(w.initDB(Wide(folder)));
    EXPECT_EQ(Selected(w), (Selection{{"HomeDomain", "Library/SMS/sms.db"}}));
}

TEST_F(DbIosICloudTest, RowsCountedButNotKept) {
    // The only matching row has no domain: the database answered, so the source opens with nothing selected.
    const std::string alone = Folder({Download("HomeDomain", "Library/Notes/notes.sqlite"), backupgen::ICloudRowWithoutDomain()},
                                     10, "alone");
    // Compare this with the "no row matches" case above, where initDB returns false. Here a row
    // did match and was dropped afterwards, so the result is true although the selection and the
    // map are both empty. A caller can't take true to mean that there are records.
    auto w = Source({}, {"library/sms"});
    EXPECT_TRUE(w->initDB(Wide(alone)));
    EXPECT_TRUE(w->getSelectedRecords()->empty());
    EXPECT_TRUE(w->domainRecords.empty());

    // Save names that would lead out of the folder are left out; the other rows stay.
    const std::string hostile = Folder({Download("HomeDomain", "Library/SMS/a.db", "../outside"),
                                        Download("HomeDomain", "Library/SMS/b.db", "sub/inside"),
                                        Download("HomeDomain", "Library/SMS/c.db", ".."),
                                        Download("HomeDomain", "Library/SMS/d.db", "download-4")},
                                       10, "hostile");
    w = Source({}, {"library/sms"});
    EXPECT_TRUE(w->initDB(Wide(hostile)));
    EXPECT_EQ(Selected(*w), (Selection{{"HomeDomain", "Library/SMS/d.db"}}));
    // getFilePath checks the name itself and doesn't rely on initDB having dropped the row. The
    // answer for such a name is an empty path, which callers must test for before opening
    // anything.
    EXPECT_EQ(w->getFilePath(L"../outside"), L"");
    EXPECT_EQ(w->getFilePath(L"sub/inside"), L"");
}

// The folders fail at different points: no database at all, a file that is no database, a database
// without the table, and a read error halfway through. The outcome must be the same for each:
// false, no open handle and an unchanged folder.
TEST_F(DbIosICloudTest, OpeningFailsCleanly) {
    std::filesystem::create_directories(Path("empty"));
    std::filesystem::create_directories(Path("junk"));
    // These bytes lack the SQLite file header. sqlite3_open reads the file lazily and may still
    // succeed, so the error can surface as late as the first statement.
    testsupport::WriteText(Path("junk/iCloudData.db"), std::string(4096, 'j'));
    // A database without download_file cannot prepare the query: like an empty answer.
    sqlite3* other = nullptr;
    std::filesystem::create_directories(Path("other"));
    ASSERT_EQ(sqlite3_open(Path("other/iCloudData.db").c_str(), &other), SQLITE_OK);
    sqlite3_exec(other, "CREATE TABLE files (a TEXT);", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    // A page damaged in the middle of the table: the rows read before it are not a selection either.
    std::vector<ICloudFile> many;
    // The long names make the table span many pages. Each path has 225 to 227 characters, so the
    // 400 paths alone take 90,690 bytes, more than the 86,016 needed for the damage below.
    for (int i = 0; i < 400; ++i)
        many.push_back(Download("HomeDomain", "Library/SMS/Attachments/" + std::string(200, 'a') + std::to_string(i)));
    Folder(many, 10, "damaged");
    std::string bytes = testsupport::ReadText(Path("damaged/iCloudData.db"));
    // The replaced block runs from byte 81,920 to byte 86,016. The size check keeps it inside the
    // file, since replace would otherwise lengthen the string or throw for a start beyond its end.
    ASSERT_GT(bytes.size(), 21u * 4096);
    bytes.replace(20 * 4096, 4096, std::string(4096, '\xff'));
    testsupport::WriteText(Path("damaged/iCloudData.db"), bytes);
    for (const char* name : {"empty", "junk", "other", "damaged"}) {
        const auto before = writertest::FolderBytes(Path(name));
        auto w = Source({}, {"library/sms"});
        EXPECT_FALSE(w->initDB(Wide(Path(name)))) << name;
        // The source is still alive here, so the handle must have been closed by initDB itself and
        // not by the destructor. The folder is compared in the same state, which would reveal a
        // leftover journal file.
        EXPECT_EQ(w->db, nullptr) << name;
        EXPECT_EQ(writertest::FolderBytes(Path(name)), before) << name;
    }
    // No filter at all: there is no query to run.
    const std::string folder = Folder({Download("HomeDomain", "Library/SMS/sms.db")});
    // Without conditions a SELECT would return the whole table. initDB has to stop before it
    // builds any text, which the empty queryText shows.
    auto w = Source({}, {});
    EXPECT_FALSE(w->initDB(Wide(folder)));
    EXPECT_TRUE(w->queryText.empty());
}

TEST_F(DbIosICloudTest, RowsStillInTheLogAreReadAndTheFolderStaysAsItWas) {
    const std::string folder = Folder({Download("HomeDomain", "Library/SMS/sms.db")});
    std::string mainBytes, walBytes, error;
    ASSERT_TRUE(backupgen::SplitIntoWal(folder + "/iCloudData.db",
                                        "INSERT INTO download_file VALUES ('download-9','HomeDomain','Library/SMS/late.db',3);",
                                        &mainBytes, &walBytes, &error))
        << error;
    // SQLite looks for the log under the database name plus "-wal", so both files must be written
    // under matching names. The late.db row is in the log part, and reading the main file alone
    // would miss it.
    testsupport::WriteText(folder + "/iCloudData.db", mainBytes);
    testsupport::WriteText(folder + "/iCloudData.db-wal", walBytes);
    const auto before = writertest::FolderBytes(folder);
    {
        auto w = Source({}, {"library/sms"});
        ASSERT_TRUE(w->initDB(Wide(folder)));
        EXPECT_EQ(Selected(*w), (Selection{{"HomeDomain", "Library/SMS/late.db"}, {"HomeDomain", "Library/SMS/sms.db"}}));
    }
    // Opening a database with a log in place usually creates a "-shm" file, and closing it can
    // fold the log into the main file and delete it. Comparing after the source is gone would
    // catch both.
    EXPECT_EQ(writertest::FolderBytes(folder), before);
}

TEST_F(DbIosICloudTest, DownloadedFilesLieFlatForNineAndInSubFoldersForTen) {
    const ICloudFile sms = Download("HomeDomain", "Library/SMS/sms.db");
    const std::string id = backupgen::FileId(sms.domain, sms.relativePath);
    const std::string nine = Folder({sms}, 9, "nine");
    const std::string ten = Folder({sms}, 10, "ten");
    const std::string flatPath = nine + "/" + id;
    // An id starting with "ab" lies at "ab/ab..." in this layout, and directly in the folder in
    // the flat one.
    const std::string nestedPath = ten + "/" + id.substr(0, 2) + "/" + id;
    // Checks the generated layout first, so that a failure further down points at the lookup and
    // not at the test data.
    ASSERT_TRUE(std::filesystem::exists(flatPath));
    ASSERT_TRUE(std::filesystem::exists(nestedPath));
    struct Case {
        int major;
        std::string folder, expected;
    };
    for (const Case& c : {Case{9, nine, flatPath}, Case{10, ten, nestedPath},
                          // A folder laid out the other way is still found.
                          Case{10, nine, flatPath}, Case{9, ten, nestedPath}}) {
        auto w = Source({}, {"library/sms"}, c.major);
        ASSERT_TRUE(w->initDB(Wide(c.folder)));
        ASSERT_EQ(w->getSelectedRecords()->size(), 1u);
        EXPECT_EQ(NativePathW(w->getFilePath(Utf8ToWideText(w->getSelectedRecords()->front()->fileID))), c.expected)
            << c.major << " " << c.folder;
    }
    // A file not downloaded at all is looked for where the version puts it.
    auto w = Source({}, {"library/sms"}, 9);
    ASSERT_TRUE(w->initDB(Wide(nine)));
    // With no file in either place, the answer is the flat path that major version 9 uses. A path
    // that isn't empty is therefore no proof that the file exists.
    EXPECT_EQ(NativePathW(w->getFilePath(L"download-0")), nine + "/download-0");
}

TEST_F(DbIosICloudTest, DescribesEntriesWithoutLookupAndChangesNothing) {
    const std::string folder = Folder({Download("HomeDomain", "Library/SMS/sms.db")});
    auto w = Source({}, {"library/sms"});
    ASSERT_TRUE(w->initDB(Wide(folder)));
    // Source passed major version 10 to setMode, yet the reported version is 0: the major version
    // steers where files are looked for, not what this index reports.
    EXPECT_EQ(w->getIOSVersion(), 0);
    EXPECT_EQ(w->getDBFileName(), L"iCloudData.db");
    for (bool isDirectory : {false, true}) {
        // The caller owns the returned object, hence the unique_ptr. The path isn't in the table,
        // so the answer is built from the arguments alone: the id is computed from domain and
        // path, and the flags are 2 for a directory and 1 for a file.
        std::unique_ptr<DbIosRecordData> data(w->queryRecordData(isDirectory, "HomeDomain", "Library/SMS/never.db"));
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data->iosVersion, 0);
        EXPECT_EQ(data->isDirectory, isDirectory);
        EXPECT_EQ(data->fileID, MakeFileID("HomeDomain", "Library/SMS/never.db"));
        EXPECT_EQ(data->flags, isDirectory ? 2 : 1);
        EXPECT_EQ(data->fileBlob, nullptr);
        EXPECT_EQ(data->indexEntry, nullptr);
    }
    const auto before = writertest::FolderBytes(folder);
    DbIosRecordData data;
    EXPECT_FALSE(w->insertDBRecord(&data));
    EXPECT_FALSE(w->updateMovedHash(w->getSelectedRecords()->front()));
    EXPECT_FALSE(w->queryTemplateData());
    // Success here doesn't promise a template: getFileTemplate still returns null, and code shared
    // with other writers must allow for that.
    EXPECT_TRUE(w->initTemplete({"HomeDomain"}));
    EXPECT_EQ(w->getFileTemplate(), nullptr);
    EXPECT_TRUE(w->saveDB());
    // closeDB empties the map and the selection and resets the handle, so whatever is needed from
    // the records has to be read before this call.
    w->closeDB();
    EXPECT_TRUE(w->domainRecords.empty());
    EXPECT_TRUE(w->getSelectedRecords()->empty());
    EXPECT_EQ(w->db, nullptr);
    EXPECT_EQ(writertest::FolderBytes(folder), before);
}
