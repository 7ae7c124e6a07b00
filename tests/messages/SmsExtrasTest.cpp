// Group names, contact photos and message attachments joined into the SMS load.
#include "messages/SmsTestFixture.h"

using backupgen::AbMultiValue;
using backupgen::AbPerson;
using backupgen::SmsBackupPlan;
using smstest::Chat;
using smstest::kBaseDate;
using smstest::Message;

namespace {

class SmsExtrasTest : public smstest::SmsBackupTest {};

AbPerson Person(int64_t rowId, std::string first, std::vector<AbMultiValue> values, std::string photo = "") {
    AbPerson p;
    p.rowId = rowId;
    p.first = std::move(first);
    p.values = std::move(values);
    p.photo = std::move(photo);
    return p;
}

AbMultiValue Phone(std::string value) {
    AbMultiValue v;
    v.value = std::move(value);
    return v;
}

AbMultiValue Email(std::string value) {
    AbMultiValue v;
    v.property = backupgen::kAbEmailProperty;
    v.label = "_$!<Home>!$_";
    v.value = std::move(value);
    return v;
}

backupgen::SmsHandleRow Handle(int64_t rowId, std::string id, std::string raw = "") {
    backupgen::SmsHandleRow h;
    h.rowId = rowId;
    h.id = std::move(id);
    h.uncanonicalizedId = std::move(raw);
    return h;
}

TEST_F(SmsExtrasTest, GroupChatsShowTitleMembersOrRoomName) {
    struct Case {
        const char* name;
        std::string title;
        bool members;
        std::string chatIdentifier;
        std::string expected;
    };
    const Case cases[] = {
        {"title", "Team", true, "chat100", "Team"},
        {"members", "", true, "chat100", "A,B,D"},
        {"room name", "", false, "chat100", "chat100"},
        {"identifier with blanks and hyphens", "Team", false, "chat 1-00", "Team"},
    };
    for (const char* version : {"9.3.5", "10.3.1"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(version) + " " + c.name);
            SmsBackupPlan plan;
            plan.sms.iosMajor = IosMajor(version);
            // A is matched only through the handle's uncanonicalized form: the address book holds the
            // number as dialled, without its country code. B is matched by e-mail, C is unknown; D's key
            // comes first of the two that equal the member once "+" is dropped, E's is the same text.
            plan.sms.handles = {Handle(1, "+8613800000001", "13800000001"), Handle(2, "b@x.com"),
                                Handle(3, "+15550001"), Handle(4, "15550009")};
            plan.sms.chats = {Chat(1, c.chatIdentifier, "iMessage"), Chat(2, "+15550001")};
            plan.sms.chats[0].roomName = "chat100";
            if (c.members) plan.sms.chats[0].handles = {1, 2, 4};
            plan.sms.chats[1].handles = {3};
            auto m = Message(1, 1, kBaseDate, "hi");
            m.cacheRoomnames = "chat100";
            m.groupTitle = c.title;
            plan.sms.messages = {m, Message(2, 2, kBaseDate - 1, "one to one")};
            plan.people = {Person(1, "A", {Phone("138-0000-0001")}), Person(2, "B", {Email("b@x.com")}),
                           Person(3, "E", {Phone("15550009")}), Person(4, "D", {Phone("+15550009")})};
            Write(plan);
            Load(version);
            ASSERT_EQ(manager->GetCount(), 2);
            EXPECT_EQ(manager->threads[0]->identifier, c.expected);
            EXPECT_EQ(manager->threads[1]->identifier, "+15550001");
            ASSERT_EQ(manager->groupInfo.count("chat100"), 1u);
            EXPECT_EQ(manager->groupInfo["chat100"].chatId, 1);
            Reset();
        }
    }
}

TEST_F(SmsExtrasTest, ContactPhotosAreWrittenAndFoundByIdentifier) {
    struct Case {
        const char* name;
        std::string identifier;
        AbMultiValue value;
        bool found;
    };
    const Case cases[] = {
        {"exact", "+8613800000002", Phone("+8613800000002"), true},
        {"+86 without its +", "+8613800000002", Phone("8613800000002"), true},
        {"+86 without +86", "+8613800000002", Phone("138-0000-0002"), true},
        {"phone loses hyphens", "5550002", Phone("555-0002"), true},
        {"e-mail keeps hyphens", "a-b@x.com", Email("a-b@x.com"), true},
        {"e-mail with hyphens removed is another key", "ab@x.com", Email("a-b@x.com"), false},
        {"other prefixes are not cut", "+4413800000002", Phone("13800000002"), false},
    };
    const std::string photo("\x89PNG\r\n\x1a\n\0photo", 13);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmsBackupPlan plan;
        plan.sms.chats = {Chat(1, c.identifier)};
        plan.sms.messages = {Message(1, 1, kBaseDate, "hi")};
        plan.people = {Person(7, "P", {c.value}, photo), Person(8, "NoPhoto", {Phone(c.identifier)})};
        Write(plan);
        Load("10.3.1");
        ASSERT_EQ(manager->GetCount(), 1);
        const std::string& path = manager->threads[0]->photoPath;
        if (!c.found) {
            EXPECT_EQ(path, "");
        } else {
            EXPECT_NE(path.find("smscontactImage"), std::string::npos) << path;
            EXPECT_EQ(path.substr(path.size() - 2), "-7");
            EXPECT_EQ(testsupport::ReadText(NativePath(path)), photo);
        }
        Reset();
    }
}

TEST_F(SmsExtrasTest, PhotosOfTwoBackupsWithTheSameRecordIdKeepTheirOwnFiles) {
    std::vector<std::string> paths;
    for (const std::string photo : {"first backup's photo", "second backup's photo"}) {
        SmsBackupPlan plan;
        plan.sms.chats = {Chat(1, "+15550007")};
        plan.sms.messages = {Message(1, 1, kBaseDate, "hi")};
        plan.people = {Person(7, "P", {Phone("+15550007")}, photo)};
        Write(plan);
        Load("10.3.1");
        ASSERT_EQ(manager->GetCount(), 1);
        paths.push_back(manager->threads[0]->photoPath);
        Reset();
    }
    ASSERT_NE(paths[0], paths[1]);
    EXPECT_EQ(testsupport::ReadText(NativePath(paths[0])), "first backup's photo");
    EXPECT_EQ(testsupport::ReadText(NativePath(paths[1])), "second backup's photo");
}

TEST_F(SmsExtrasTest, AttachmentStatementFollowsTheVersion) {
    // The statement for iOS 10 and later names hide_attachment, which the iOS 9 table lacks.
    struct Case {
        int fileMajor;
        std::string version;
        size_t attachments;
    };
    for (const Case& c : {Case{9, "9.3.5", 1}, Case{10, "10.3.1", 1}, Case{9, "10.0", 0}, Case{10, "9.3.5", 1}}) {
        SCOPED_TRACE(std::to_string(c.fileMajor) + " read as " + c.version);
        SmsBackupPlan plan;
        plan.sms.iosMajor = c.fileMajor;
        plan.sms.chats = {Chat(1, "+1")};
        plan.sms.messages = {Message(1, 1, kBaseDate, "look")};
        plan.sms.messages[0].attachments = {3};
        backupgen::SmsAttachmentRow a;
        a.rowId = 3;
        a.guid = "B3F1C0DE-0000-4000-8000-000000000003";
        a.createdDate = 123;
        a.startDate = 456;
        a.filename = "~/Library/SMS/Attachments/0c/12/" + a.guid + "/IMG_0001.JPG";
        plan.sms.attachments = {a};
        Write(plan);
        host.backupPath = Utf8ToWide(Root());
        Load(c.version);
        ASSERT_EQ(manager->GetSmsNum(), 1);
        CSms* sms = manager->threads[0]->messages[0];
        EXPECT_EQ(sms->hasAttachment, 1);
        ASSERT_EQ(sms->attachments.size(), c.attachments);
        if (c.attachments) {
            SmsAttachment* att = sms->attachments[0];
            EXPECT_EQ(att->rowId, 3);
            EXPECT_EQ(att->messageRowId, 1);
            EXPECT_EQ(att->guid, a.guid);
            EXPECT_EQ(att->createdDate, 123);
            EXPECT_EQ(att->startDate, 456);
            EXPECT_EQ(att->fileName, a.filename);
            EXPECT_EQ(att->mimeType, "image/jpeg");
            EXPECT_EQ(att->attachmentKind, 3);
            EXPECT_EQ(att->present, 1);
        }
        EXPECT_TRUE(manager->GetAttachmentList()->empty());  // read mode keeps no list
        Reset();
    }
}

TEST_F(SmsExtrasTest, AttachmentFilesAreFoundThroughTheFileIndex) {
    struct Case {
        const char* name;
        bool guidInPath;
        std::string filenameTail;  // after "~/Library/" or the whole filename when it has no "SMS"
        bool withFile;
        bool found;
    };
    const Case cases[] = {
        {"by guid", true, "", true, true},
        {"by the file name from its SMS", false, "", true, true},
        {"no file, name without SMS", false, "Downloads/IMG_0009.JPG", false, false},
        {"no backup file", true, "", false, false},
    };
    for (const char* version : {"9.3.5", "10.3.1"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(version) + " " + c.name);
            SmsBackupPlan plan;
            plan.sms.iosMajor = IosMajor(version);
            plan.sms.chats = {Chat(1, "+1")};
            plan.sms.messages = {Message(1, 1, kBaseDate, "")};
            plan.sms.messages[0].textNull = true;
            plan.sms.messages[0].attachments = {1};
            backupgen::SmsAttachmentRow a;
            a.rowId = 1;
            a.guid = "at_0_5D2C6C1E-0000-4000-8000-000000000001";
            std::string folder = c.guidInPath ? a.guid : "6A0B0C0D-1111-4222-8333-944455556666";
            a.filename = c.filenameTail.empty() ? "~/Library/SMS/Attachments/4f/15/" + folder + "/IMG_0001.JPG"
                                                : "/var/mobile/" + c.filenameTail;
            if (c.withFile) a.content = "\xFF\xD8\xFF\xE0 picture bytes";
            plan.sms.attachments = {a};
            Write(plan);
            Load(version);
            ASSERT_EQ(manager->GetSmsNum(), 1);
            CSms* sms = manager->threads[0]->messages[0];
            ASSERT_EQ(sms->attachments.size(), 1u);
            ASSERT_EQ(sms->attachments[0]->files.size(), 1u);  // one file record, found or not
            const std::string& path = sms->attachments[0]->files[0]->localPath;
            if (c.found) {
                std::string id = backupgen::FileId("MediaDomain", backupgen::SmsAttachmentRelativePath(a));
                EXPECT_NE(path.find(id), std::string::npos) << path;
                EXPECT_EQ(testsupport::ReadText(NativePath(path)), a.content);
            } else {
                EXPECT_EQ(path, "");
            }
            Reset();
        }
    }
}

}  // namespace
