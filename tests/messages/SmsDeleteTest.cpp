// Deleting SMS conversations and attachments from the registry's working copy of sms.db, with the
// triggers of each generation: what goes, what stays, the counters, the registry, and a rollback.
#include <set>

#include "messages/SmsWipeFixture.h"

namespace {

using backupgen::SmsBackupPlan;
using testsupport::ReadText;
using testsupport::RecordingCallback;

// The id of the sample plan's picture. It depends on the domain and path of that file, so a change
// of the sample's attachment path has to be carried over here.
constexpr const char* kPictureFileId = "ac552a8caba4ccaf4d83100f4ccb060834384644";
// One line per schema object, to compare the schema before and after a delete. Automatic indexes
// have a NULL sql, which would turn the whole concatenation into NULL, hence ifnull. The sorting
// makes the result independent of the order in which dropped triggers are created again.
const char* const kSchemaSql = "SELECT type || ':' || name || ':' || ifnull(sql, '') FROM sqlite_master ORDER BY 1";

class SmsDeleteTest : public smstest::SmsWorkTest {
protected:
    // Gives the first conversation with the identifier, or null. Tests assert on the result where
    // the rest depends on it.
    CSmsThread* ThreadOf(const std::string& identifier) {
        for (CSmsThread* t : manager->threads)
            if (t->identifier == identifier) return t;
        return nullptr;
    }

    // Runs a delete task and gives its one result code. It takes over the task and deletes it, but
    // only after the code has arrived. A null task, or a number of codes other than one, gives -1,
    // which matches no expected result. It uses EXPECT because the fatal assertions cannot be used
    // in a function that returns a value.
    int RunDelete(CAsynTask* task, RecordingCallback& callback) {
        EXPECT_NE(task, nullptr);
        if (!task) return -1;
        EXPECT_EQ(task->Dowork(), 1);
        const std::vector<int> codes = WaitForCodes(callback, 1);
        delete task;
        return codes.size() == 1 ? codes.front() : -1;
    }

    // The rows come back as one string joined by commas, so two ids read "2,4". A query without
    // rows gives an empty string.
    std::string Rows(const std::string& sql) { return Query(WorkDb(), sql); }
};

TEST_F(SmsDeleteTest, DeletingOneConversationRemovesItsRowsAndLeavesTheOthers) {
    for (const char* version : {"9.3.5", "11.4"}) {
        SCOPED_TRACE(version);
        // Registry entries and kept files outlive a round of the loop. They are removed so that
        // the second version is judged by its own results and cannot pass on what the first one
        // left behind.
        Reset();
        registry.entries.clear();
        std::filesystem::remove_all(Keep());
        Write(backupgen::SampleSmsBackup(IosMajor(version)));
        PrepareWork(version);
        ASSERT_NE(OpenWork(version), nullptr);
        const std::string schema = Rows(kSchemaSql);
        const std::string sequence = Rows("SELECT value FROM _SqliteDatabaseProperties WHERE key='__IMDRecordSequenceNumber'");
        // Without triggers in the database the later comparison of schemas would prove nothing
        // about restoring them.
        ASSERT_NE(Rows("SELECT count(*) FROM sqlite_master WHERE type='trigger'"), "0");
        // The text has to be in the raw file now, otherwise its absence at the end would say
        // nothing.
        ASSERT_NE(ReadText(WorkDb()).find("Sent you the photo."), std::string::npos);

        // Chats 1 (SMS) and 3 (iMessage) share the identifier: one conversation, both chats go.
        CSmsThread* phone = ThreadOf("+8613800000001");
        ASSERT_NE(phone, nullptr);
        RecordingCallback callback;
        EXPECT_EQ(RunDelete(manager->DeleteSeletedRecord({phone}, &callback), callback), kCodeSmsWiped);

        // Of chats 1 to 4 the two with the shared identifier are gone, and so are messages 1 to 4,
        // which belonged to them. The join tables must not keep rows that point to either.
        EXPECT_EQ(Rows("SELECT ROWID FROM chat ORDER BY 1"), "2,4");
        EXPECT_EQ(Rows("SELECT ROWID FROM message ORDER BY 1"), "5,6,7,8");
        EXPECT_EQ(Rows("SELECT message_id FROM chat_message_join ORDER BY 1"), "5,6,7,8");
        EXPECT_EQ(Rows("SELECT chat_id || '-' || handle_id FROM chat_handle_join ORDER BY 1"), "2-2,4-2,4-3,4-4");
        // Handle 3 was in a deleted chat and in the group: the group keeps it.
        EXPECT_EQ(Rows("SELECT count(*) FROM handle WHERE ROWID IN (2,3,4)"), "3");
        // The only attachment belonged to a deleted message, so the row and its join row go with
        // it.
        EXPECT_EQ(Rows("SELECT count(*) FROM attachment"), "0");
        EXPECT_EQ(Rows("SELECT count(*) FROM message_attachment_join"), "0");
        EXPECT_EQ(Rows(kSchemaSql), schema) << "every trigger dropped is made again as it was";
        // After the delete the stored sequence equals the number of rows left, not the highest id:
        // messages 5 to 8 remain, so the value is 4. A table without a row in sqlite_sequence
        // gives an empty string and is skipped.
        for (const char* table : {"chat", "handle", "message", "attachment"}) {
            const std::string count = Rows(std::string("SELECT count(*) FROM ") + table);
            const std::string seq = Rows(std::string("SELECT seq FROM sqlite_sequence WHERE name='") + table + "'");
            if (!seq.empty()) {
                EXPECT_EQ(seq, count) << table;
            }
        }
        // The number rises by one for the request, even though two chats were deleted.
        EXPECT_EQ(Rows("SELECT value FROM _SqliteDatabaseProperties WHERE key='__IMDRecordSequenceNumber'"),
                  std::to_string(std::stoi(sequence) + 1));
        EXPECT_EQ(Rows("PRAGMA integrity_check"), "ok");
        // A plain DELETE leaves the old bytes in free pages of the file. Searching the raw bytes
        // shows that the file was rewritten without them.
        EXPECT_EQ(ReadText(WorkDb()).find("Sent you the photo."), std::string::npos) << "vacuumed";

        // An entry starts with 0 for a changed file and with 1 for a removed one. The picture's
        // entry also names sms.db in its fourth field, as the file that its removal belongs to;
        // for sms.db that field is empty.
        EXPECT_EQ(Entry(kSmsDbFileId), "0|HomeDomain|SMS/sms.db||No note");
        EXPECT_EQ(Entry(kPictureFileId), std::string("1|MediaDomain|IMG_0001.JPG|") + kSmsDbFileId + "|No note");
        EXPECT_EQ(registry.entries.size(), 2u);
        // The keep folder has to hold the picture under its file id once its removal is
        // registered.
        EXPECT_TRUE(std::filesystem::exists(Keep() + "/" + kPictureFileId));
    }
}

TEST_F(SmsDeleteTest, AFailingStatementRollsTheWholeRequestBack) {
    Write(backupgen::SampleSmsBackup(10));
    PrepareWork("10.3.1");
    ASSERT_NE(OpenWork("10.3.1"), nullptr);
    // Messages and attachment go first; the chat delete then fails.
    ASSERT_EQ(Rows("CREATE TRIGGER test_refuse BEFORE DELETE ON chat BEGIN SELECT RAISE(ABORT, 'refused'); END"), "");
    // Read after the test's own trigger was added, so that one has to survive as well.
    const std::string schema = Rows(kSchemaSql);
    // Row counts and sequence values are packed into one string, so a single comparison covers
    // both the deleted rows and the counters.
    const std::string before = Rows("SELECT (SELECT count(*) FROM message) || '/' || (SELECT count(*) FROM chat) || "
                                    "'/' || (SELECT count(*) FROM attachment) || '/' || (SELECT group_concat(seq) "
                                    "FROM sqlite_sequence)");
    RecordingCallback callback;
    EXPECT_EQ(RunDelete(manager->DeleteSeletedRecord({ThreadOf("+8613800000001")}, &callback), callback),
              kCodeSmsWipeFailed);
    EXPECT_EQ(Rows("SELECT (SELECT count(*) FROM message) || '/' || (SELECT count(*) FROM chat) || '/' || (SELECT "
                   "count(*) FROM attachment) || '/' || (SELECT group_concat(seq) FROM sqlite_sequence)"),
              before);
    // Triggers dropped for the delete have to return with the rollback, not only the rows.
    EXPECT_EQ(Rows(kSchemaSql), schema);
    // A failed request must leave no trace outside the database either: no entry and no kept file,
    // although the attachment row had been deleted before the failure.
    EXPECT_TRUE(registry.entries.empty());
    EXPECT_TRUE(std::filesystem::is_empty(Keep()));
}

TEST_F(SmsDeleteTest, AStoredTriggerTextWithMoreStatementsIsNotRun) {
    Write(backupgen::SampleSmsBackup(9));
    PrepareWork("9.3.5");
    ASSERT_NE(OpenWork("9.3.5"), nullptr);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(WorkDb().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    // With writable_schema on, the stored text of a trigger can be edited like any other row. The
    // appended statement would empty the handle table if the text were run as a script when the
    // trigger is created again.
    EXPECT_EQ(sqlite3_exec(db,
                           "PRAGMA writable_schema=ON; UPDATE sqlite_master SET sql = sql || '; DELETE FROM handle' "
                           "WHERE name='delete_attachment_files'",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    // Makes sure that the edited text is really stored, as seen through a new connection.
    // Otherwise the test would pass without testing anything.
    ASSERT_NE(Rows("SELECT sql FROM sqlite_master WHERE name='delete_attachment_files'").find("DELETE FROM handle"),
              std::string::npos);
    const std::string handles = Rows("SELECT count(*) FROM handle");
    RecordingCallback callback;
    // The request has to fail as a whole: the handles are untouched, and the selected chat 2 is
    // still there because its deletion was rolled back.
    EXPECT_EQ(RunDelete(manager->DeleteSeletedRecord({ThreadOf("friend@example.com")}, &callback), callback),
              kCodeSmsWipeFailed);
    EXPECT_EQ(Rows("SELECT count(*) FROM handle"), handles);
    EXPECT_EQ(Rows("SELECT count(*) FROM chat WHERE ROWID=2"), "1");
}

TEST_F(SmsDeleteTest, ARestoredConversationLeavesTheLiveChatWithItsNumber) {
    SmsBackupPlan plan = backupgen::SampleSmsBackup(10);
    // This live chat has the very number that the restore gives to the first conversation it makes
    // up, 100001. The two then share a chatRowId while only one of them has a row in the database.
    backupgen::SmsChatRow high = smstest::Chat(100001, "+15550100002", "iMessage");
    high.handles = {4};
    plan.sms.chats.push_back(high);
    backupgen::SmsMessageRow live = smstest::Message(10, 100001, smstest::kBaseDate + 300, "Live in chat 100001");
    live.handleId = 4;
    plan.sms.messages.push_back(live);
    // The handle stays live but belongs to no chat. That is why the deleted message that names it
    // cannot join an existing conversation.
    backupgen::SmsHandleRow stranger;
    stranger.rowId = 9;
    stranger.id = "+15550109999";
    plan.sms.handles.push_back(stranger);
    backupgen::SmsMessageRow gone = smstest::Message(11, 0, smstest::kBaseDate + 400, "Deleted from a stranger");
    gone.chats.clear();
    gone.handleId = 9;
    gone.deleted = true;
    plan.sms.messages.push_back(gone);
    Write(plan);
    PrepareWork("10.3.1");
    ASSERT_NE(OpenWork("10.3.1"), nullptr);
    CSmsThread* restored = ThreadOf("+15550109999");
    ASSERT_NE(restored, nullptr) << "the deleted message is recovered into a conversation of its own";
    // Confirms the clash of numbers, without which the checks below would hold trivially.
    ASSERT_EQ(restored->chatRowId, 100001);
    RecordingCallback callback;
    EXPECT_EQ(RunDelete(manager->DeleteSeletedRecord({restored}, &callback), callback), kCodeSmsWiped);
    // A delete that went by chatRowId alone would take the live chat, its handle link and message
    // 10. They have to stay, while the text of the restored message disappears from the file.
    EXPECT_EQ(Rows("SELECT count(*) FROM chat WHERE ROWID=100001"), "1");
    EXPECT_EQ(Rows("SELECT handle_id FROM chat_handle_join WHERE chat_id=100001"), "4");
    EXPECT_EQ(Rows("SELECT count(*) FROM message WHERE ROWID=10"), "1");
    EXPECT_EQ(ReadText(WorkDb()).find("Deleted from a stranger"), std::string::npos);
}

TEST_F(SmsDeleteTest, DeletingOneAttachmentTakesItsMessageAndTheAttachmentsLeftWithout) {
    SmsBackupPlan plan = backupgen::SampleSmsBackup(10);
    const backupgen::SmsAttachmentRow picture = plan.sms.attachments.front();
    // Copies the sample attachment but changes row id, guid, path, name and content, so each copy
    // is a separate file with a file id of its own.
    auto another = [&](int64_t rowId, const char* guid, const char* name) {
        backupgen::SmsAttachmentRow a = picture;
        a.rowId = rowId;
        a.guid = guid;
        a.filename = std::string("~/Library/SMS/Attachments/0a/10/") + guid + "/" + name;
        a.transferName = name;
        a.content = std::string("content of ") + name;
        return a;
    };
    plan.sms.attachments.push_back(another(2, "at_1_SECOND", "IMG_0002.JPG"));
    plan.sms.attachments.push_back(another(3, "at_2_SHARED", "IMG_0003.JPG"));
    // Deleting attachment 1 takes message 4. Attachment 2 then has no message left and goes too,
    // while attachment 3 is still held by message 3.
    plan.sms.messages[3].attachments = {1, 2, 3};  // message 4
    plan.sms.messages[2].attachments = {3};        // message 3 shares the third
    Write(plan);
    PrepareWork("10.3.1");
    ASSERT_NE(OpenWork("10.3.1"), nullptr);
    SmsAttachment* first = nullptr;
    for (SmsAttachment* a : *manager->GetAttachmentList())
        if (a->rowId == 1) first = a;
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first->files.size(), 1u);
    RecordingCallback callback;
    EXPECT_EQ(RunDelete(manager->DeleteSeletedSmsAttachment({first}, &callback), callback), kCodeSmsWiped);

    EXPECT_EQ(Rows("SELECT count(*) FROM message WHERE ROWID=4"), "0");
    EXPECT_EQ(Rows("SELECT count(*) FROM chat_message_join WHERE message_id=4"), "0");
    EXPECT_EQ(Rows("SELECT ROWID FROM attachment ORDER BY 1"), "3") << "the shared one stays with message 3";
    EXPECT_EQ(Rows("SELECT message_id || '-' || attachment_id FROM message_attachment_join"), "3-3");
    // The sample has eight messages and just one is gone. Message 3, which shared an attachment
    // with it, is unharmed.
    EXPECT_EQ(Rows("SELECT count(*) FROM message"), "7");
    std::set<std::string> removed;
    // An entry that starts with "1|" is a removal; sms.db itself is registered with 0 and stays
    // out of the set. The shared third picture must not appear, since its file is still in use.
    for (const auto& entry : registry.entries)
        if (Entry(entry.first).rfind("1|", 0) == 0) removed.insert(entry.first);
    EXPECT_EQ(removed, (std::set<std::string>{kPictureFileId, backupgen::FileId("MediaDomain",
                                                                                "Library/SMS/Attachments/0a/10/"
                                                                                "at_1_SECOND/IMG_0002.JPG")}));
    EXPECT_EQ(Rows("PRAGMA integrity_check"), "ok");
}

TEST_F(SmsDeleteTest, AttachmentRemovalsAreRegisteredOnlyWhenTheWipeAfterTheDeleteSucceeds) {
    Write(backupgen::SampleSmsBackup(10));
    PrepareWork("10.3.1");
    ASSERT_NE(OpenWork("10.3.1"), nullptr);
    SmsAttachment* picture = nullptr;
    for (SmsAttachment* a : *manager->GetAttachmentList())
        if (a->rowId == 1) picture = a;
    ASSERT_NE(picture, nullptr);
    // The delete commits; then the wipe cannot vacuum (the copy went away): sms.db is not registered,
    // and neither is the removal of a file the unchanged sms.db in the backup still points to.
    ASSERT_EQ(manager->DeleteSelectedAttachments({picture}), 0);
    // Delete and wipe are called one after the other here, without a task, so that the file can be
    // moved away between them.
    const std::string moved = WorkDb() + ".away";
    std::filesystem::rename(WorkDb(), moved);
    RecordingCallback failed;
    EXPECT_EQ(manager->WipeDeletedRecordWork(&failed), -1);
    // The failure is reported through the callback as well as by the return value, and just once.
    EXPECT_EQ(failed.Codes(), std::vector<int>{kCodeSmsWipeFailed});
    EXPECT_TRUE(registry.entries.empty());
    EXPECT_TRUE(std::filesystem::is_empty(Keep()));

    // The same wipe once it can vacuum registers sms.db, and no removal is left over from before.
    std::filesystem::rename(moved, WorkDb());
    RecordingCallback done;
    EXPECT_EQ(manager->WipeDeletedRecordWork(&done), 0);
    EXPECT_EQ(Entry(kSmsDbFileId), "0|HomeDomain|SMS/sms.db||No note");
    EXPECT_EQ(registry.entries.size(), 1u);
}

TEST_F(SmsDeleteTest, OnlyRecordsOfTheFirstRootAreDeleted) {
    // The second root holds a copy of the same sms.db: its records carry the same ROWIDs, and a delete
    // that took them would remove rows of the first root's copy that were never selected.
    Write(backupgen::SampleSmsBackup(10));
    PrepareWork("10.3.1");
    const std::string secondDb = Root("second") + "/" + kSmsDbFileId;
    std::filesystem::create_directories(Root("second"));
    std::filesystem::copy_file(WorkDb(), secondDb);
    // There message 5 belongs to the phone conversation: its row in the first root belongs to another.
    Query(secondDb, "UPDATE chat_message_join SET chat_id=1 WHERE message_id=5");
    // The manager is put together by hand because two roots are needed. The host's path is the
    // first root, and the second has to be added before LoadSms, which reads both.
    host.backupPath = Utf8ToWide(Work());
    host.productVersion = "10.3.1";
    device = CRavelboxFactory::GetInstance(&host, false);
    ISmsManager* made = nullptr;
    device->GetSmsManager(&made, &registry);
    manager = static_cast<CSmsManager*>(made);
    manager->AddBackupFolder(Utf8ToWide(Root("second")));
    manager->LoadSms(nullptr);
    // Taken after loading and compared byte by byte at the end, since a delete must not write to
    // the second root at all.
    const std::string secondBytes = ReadText(secondDb);
    const std::string before = Rows("SELECT group_concat(ROWID) FROM message");

    // Attachments of the second root's messages: nothing of the first root's file goes.
    std::vector<SmsAttachment*> secondOnly;
    // Collects the attachments of messages that are not in firstRootMessages. That set, and not
    // the row id, tells the roots apart, because both hold the same ids.
    for (CSmsThread* thread : manager->threads)
        for (int i = 0; i < thread->GetCount(); ++i) {
            CSms* sms = static_cast<CSms*>(thread->GetMessage(i));
            if (sms && !manager->firstRootMessages.count(sms))
                secondOnly.insert(secondOnly.end(), sms->attachments.begin(), sms->attachments.end());
        }
    // With an empty selection the unchanged rows below would prove nothing.
    ASSERT_FALSE(secondOnly.empty());
    RecordingCallback callback;
    // The result code is left unchecked; what counts is that no row of the first root goes.
    RunDelete(manager->DeleteSeletedSmsAttachment(secondOnly, &callback), callback);
    EXPECT_EQ(Rows("SELECT group_concat(ROWID) FROM message"), before);
    EXPECT_EQ(Rows("SELECT count(*) FROM attachment"), "1");

    // A conversation holding messages of both roots loses only the first root's rows.
    CSmsThread* phone = ThreadOf("+8613800000001");
    ASSERT_NE(phone, nullptr);
    size_t firstRootRows = 0;
    for (int i = 0; i < phone->GetCount(); ++i)
        firstRootRows += manager->firstRootMessages.count(static_cast<CSms*>(phone->GetMessage(i)));
    // The conversation has to hold messages of both roots, otherwise the delete could not confuse
    // them.
    ASSERT_GT(firstRootRows, 0u);
    ASSERT_GT(static_cast<size_t>(phone->GetCount()), firstRootRows);
    RecordingCallback deleted;
    EXPECT_EQ(RunDelete(manager->DeleteSeletedRecord({phone}, &deleted), deleted), kCodeSmsWiped);
    // In the second root message 5 is part of this conversation, in the first it is part of
    // another. It survives, so the second root's copy was not turned into a delete by id.
    EXPECT_EQ(Rows("SELECT ROWID FROM message ORDER BY 1"), "5,6,7,8");
    EXPECT_EQ(ReadText(secondDb), secondBytes);
}

TEST_F(SmsDeleteTest, EmptySelectionsReportFailureAndChangeNothing) {
    Write(backupgen::SampleSmsBackup(10));
    PrepareWork("10.3.1");
    ASSERT_NE(OpenWork("10.3.1"), nullptr);
    const std::string bytes = ReadText(WorkDb());
    RecordingCallback callback;
    // Nothing has been selected, so each call returns -1 and reports one failure code. The
    // unchanged bytes show that no vacuum ran either.
    EXPECT_EQ(manager->DeleteSeletedRecordWork(&callback), -1);
    EXPECT_EQ(manager->DeleteSeletedAttachmentWork(&callback), -1);
    EXPECT_EQ(callback.Codes(), (std::vector<int>{kCodeSmsWipeFailed, kCodeSmsWipeFailed}));
    EXPECT_EQ(ReadText(WorkDb()), bytes);
    EXPECT_TRUE(registry.entries.empty());
}

}  // namespace
