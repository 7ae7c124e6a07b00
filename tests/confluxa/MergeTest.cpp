// Confluxa's merges on generated databases: two sms.db of each schema generation merged with every
// message once and every join row naming rows that exist; two ChatStorage.sqlite with each message in
// its session; one WeChat account's databases; and failures that leave the destination byte for byte.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "backupgen/ChatMerge.h"
#include "backupgen/SmsDb.h"
#include "confluxa/MergeBase.h"
#include "support/SqlRows.h"
#include "support/TestSupport.h"

namespace {

using testsupport::SqlColumn;
using testsupport::SqlOne;
using testsupport::SqlRows;

struct Progress {
    static void Record(int percent, void* context) { static_cast<Progress*>(context)->calls.push_back(percent); }
    std::vector<int> calls;
};

int Merge(int kind, const std::string& destination, const std::string& source, Progress* progress = nullptr) {
    std::unique_ptr<CMergeBase> merge(CMergeBase::MergeFactory(kind));
    if (!merge) return -100;
    if (progress) merge->setCallBack(&Progress::Record, progress);
    const std::wstring d(destination.begin(), destination.end()), s(source.begin(), source.end());
    return merge->MergeAllData(d, s);
}

bool NothingBeside(const std::string& path) {
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path()))
        if (entry.path().string().find(".confluxa-work") != std::string::npos) return false;
    return true;
}

TEST(ConfluxaSms, TwoDatabasesMergeEveryMessageOnceWithJoinsOnExistingRows) {
    struct Case {
        int destinationMajor, sourceMajor;
    };
    for (const Case c : {Case{10, 10}, Case{11, 11}, Case{10, 11}, Case{11, 10}, Case{9, 9}}) {
        SCOPED_TRACE(std::to_string(c.destinationMajor) + " <- " + std::to_string(c.sourceMajor));
        testsupport::TempDir dir;
        const std::string destination = dir.File("dest.db"), source = dir.File("src.db");
        std::string error;
        ASSERT_TRUE(backupgen::WriteSmsDb(destination, backupgen::SmsMergeDestination(c.destinationMajor).sms, &error)) << error;
        ASSERT_TRUE(backupgen::WriteSmsDb(source, backupgen::SmsMergeSource(c.sourceMajor).sms, &error)) << error;
        const std::string guids = "SELECT guid FROM message";
        std::set<std::string> expected;
        for (const std::string& g : SqlColumn(destination, guids)) expected.insert(g);
        for (const std::string& g : SqlColumn(source, guids)) expected.insert(g);
        const auto sourceBefore = testsupport::ReadText(source);

        Progress progress;
        ASSERT_EQ(Merge(kMergeSms, destination, source, &progress), 0);
        EXPECT_EQ(testsupport::ReadText(source), sourceBefore);
        EXPECT_TRUE(NothingBeside(destination));
        EXPECT_FALSE(std::filesystem::exists(destination + "-wal"));

        const auto merged = SqlColumn(destination, guids);
        EXPECT_EQ(std::set<std::string>(merged.begin(), merged.end()), expected);
        EXPECT_EQ(merged.size(), expected.size());  // none twice
        EXPECT_EQ(SqlOne(destination, "PRAGMA integrity_check"), "ok");
        EXPECT_EQ(SqlOne(destination, "SELECT COUNT(*) FROM (SELECT id, service FROM handle GROUP BY 1, 2 HAVING COUNT(*) > 1)"), "0");
        // Every join row names rows that exist.
        for (const char* orphan :
             {"SELECT COUNT(*) FROM chat_message_join j WHERE j.chat_id NOT IN (SELECT ROWID FROM chat) OR "
              "j.message_id NOT IN (SELECT ROWID FROM message)",
              "SELECT COUNT(*) FROM chat_handle_join j WHERE j.chat_id NOT IN (SELECT ROWID FROM chat) OR "
              "j.handle_id NOT IN (SELECT ROWID FROM handle)",
              "SELECT COUNT(*) FROM message_attachment_join j WHERE j.message_id NOT IN (SELECT ROWID FROM message) OR "
              "j.attachment_id NOT IN (SELECT ROWID FROM attachment)",
              "SELECT COUNT(*) FROM message WHERE handle_id != 0 AND handle_id NOT IN (SELECT ROWID FROM handle)"})
            EXPECT_EQ(SqlOne(destination, orphan), "0") << orphan;
        // The source's messages sit in the destination's chat of the same guid, from the right handle.
        EXPECT_EQ(SqlOne(destination,
                      "SELECT c.guid || ' ' || h.id FROM message m JOIN chat_message_join j ON j.message_id = m.ROWID "
                      "JOIN chat c ON c.ROWID = j.chat_id JOIN handle h ON h.ROWID = m.handle_id WHERE m.text = "
                      "'Running late, sorry.'"),
                  "SMS;-;+8613800000001 +8613800000001");
        EXPECT_EQ(SqlOne(destination,
                      "SELECT a.guid FROM message m JOIN message_attachment_join j ON j.message_id = m.ROWID JOIN "
                      "attachment a ON a.ROWID = j.attachment_id WHERE m.text = 'Photo from the trip'"),
                  "at_0_B7C1A0E2-0004-4000-8000-000000000004");
        EXPECT_EQ(SqlOne(destination, "SELECT COUNT(*) FROM chat_message_join WHERE chat_id = (SELECT ROWID FROM chat WHERE "
                                   "guid = 'SMS;-;+15550100777')"),
                  "2");
        // The destination-only group chat keeps its messages; sequences cover the new ids.
        EXPECT_EQ(SqlOne(destination, "SELECT COUNT(*) FROM chat_message_join WHERE chat_id = 4"), "2");
        for (const char* table : {"message", "chat", "handle", "attachment"})
            EXPECT_EQ(SqlOne(destination, std::string("SELECT seq >= (SELECT MAX(ROWID) FROM ") + table +
                                           ") FROM sqlite_sequence WHERE name = '" + table + "'"),
                      "1")
                << table;
        ASSERT_FALSE(progress.calls.empty());
        for (size_t i = 1; i < progress.calls.size(); ++i) EXPECT_LE(progress.calls[i - 1], progress.calls[i]);
        EXPECT_EQ(progress.calls.back(), 100);

        // Merging the same source again adds nothing.
        ASSERT_EQ(Merge(kMergeSms, destination, source), 0);
        EXPECT_EQ(SqlColumn(destination, guids), merged);
    }
}

TEST(ConfluxaSms, AFailedMergeLeavesTheDestinationByteForByte) {
    testsupport::TempDir dir;
    const std::string destination = dir.File("dest.db");
    ASSERT_TRUE(backupgen::WriteSmsDb(destination, backupgen::SmsMergeDestination(11).sms));
    const std::string good = dir.File("good.db");
    ASSERT_TRUE(backupgen::WriteSmsDb(good, backupgen::SmsMergeSource(11).sms));
    const std::string bytes = testsupport::ReadText(good);
    std::string corrupt = bytes;
    for (size_t i = 4096; i < corrupt.size(); i += 7) corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5A);
    const std::string notSms = dir.File("notsms.db");
    ASSERT_TRUE(backupgen::WriteChatStorage(notSms, backupgen::ChatStorageDestination()));
    struct Case {
        const char* name;
        std::string content;  // empty: no file
    };
    const Case cases[] = {{"corrupt pages", corrupt},
                          {"truncated", bytes.substr(0, bytes.size() / 2)},
                          {"not a database", std::string(8192, 'x')},
                          {"another kind of database", testsupport::ReadText(notSms)},
                          {"missing", ""}};
    const std::string before = testsupport::ReadText(destination);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = dir.File("source.db");
        std::filesystem::remove(source);
        if (!c.content.empty()) testsupport::WriteText(source, c.content);
        EXPECT_NE(Merge(kMergeSms, destination, source), 0);
        EXPECT_EQ(testsupport::ReadText(destination), before);
        EXPECT_TRUE(NothingBeside(destination));
    }
    // A destination that is missing, or has a live log beside it, is not merged into.
    EXPECT_NE(Merge(kMergeSms, dir.File("none.db"), good), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.File("none.db")));
    testsupport::WriteText(destination + "-wal", "live log");
    EXPECT_NE(Merge(kMergeSms, destination, good), 0);
    EXPECT_EQ(testsupport::ReadText(destination), before);
    EXPECT_EQ(CMergeBase::MergeFactory(2), nullptr);
}

TEST(ConfluxaChatStorage, BothSidesMessagesOnceEachInItsSession) {
    testsupport::TempDir dir;
    const std::string destination = dir.File("ChatStorage.sqlite"), source = dir.File("source.sqlite");
    ASSERT_TRUE(backupgen::WriteChatStorage(destination, backupgen::ChatStorageDestination()));
    ASSERT_TRUE(backupgen::WriteChatStorage(source, backupgen::ChatStorageSource()));
    Progress progress;
    ASSERT_EQ(Merge(kMergeWhatsApp, destination, source, &progress), 0);
    EXPECT_EQ(SqlOne(destination, "PRAGMA integrity_check"), "ok");
    const auto rows = SqlRows(destination,
                           "SELECT m.ZSTANZAID, s.ZCONTACTJID, IFNULL(i.ZMEDIALOCALPATH, '-') FROM ZWAMESSAGE m JOIN "
                           "ZWACHATSESSION s ON s.Z_PK = m.ZCHATSESSION LEFT JOIN ZWAMEDIAITEM i ON i.Z_PK = m.ZMEDIAITEM "
                           "AND i.ZMESSAGE = m.Z_PK ORDER BY m.ZSTANZAID");
    const std::vector<std::vector<std::string>> expected = {
        {"3EB0A1B2C3D4E5F60001", "15550100199@s.whatsapp.net", "-"},
        {"3EB0A1B2C3D4E5F60002", "15550100199@s.whatsapp.net", "Media/a/photo.jpg"},
        {"3EB0A1B2C3D4E5F60003", "15550100199@s.whatsapp.net", "Media/a/clip.mp4"},
        {"3EB0A1B2C3D4E5F60101", "15550100288@s.whatsapp.net", "-"},
        {"3EB0A1B2C3D4E5F60201", "15550100377@s.whatsapp.net", "Media/k/voice.opus"}};
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(SqlOne(destination, "SELECT COUNT(*) FROM ZWAMESSAGE"), "5");
    EXPECT_EQ(SqlOne(destination, "SELECT COUNT(*) FROM ZWACHATSESSION"), "3");
    EXPECT_EQ(SqlOne(destination, "SELECT COUNT(*) FROM ZWAMEDIAITEM"), "3");
    // Z_MAX covers every Z_PK; the new session's last message is its own.
    for (const char* t : {"ZWAMESSAGE", "ZWACHATSESSION", "ZWAMEDIAITEM"})
        EXPECT_EQ(SqlOne(destination, std::string("SELECT MIN(p.Z_MAX >= (SELECT MAX(Z_PK) FROM ") + t +
                                       ")) FROM Z_PRIMARYKEY p WHERE p.Z_ENT = (SELECT Z_ENT FROM " + t + " LIMIT 1)"),
                  "1")
            << t;
    EXPECT_EQ(SqlOne(destination, "SELECT m.ZSTANZAID FROM ZWACHATSESSION s JOIN ZWAMESSAGE m ON m.Z_PK = s.ZLASTMESSAGE "
                               "WHERE s.ZCONTACTJID = '15550100377@s.whatsapp.net'"),
              "3EB0A1B2C3D4E5F60201");
    for (size_t i = 1; i < progress.calls.size(); ++i) EXPECT_LE(progress.calls[i - 1], progress.calls[i]);
}

TEST(ConfluxaWeChat, AccountDatabasesAndSessionGainTheSourceRows) {
    testsupport::TempDir dir;
    std::vector<backupgen::BackupFile> destinationFiles, sourceFiles;
    ASSERT_TRUE(backupgen::WeChatAccountItems("0123456789abcdef0123456789abcdef", 0, destinationFiles));
    ASSERT_TRUE(backupgen::WeChatAccountItems("0123456789abcdef0123456789abcdef", 1, sourceFiles));
    ASSERT_EQ(destinationFiles.size(), 3u);
    std::vector<std::string> d, s;
    for (size_t i = 0; i < 3; ++i) {
        d.push_back(dir.File("d" + std::to_string(i)));
        s.push_back(dir.File("s" + std::to_string(i)));
        testsupport::WriteText(d[i], destinationFiles[i].content);
        testsupport::WriteText(s[i], sourceFiles[i].content);
    }
    const std::string contactBefore = testsupport::ReadText(d[1]);
    // A pair without its separator is refused and changes nothing.
    EXPECT_NE(Merge(kMergeWeChat, d[1], s[1]), 0);
    EXPECT_EQ(testsupport::ReadText(d[1]), contactBefore);

    ASSERT_EQ(Merge(kMergeWeChat, d[0] + "^#^#" + d[1], s[0] + "^#^#" + s[1]), 0);
    EXPECT_EQ(SqlColumn(d[0], "SELECT Message FROM Chat_8c5a1b2d"),
              (std::multiset<std::string>{"shared hello", "only in the destination", "only in the source"}));
    EXPECT_EQ(SqlColumn(d[0], "SELECT Message FROM Chat_50505050"), (std::multiset<std::string>{"own chat of wxid_source"}));
    EXPECT_EQ(SqlColumn(d[0], "SELECT Message FROM Chat_d0d0d0d0"), (std::multiset<std::string>{"own chat of wxid_dest"}));
    EXPECT_EQ(SqlColumn(d[1], "SELECT userName FROM Friend"),
              (std::multiset<std::string>{"wxid_dest", "wxid_shared", "wxid_source"}));
    ASSERT_EQ(Merge(kMergeWeChatSession, d[2], s[2]), 0);
    EXPECT_EQ(SqlColumn(d[2], "SELECT UsrName FROM SessionAbstract"),
              (std::multiset<std::string>{"wxid_dest", "wxid_shared", "wxid_source"}));
    for (const std::string& path : d) EXPECT_EQ(SqlOne(path, "PRAGMA integrity_check"), "ok");
}

}  // namespace
