// Loads of many records with rows dropped among them: every kept record holds its own row's fields
// and nothing of a dropped one, the lists point at the kept records, and records a host adds beside
// the loaded ones are released with the index.
#include <sqlite3.h>

#include "backupgen/Mbdb.h"
#include "device/MbdbParserTestFixture.h"

using backupgen::BackupFile;
using backupgen::FileId;
using backupgen::MbdbBytes;
using indextest::IndexTest;
using indextest::Item;

namespace {

const std::string kWechat = "AppDomain-com.tencent.xin";

std::string PathOf(size_t i) { return "Library/Caches/many/" + std::to_string(i) + (i % 3 ? ".dat" : "/session/data"); }

}  // namespace

TEST_F(IndexTest, ManyMbdbRecordsWithDroppedOnesBetweenKeepOnlyTheirOwnFields) {
    const size_t kept = 700;  // several times what one allocation of records holds
    std::string bytes = backupgen::MbdbFileBytes({});
    for (size_t i = 0; i < kept; ++i) {
        // Before every kept record, one without a domain, with properties and every string set.
        bytes += MbdbBytes().Absent().Str("Library/ghost").Str("link").Str("hash").Str("key").U16(0xA1FF)
                     .U64(77).U32(1).U32(2).U32(3).U32(4).U32(5).U64(99).U8(2).U8(2)
                     .Str("name").Str("v").Str("other").Str("w").bytes();
        bytes += backupgen::MbdbRecordBytes(Item(i % 2 ? kWechat : "HomeDomain", PathOf(i)), i);
    }
    backupgen::WriteFileBytes(File("Manifest.mbdb"), bytes);

    ASSERT_EQ(Load(), 0);
    ASSERT_EQ(index.records.size(), kept);
    size_t sessions = 0;
    for (size_t i = 0; i < kept; ++i) {
        SCOPED_TRACE(i);
        const MbdbRecord& r = *index.records[i];
        EXPECT_EQ(r.domain, i % 2 ? kWechat : "HomeDomain");
        EXPECT_EQ(r.relativePath, PathOf(i));
        EXPECT_EQ(r.linkTarget, "");
        EXPECT_EQ(r.encryptionKey, "");
        EXPECT_EQ(r.inodeLow, i);
        EXPECT_EQ(r.size, 1);
        EXPECT_EQ(r.propertyCount, 0);
        EXPECT_EQ(r.properties, nullptr);
        if (i % 2 && i % 3 == 0) ++sessions;
    }
    ASSERT_EQ(index.wechatRecords.size(), kept / 2);
    for (size_t i = 0; i < index.wechatRecords.size(); ++i) EXPECT_EQ(index.wechatRecords[i], index.records[2 * i + 1]);
    EXPECT_EQ(index.wechatSessionRecords.size(), sessions);

    // A record made outside the load is owned by the index as well; the sanitizer build checks the release.
    MbdbRecord* added = new MbdbRecord();
    added->properties = new std::pair<std::string, std::string>[1];
    added->propertyCount = 1;
    index.records.push_back(added);
}

TEST_F(IndexTest, ManyManifestDbRowsWithSkippedIdsKeepEveryOtherRowInOrder) {
    std::vector<BackupFile> rows;
    for (size_t i = 0; i < 1000; ++i) rows.push_back(Item(i % 4 ? "HomeDomain" : kWechat, PathOf(i)));
    const std::string db = File("Manifest.db");
    ASSERT_TRUE(backupgen::WriteManifestDb(db, rows));
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
    // Every fifth row in file order gets an id that may not become a path.
    EXPECT_EQ(sqlite3_exec(handle, "UPDATE Files SET fileID = upper(fileID) WHERE rowid % 5 = 0;", nullptr, nullptr, nullptr),
              SQLITE_OK);
    std::vector<std::string> expected;
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(handle, "SELECT relativePath FROM Files WHERE rowid % 5 <> 0 ORDER BY rowid;", -1, &stmt,
                                 nullptr),
              SQLITE_OK);
    while (sqlite3_step(stmt) == SQLITE_ROW) expected.push_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    sqlite3_finalize(stmt);
    sqlite3_close(handle);
    ASSERT_EQ(expected.size(), 800u);

    ASSERT_EQ(Load(), 0);
    ASSERT_EQ(Paths(index.records), expected);
    size_t wechat = 0;
    for (const MbdbRecord* r : index.records) {
        SCOPED_TRACE(r->relativePath);
        EXPECT_EQ(r->fileId, FileId(r->domain, r->relativePath));
        EXPECT_EQ(r->size, 1);
        if (r->domain == kWechat) ++wechat;
    }
    EXPECT_EQ(index.wechatRecords.size(), wechat);
    EXPECT_NE(LogText().find("skipped 200 rows whose fileID is not a file id"), std::string::npos);
}
