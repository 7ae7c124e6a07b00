// WeChat's records: what new ones hold, the field order the host reads, who frees what, and the
// release of a listed conversation through the manager's rule or through its own Release.
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <type_traits>

#include "ravelbox/WechatRecords.h"
#include "wechat/WechatLoadRecords.h"
#include "wechat/WechatThreadList.h"

namespace {

// The host reads the fields in place: each one lies after the one before it, with the width given.
template <class Record>
std::ptrdiff_t OffsetOf(const Record& record, const void* field) {
    // Distance in bytes from the start of the record. The casts to char pointers make the
    // subtraction count bytes instead of whole objects.
    return static_cast<const char*>(field) - reinterpret_cast<const char*>(&record);
}

// Compares neighbours strictly, so two fields at the same offset fail too. The number in the
// message counts from 1 and names the later field of the pair.
void ExpectAscending(const std::vector<std::ptrdiff_t>& offsets) {
    for (size_t i = 1; i < offsets.size(); ++i) EXPECT_LT(offsets[i - 1], offsets[i]) << "field " << i + 1;
}

// Builds a conversation whose messages point back to it and hold one content record each. The
// caller owns the conversation, and deleting it frees the messages with their records.
CWechatThread* ThreadWithMessages(int count) {
    auto* thread = new CWechatThread;
    for (int i = 0; i < count; ++i) {
        auto* message = new WechatMessage;
        message->thread = thread;
        message->contents.push_back(new WechatMessageContent);
        thread->messages.push_back(message);
    }
    return thread;
}

TEST(WechatRecords, NewRecordsHoldTheirDefaults) {
    const WechatMessage message;
    // Or-ing the fields gives 0 just when each of them is 0. The texts below are joined for the
    // same reason: the result is empty when every part is.
    EXPECT_EQ(message.direction | message.type | message.deleted, 0);
    EXPECT_EQ(message.time, 0);
    EXPECT_EQ(message.serverId, 0);
    // New messages start out selected, unlike the other numbers here, which start at 0.
    EXPECT_EQ(message.selected, 1);
    EXPECT_EQ(message.thread, nullptr);
    EXPECT_TRUE(message.contents.empty());
    EXPECT_EQ(message.text + message.senderName + message.localId + message.attachmentPath + message.videoThumbnailPath +
                  message.senderHeadImageUrl + message.reservedText1 + message.reservedText2 + message.emojiUrl +
                  message.fileExtension,
              "");

    const CWechatThread thread;
    EXPECT_EQ(thread.kind, 4);
    EXPECT_EQ(thread.userHash + thread.displayName + thread.userName + thread.tableName + thread.headImageUrl +
                  thread.reservedText,
              "");
    EXPECT_TRUE(thread.messages.empty() && thread.members.empty() && thread.databasePath.empty());
    EXPECT_EQ(thread.ownerList, nullptr);

    const WechatMessageContent content;
    // This flag starts at 1 while its neighbours start at 0, so zeroing the record as a whole
    // would not give the same defaults.
    EXPECT_EQ(content.noEnvelopeType, 1);
    EXPECT_EQ(content.transferKind | content.awaitingPayment | content.transferPhase, 0);
    EXPECT_EQ(content.text + content.transferNote + content.url + content.imageUrl + content.reserved + content.detail +
                  content.statusText,
              "");

    const WechatFriend contact;
    EXPECT_EQ(contact.type, 0);
    EXPECT_TRUE(contact.members.empty());
    EXPECT_EQ(contact.userName + contact.displayName + contact.headImageUrl + contact.tableName, "");
}

TEST(WechatRecords, FieldsKeepTheOrderAndWidthsTheHostReads) {
    static_assert(!std::is_polymorphic<WechatMessage>::value && !std::is_polymorphic<WechatMessageContent>::value,
                  "plain records: no vtable before the first field");
    // sizeof on a member needs no object, so a changed width stops the build instead of failing at
    // run time.
    static_assert(sizeof(WechatMessage::direction) == 4 && sizeof(WechatMessage::type) == 4 &&
                      sizeof(WechatMessage::time) == 8 && sizeof(WechatMessage::deleted) == 4 &&
                      sizeof(WechatMessage::serverId) == 8 && sizeof(WechatMessage::selected) == 4,
                  "message widths");
    static_assert(sizeof(WechatMessageContent::transferKind) == 4 && sizeof(WechatMessageContent::noEnvelopeType) == 4 &&
                      sizeof(WechatMessageContent::awaitingPayment) == 4 &&
                      sizeof(WechatMessageContent::transferPhase) == 4,
                  "content widths");
    static_assert(sizeof(CWechatThread::kind) == 4, "conversation widths");

    const WechatMessage m;
    EXPECT_EQ(OffsetOf(m, &m.direction), 0);
    // Checks the order of the listed fields, not the gaps between them. A field added to the
    // record is covered once it is listed here at its place.
    ExpectAscending({OffsetOf(m, &m.direction), OffsetOf(m, &m.type), OffsetOf(m, &m.time), OffsetOf(m, &m.text),
                     OffsetOf(m, &m.senderName), OffsetOf(m, &m.deleted), OffsetOf(m, &m.localId),
                     OffsetOf(m, &m.attachmentPath), OffsetOf(m, &m.videoThumbnailPath), OffsetOf(m, &m.thread),
                     OffsetOf(m, &m.serverId), OffsetOf(m, &m.selected), OffsetOf(m, &m.senderHeadImageUrl),
                     OffsetOf(m, &m.reservedText1), OffsetOf(m, &m.reservedText2), OffsetOf(m, &m.emojiUrl),
                     OffsetOf(m, &m.contents), OffsetOf(m, &m.fileExtension)});

    const WechatMessageContent c;
    EXPECT_EQ(OffsetOf(c, &c.text), 0);
    ExpectAscending({OffsetOf(c, &c.text), OffsetOf(c, &c.transferKind), OffsetOf(c, &c.transferNote),
                     OffsetOf(c, &c.url), OffsetOf(c, &c.imageUrl), OffsetOf(c, &c.reserved), OffsetOf(c, &c.detail),
                     OffsetOf(c, &c.statusText), OffsetOf(c, &c.noEnvelopeType), OffsetOf(c, &c.awaitingPayment),
                     OffsetOf(c, &c.transferPhase)});

    // The conversation's fields start right after the interface pointer.
    const CWechatThread t;
    // The conversation has virtual functions, so a pointer comes before its own fields: the first
    // one sits at 8 in a 64-bit build and at 4 in a 32-bit one.
    EXPECT_EQ(OffsetOf(t, &t.userHash), static_cast<std::ptrdiff_t>(sizeof(void*)));
    ExpectAscending({OffsetOf(t, &t.userHash), OffsetOf(t, &t.kind), OffsetOf(t, &t.displayName),
                     OffsetOf(t, &t.userName), OffsetOf(t, &t.tableName), OffsetOf(t, &t.headImageUrl),
                     OffsetOf(t, &t.reservedText), OffsetOf(t, &t.messages), OffsetOf(t, &t.databasePath),
                     OffsetOf(t, &t.members), OffsetOf(t, &t.ownerList)});
}

TEST(WechatRecords, ConversationHandsOutItsMessagesByIndex) {
    std::unique_ptr<CWechatThread> thread(ThreadWithMessages(2));
    EXPECT_EQ(thread->GetCount(), 2);
    EXPECT_EQ(thread->GetMessage(0), thread->messages[0]);
    EXPECT_EQ(thread->GetMessage(1), thread->messages[1]);
    // With two messages, index 2 is the first past the end. This and a negative index answer null
    // instead of reading outside the list.
    EXPECT_EQ(thread->GetMessage(2), nullptr);
    EXPECT_EQ(thread->GetMessage(-1), nullptr);
}

TEST(WechatRecords, DestroyingAMessageFreesEachContentRecordOnce) {
    // Run under the sanitizers: a record freed twice or not at all fails there.
    auto* message = new WechatMessage;
    for (int i = 0; i < 3; ++i) message->contents.push_back(new WechatMessageContent);
    delete message;

    // Here the chain is one level longer: the conversation frees three messages, and each of them
    // its content record.
    std::unique_ptr<CWechatThread> thread(ThreadWithMessages(3));
    thread.reset();
}

TEST(WechatRecords, ReleaseThreadLeavesAnEmptyEntryAndKeepsLaterIndexes) {
    WechatThreadList threads;
    // The conversations hold 1, 2 and 3 messages, so the list mixes sizes.
    for (int i = 0; i < 3; ++i) AddListedThread(threads, ThreadWithMessages(i + 1));
    // Kept to show that index 2 still names the same conversation after index 1 is released;
    // erasing the entry would have moved it down.
    CWechatThread* third = threads[2];

    struct Step {
        unsigned int index;
        int answer;
    };
    // Releasing index 1 a second time meets an empty entry and still answers 0. Index 3 is the
    // first past the end, and ~0u, the largest unsigned value, would turn into -1 if it were
    // handled as an int; both answer -1 and change nothing.
    for (const Step& step : {Step{1, 0}, Step{1, 0}, Step{3, -1}, Step{~0u, -1}}) {
        EXPECT_EQ(ReleaseThreadAt(threads, step.index), step.answer) << step.index;
        ASSERT_EQ(threads.size(), 3u);
        EXPECT_EQ(threads[1], nullptr);
        EXPECT_EQ(threads[2], third);
        EXPECT_NE(threads[0], nullptr);
    }
    // Has to pass over the empty entry at index 1, free the two conversations left and then clear
    // the list.
    FreeListedThreads(threads);
    EXPECT_TRUE(threads.empty());
}

TEST(WechatRecords, ConversationReleasedByItselfIsNotFreedAgainWithItsList) {
    WechatThreadList threads;
    for (int i = 0; i < 3; ++i) AddListedThread(threads, ThreadWithMessages(2));
    // Adding to the list stores its address in the conversation. Release uses it to find its
    // entry, so the list must stay where it is as long as it holds conversations.
    EXPECT_EQ(threads[1]->ownerList, &threads);
    IWechatThread* host = threads[1];
    // Called through the interface, as the host does. The conversation empties its own entry in
    // the list before it is gone, which is what keeps the two calls further down from freeing it
    // again.
    EXPECT_EQ(host->Release(), 0);
    EXPECT_EQ(threads[1], nullptr);
    EXPECT_EQ(ReleaseThreadAt(threads, 1), 0);  // an empty entry
    FreeListedThreads(threads);                 // clean under the sanitizers: nothing freed twice

    // A conversation in no list releases only itself.
    IWechatThread* alone = ThreadWithMessages(1);
    // ownerList is still null here, so there is no entry to empty. The pointer must not be used
    // after this call.
    EXPECT_EQ(alone->Release(), 0);
}

}  // namespace
