// The SMS manager's slots and records: index bounds, the worker made on first need, selections,
// and the record chain that deletes each part once.
#include <chrono>
#include <thread>

#include "messages/SmsTestFixture.h"

namespace {

// No test on this fixture calls Write or Load, so each manager it opens has loaded no SMS, and
// every thread or selection it holds was put there by the test itself.
class SmsManagerTest : public smstest::SmsBackupTest {};

TEST_F(SmsManagerTest, EmptyManagerAnswersWithinBounds) {
    Open("10.3.1");
    EXPECT_EQ(manager->GetCount(), 0);
    EXPECT_EQ(manager->GetSmsNum(), 0);
    EXPECT_EQ(manager->GetThreadByIndex(-1), nullptr);
    EXPECT_EQ(manager->GetThreadByIndex(0), nullptr);
    // An assertion, not an expectation: the next line dereferences the list and must not run on
    // null.
    ASSERT_NE(manager->GetAttachmentList(), nullptr);
    EXPECT_TRUE(manager->GetAttachmentList()->empty());
    EXPECT_EQ(manager->AddBackupFolder(L"/nowhere"), 0);
    // The expected two are the folder just added and the one root the manager held before that
    // call.
    EXPECT_EQ(manager->backupRoots.size(), 2u);
    EXPECT_NE(manager->photoFolder.find("smscontactImage"), std::string::npos);
}

TEST_F(SmsManagerTest, TasksShareTheWorkerMadeOnFirstNeed) {
    Open("10.3.1");
    testsupport::RecordingCallback callback;
    CAsynTask* first = manager->WipeDeletedRecord(&callback);
    // Read only after the first request, because that request is what makes the worker. The later
    // requests must leave this pointer as it is.
    CTaskWorker* made = manager->worker;
    ASSERT_NE(made, nullptr);
    CSmsThread* selected = new CSmsThread();
    manager->threads.push_back(selected);
    CAsynTask* second = manager->DeleteSeletedRecord({selected}, &callback);
    CAsynTask* third = manager->DeleteSeletedSmsAttachment({}, &callback);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(manager->worker, made);
    EXPECT_EQ(first->worker, made);
    EXPECT_EQ(second->worker, made);
    EXPECT_EQ(manager->selectedThreads, std::vector<CSmsThread*>{selected});
    EXPECT_TRUE(manager->selectedAttachments.empty());
    // Dowork returns 1 although all three tasks report failure below, so its value doesn't tell
    // the outcome. Only the callback codes do.
    for (CAsynTask* task : {first, second, third}) EXPECT_EQ(task->Dowork(), 1);
    // Reports may come in after Dowork has returned. This polls for up to 300 x 10 ms = 3 s and
    // leaves as soon as three codes are there; after a timeout the comparison below fails and
    // shows the codes that came.
    for (int i = 0; i < 300 && callback.Codes().size() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // No sms.db lies at the root's flat path: each task reports failure, never success.
    EXPECT_EQ(callback.Codes(), (std::vector<int>{kCodeSmsWipeFailed, kCodeSmsWipeFailed, kCodeSmsWipeFailed}));
    // The caller owns the tasks the manager hands out, and deletes them only after the wait for
    // their reports.
    delete first;
    delete second;
    delete third;
}

TEST(SmsRecordsTest, RecordsAnswerWithinBoundsAndDeleteTheirParts) {
    auto* thread = new CSmsThread();
    EXPECT_EQ(thread->GetCount(), 0);
    EXPECT_EQ(thread->GetService(), "SMS");
    EXPECT_EQ(thread->chatRowId, -1);
    EXPECT_EQ(thread->handleKey, -1);
    // Two messages with two attachments of two files each: 1 thread + 2 + 4 + 8 = 15 objects, all
    // of which the single delete at the end has to free.
    for (int m = 0; m < 2; ++m) {
        auto* sms = new CSms();
        sms->SetText("t" + std::to_string(m));
        for (int a = 0; a < 2; ++a) {
            auto* attachment = new SmsAttachment();
            attachment->files = {new SmsAttachmentFile(), new SmsAttachmentFile()};
            sms->attachments.push_back(attachment);
        }
        thread->messages.push_back(sms);
    }
    EXPECT_EQ(thread->GetCount(), 2);
    EXPECT_EQ(thread->GetMessage(-1), nullptr);
    // One past the end: with two messages the last valid index is 1.
    EXPECT_EQ(thread->GetMessage(2), nullptr);
    ISms* first = thread->GetMessage(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetText(), "t0");
    EXPECT_EQ(first->GetReservedText(), "");
    EXPECT_EQ(first->IsDeleted(), 0);
    first->SetDate(42);
    first->SetIsFromMe(1);
    first->SetAuxText("7");
    EXPECT_EQ(first->GetDate(), 42);
    EXPECT_EQ(first->GetIsFromMe(), 1);
    EXPECT_EQ(first->GetAuxText(), "7");
    thread->SetIdentifier("+1");
    EXPECT_EQ(thread->GetIdentifier(), "+1");
    SmsAttachmentFile file;
    EXPECT_EQ(file.flagA, 1);
    EXPECT_EQ(file.flagB, 0);
    delete thread;  // the sanitizer build reports any part freed twice or not at all
}

}  // namespace
