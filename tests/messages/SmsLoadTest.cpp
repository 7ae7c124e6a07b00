// Loading sms.db: merged conversations, message statements, dates, U+FFFC handling by variant,
// several backup roots, the sort, and loads that find nothing or are stopped.
#include <ctime>

#include "messages/SmsTestFixture.h"

using backupgen::SmsBackupPlan;
using smstest::Chat;
using smstest::kBaseDate;
using smstest::Message;

namespace {

class SmsLoadTest : public smstest::SmsBackupTest {};

const std::string kObject = "\xEF\xBF\xBC";  // U+FFFC

TEST_F(SmsLoadTest, ChatsWithOneIdentifierMergeAndTheirMessagesComeFromOneStatement) {
    for (int chats : {2, 3}) {
        SCOPED_TRACE(chats);
        SmsBackupPlan plan;
        plan.sms.iosMajor = 10;
        for (int c = 1; c <= chats; ++c) {
            plan.sms.chats.push_back(Chat(c, "+123", c == 1 ? "SMS" : "iMessage"));
            plan.sms.chats.back().guid = plan.sms.chats.back().serviceName + ";" + std::to_string(c) + ";+123";
            plan.sms.messages.push_back(Message(c * 10, c, kBaseDate + c, "m" + std::to_string(c)));
        }
        plan.sms.chats.push_back(Chat(9, "+999"));
        plan.sms.messages.push_back(Message(90, 9, kBaseDate - 100, "other"));
        Write(plan);
        Load("10.3.1");
        ASSERT_EQ(manager->GetCount(), 2);
        CSmsThread* merged = Find("+123");
        ASSERT_NE(merged, nullptr);
        EXPECT_EQ(merged->chatRowIds.size(), static_cast<size_t>(chats));
        // Chats are read newest ROWID first, so the conversation keeps the newest chat's row.
        EXPECT_EQ(merged->chatRowId, chats);
        EXPECT_EQ(merged->service, "iMessage");
        ASSERT_EQ(merged->GetCount(), chats);
        for (int i = 0; i < chats; ++i) EXPECT_EQ(merged->messages[i]->text, "m" + std::to_string(chats - i));
        EXPECT_EQ(manager->GetSmsNum(), chats + 1);
        EXPECT_EQ(manager->threads.front(), merged);  // newest first
        Reset();
    }
}

TEST_F(SmsLoadTest, MessageFieldsAndJoinRowsAreRead) {
    SmsBackupPlan plan;
    plan.sms.iosMajor = 9;
    backupgen::SmsHandleRow h1, h2;
    h1.rowId = 1;
    h1.id = "+123";
    h2.rowId = 2;
    plan.sms.handles = {h1, h2};
    plan.sms.chats = {Chat(1, "+123")};
    plan.sms.chats[0].handles = {1, 2};
    auto m = Message(5, 1, kBaseDate, "hello", true);
    m.subject = "subj";
    m.dateRead = kBaseDate + 7;
    plan.sms.messages = {m, Message(6, 1, kBaseDate + 1, "", false)};
    plan.sms.messages[1].textNull = true;
    Write(plan);
    Load("9.3.5");
    ASSERT_EQ(manager->GetCount(), 1);
    CSmsThread* t = manager->threads[0];
    EXPECT_EQ(t->guid, "SMS;-;+123");
    ASSERT_EQ(t->GetCount(), 2);
    CSms* older = t->messages[1];
    EXPECT_EQ(older->rowId, 5);
    EXPECT_EQ(older->text, "hello");
    EXPECT_EQ(older->subject, "subj");
    EXPECT_EQ(older->isFromMe, 1);
    EXPECT_EQ(older->date, kBaseDate);
    EXPECT_EQ(older->auxText, std::to_string(kBaseDate + 7));
    EXPECT_EQ(older->deleted, 0);
    EXPECT_EQ(t->messages[0]->text, "");
    EXPECT_EQ(t->messages[0]->auxText, "0");
    ASSERT_EQ(manager->chatMessagePairs.size(), 2u);
    EXPECT_EQ(manager->chatMessagePairs[0]->chatId, 1);
    ASSERT_EQ(manager->handles.size(), 2u);
    for (SmsHandle* h : manager->handles)
        EXPECT_EQ(h->id, h->rowId == 1 ? "+123" : "10000");  // an empty id keeps the default
    ASSERT_EQ(manager->chatHandlePairs.size(), 2u);
    EXPECT_EQ(manager->chatHandlePairs[1]->otherId, 2);
}

TEST(SmsDateTest, StoredDatesOfBothUnitsNormalise) {
    const int64_t now = 1700000000;  // Unix seconds
    const int64_t d = 978307200;
    struct Case {
        int64_t stored;
        int64_t expected;
    };
    for (const Case& c : {Case{0, 0}, Case{600000000, 600000000}, Case{now, now},
                          Case{600000000LL * 1000000000LL, 600000000},          // iOS 11 nanoseconds
                          Case{(now - d) * 1000000000LL, now - d},               // quotient just at now - D
                          Case{(now - 10) * 1000000000LL, now - 10 - d},         // quotient between now - D and now
                          Case{(now + 10) * 1000000000LL, now - d},              // beyond now
                          Case{-5, now - d}}) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(NormalizeSmsDate(c.stored, now), c.expected);
    }
}

TEST_F(SmsLoadTest, NanosecondDatesOfIos11AreReadAsSeconds) {
    SmsBackupPlan plan;
    plan.sms.iosMajor = 11;
    plan.sms.chats = {Chat(1, "+1")};
    plan.sms.messages = {Message(1, 1, kBaseDate, "a")};
    Write(plan);
    Load("11.2.5");
    ASSERT_EQ(manager->GetSmsNum(), 1);
    EXPECT_EQ(manager->threads[0]->messages[0]->date, kBaseDate);
}

TEST_F(SmsLoadTest, ObjectReplacementTextsFollowTheVariant) {
    struct Case {
        std::string version;  // the manager's variant comes from here; the file keeps that version's layout
        bool attachment;
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"9.3.5", true, kObject, ""},
        {"9.3.5", false, kObject, kObject},
        {"9.3.5", true, kObject + "a", kObject + "a"},
        {"8.4", true, kObject + kObject, ""},
        {"10.3.1", true, kObject + "a", "a"},
        {"10.3.1", false, kObject + "a", "a"},
        {"10.3.1", false, kObject + kObject, ""},
        {"10.3.1", false, "a" + kObject, "a" + kObject},
        {"6.1.3", false, kObject + "a", "a"},  // below 7: the second variant
        {"7.1", true, kObject, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version + (c.attachment ? " with attachment" : ""));
        SmsBackupPlan plan;
        plan.sms.iosMajor = IosMajor(c.version);
        plan.sms.chats = {Chat(1, "+1")};
        plan.sms.messages = {Message(1, 1, kBaseDate, c.text)};
        if (c.attachment) {
            backupgen::SmsAttachmentRow a;
            a.rowId = 1;
            a.guid = "ATT-1";
            plan.sms.attachments = {a};
            plan.sms.messages[0].attachments = {1};
        }
        Write(plan);
        Load(c.version);
        ASSERT_EQ(manager->GetSmsNum(), 1);
        EXPECT_EQ(manager->threads[0]->messages[0]->text, c.expected);
        EXPECT_EQ(manager->threads[0]->messages[0]->hasAttachment, c.attachment ? 1 : 0);
        Reset();
    }
}

TEST(SmsObjectReplacementTest, OnlyWholeOrPartialMarks) {
    EXPECT_TRUE(IsOnlyObjectReplacement("", 0));
    EXPECT_TRUE(IsOnlyObjectReplacement("\xEF\xBF\xBC\xEF\xBF", 5));
    EXPECT_FALSE(IsOnlyObjectReplacement("\xEF\xBF\xBD", 3));
    EXPECT_FALSE(IsOnlyObjectReplacement("\xEF\xBF\xBC" "a", 4));
}

TEST_F(SmsLoadTest, MissingSmsDbGivesNoConversations) {
    for (const char* version : {"9.3.5", "10.3.1"}) {
        SCOPED_TRACE(version);
        Open(version);
        EXPECT_EQ(manager->LoadSms(nullptr), 0);
        EXPECT_EQ(manager->GetCount(), 0);
        EXPECT_EQ(manager->GetSmsNum(), 0);
        EXPECT_EQ(manager->GetThreadByIndex(0), nullptr);
        Reset();
    }
}

TEST_F(SmsLoadTest, DamagedSmsDbGivesNoConversationsAndNoCrash) {
    // A SQLite header followed by garbage, plain garbage, an empty file, a database of other tables.
    std::string header("SQLite format 3\0", 16);
    const std::string cases[] = {header + std::string(4080, '\xA5'), std::string(5000, '\x5A'), std::string(),
                                 "other"};
    for (const std::string& bytes : cases) {
        for (const char* version : {"9.3.5", "10.3.1"}) {
            SCOPED_TRACE(std::string(version) + " " + std::to_string(bytes.size()));
            SmsBackupPlan plan;
            plan.sms.iosMajor = IosMajor(version);
            plan.withSmsDb = false;
            Write(plan);
            const std::string id = kSmsDbFileId;
            const std::string path = plan.sms.iosMajor >= 10 ? Root() + "/" + id.substr(0, 2) + "/" + id : Root() + "/" + id;
            std::filesystem::create_directories(std::filesystem::path(path).parent_path());
            if (bytes == "other") {
                backupgen::AbPerson p;
                p.rowId = 1;
                p.first = "A";
                ASSERT_TRUE(backupgen::WriteAddressBook(path, {p}));
            } else {
                testsupport::WriteText(path, bytes);
            }
            Load(version);
            EXPECT_EQ(manager->GetCount(), 0);
            EXPECT_TRUE(manager->handles.empty());
            Reset();
        }
    }
}

TEST_F(SmsLoadTest, StopBeforeTheLoadAddsNothingAndASecondLoadReturnsAtOnce) {
    SmsBackupPlan plan;
    plan.sms.chats = {Chat(1, "+1")};
    plan.sms.messages = {Message(1, 1, kBaseDate, "a")};
    Write(plan);
    Open("10.3.1");
    manager->stop = true;
    EXPECT_EQ(manager->LoadSms(nullptr), 0);
    EXPECT_EQ(manager->GetCount(), 0);
    EXPECT_TRUE(manager->loaded);
    // The load task clears the stop flag, but the manager has loaded once already.
    ITask* task = manager->CreateLoadTask(nullptr);
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->Dowork(), 0);
    EXPECT_FALSE(manager->stop);
    EXPECT_EQ(manager->GetCount(), 0);
    task->StopWork();
    EXPECT_TRUE(manager->stop);
    delete task;
}

TEST_F(SmsLoadTest, LoadTaskLoadsOnceAndKeepsRecords) {
    SmsBackupPlan plan;
    plan.sms.chats = {Chat(1, "+1")};
    plan.sms.messages = {Message(1, 1, kBaseDate, "a")};
    Write(plan);
    Open("10.3.1");
    ITask* task = manager->CreateLoadTask(nullptr);
    EXPECT_EQ(task->Dowork(), 0);
    ISmsThread* first = manager->GetThreadByIndex(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(task->Dowork(), 0);
    EXPECT_EQ(manager->GetCount(), 1);
    EXPECT_EQ(manager->GetThreadByIndex(0), first);
    EXPECT_EQ(first->GetMessage(0)->GetText(), "a");
    delete task;
}

TEST_F(SmsLoadTest, EachRootsIdsStayWithinItsOwnDatabase) {
    // Both databases use chat ROWID 1 and message ROWID 1 for different people.
    SmsBackupPlan a, b;
    a.sms.chats = {Chat(1, "+111"), Chat(2, "+333")};
    a.sms.messages = {Message(1, 1, kBaseDate, "a1"), Message(2, 2, kBaseDate + 5, "a-shared")};
    b.sms.chats = {Chat(1, "+222"), Chat(7, "+333")};
    b.sms.messages = {Message(1, 1, kBaseDate + 1, "b1"), Message(2, 7, kBaseDate + 6, "b-shared")};
    backupgen::SmsHandleRow h;
    h.rowId = 4;
    h.id = "+222";
    b.sms.handles = {h};
    b.sms.chats[0].handles = {4};
    Write(a);
    Write(b, "second");
    Open("10.3.1");
    manager->AddBackupFolder(Utf8ToWide(Root("second")));
    manager->LoadSms(nullptr);
    ASSERT_EQ(manager->GetCount(), 3);
    ASSERT_NE(Find("+111"), nullptr);
    ASSERT_EQ(Find("+111")->GetCount(), 1);
    EXPECT_EQ(Find("+111")->messages[0]->text, "a1");
    ASSERT_EQ(Find("+222")->GetCount(), 1);
    EXPECT_EQ(Find("+222")->messages[0]->text, "b1");
    // One identifier in both roots is one conversation with each root's own messages.
    CSmsThread* shared = Find("+333");
    ASSERT_EQ(shared->GetCount(), 2);
    EXPECT_EQ(shared->messages[0]->text, "b-shared");
    EXPECT_EQ(shared->messages[1]->text, "a-shared");
    EXPECT_EQ(shared->chatRowIds, (std::set<int64_t>{2, 7}));
    EXPECT_EQ(manager->handles.size(), 1u);
    EXPECT_EQ(manager->chatMessagePairs.size(), 4u);
}

TEST_F(SmsLoadTest, ConversationsWithoutMessagesSortLast) {
    SmsBackupPlan plan;
    // Many empty conversations among full ones: a comparator that is not a strict weak order lets
    // std::sort run out of its range here.
    for (int c = 1; c <= 60; ++c) {
        plan.sms.chats.push_back(Chat(c, "+" + std::to_string(1000 + c)));
        if (c % 3 == 0) plan.sms.messages.push_back(Message(c, c, kBaseDate + (c * 37) % 101, "m"));
    }
    Write(plan);
    Load("10.3.1");
    ASSERT_EQ(manager->GetCount(), 60);
    size_t withMessages = 20;
    for (size_t i = 0; i < manager->threads.size(); ++i) {
        EXPECT_EQ(manager->threads[i]->messages.empty(), i >= withMessages) << i;
        if (i > 0 && i < withMessages) {
            EXPECT_GE(manager->threads[i - 1]->messages[0]->date, manager->threads[i]->messages[0]->date);
        }
    }
    CSmsThread empty, full;
    full.messages.push_back(new CSms());
    EXPECT_FALSE(CompareSmsThreadByFirstDate(&empty, &full));
    EXPECT_TRUE(CompareSmsThreadByFirstDate(&full, &empty));
    EXPECT_FALSE(CompareSmsThreadByFirstDate(&empty, &empty));
}

}  // namespace
