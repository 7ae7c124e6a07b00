// Restoring deleted sms.db rows: rows fed straight to the restore step (numbering of unknown peers,
// lookups through pairs, handles and chats, text cuts, dates, duplicates), and generated backups
// whose rows were really deleted, read back through the parser.
#include <cstring>
#include <ctime>
#include <memory>

#include "deepsift/DbFileClass.h"
#include "messages/SmsTestFixture.h"

using backupgen::SmsBackupPlan;
using smstest::Chat;
using smstest::kBaseDate;
using smstest::Message;

namespace {

const std::string kObject = "\xEF\xBF\xBC";  // U+FFFC

// A cell as the parser gives it: integers big-endian in `width` bytes, text followed by a NUL.
struct Value {
    std::string bytes;
    // The highest byte comes first, so Int(300, 2) gives 01 2C. Bytes that do not fit into the
    // width are cut off.
    static Value Int(uint64_t v, int width = 1) {
        Value out;
        for (int i = width - 1; i >= 0; --i) out.bytes.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
        return out;
    }
    static Value Text(std::string text) { return Value{std::move(text)}; }
    // A cell of length zero, which is the same as an empty text for the code that reads it.
    static Value Null() { return Value{}; }
};

// Owns recovered rows and their cells the way a parser does until it is released.
class RowSet {
public:
    // Rows, cells and buffers are held through unique_ptr, so the raw pointers in rows and cells
    // stay valid while the owning vectors grow.
    DbFileRow* Add(int64_t rowid, const std::vector<Value>& values) {
        auto row = std::make_unique<DbFileRow>();
        row->rowid = rowid;
        for (const Value& v : values) {
            auto buffer = std::make_unique<std::vector<unsigned char>>(v.bytes.begin(), v.bytes.end());
            // The NUL has to be added before data() is taken below, because push_back may move the
            // buffer. It is not part of the length.
            buffer->push_back(0);
            auto cell = std::make_unique<DbFileCell>();
            cell->data = buffer->data();
            cell->length = static_cast<int32_t>(v.bytes.size());
            row->cells.push_back(cell.get());
            buffers_.push_back(std::move(buffer));
            cells_.push_back(std::move(cell));
        }
        rows.push_back(row.get());
        owned_.push_back(std::move(row));
        return rows.back();
    }
    std::vector<DbFileRow*> rows;

private:
    std::vector<std::unique_ptr<DbFileRow>> owned_;
    std::vector<std::unique_ptr<DbFileCell>> cells_;
    std::vector<std::unique_ptr<std::vector<unsigned char>>> buffers_;
};

// A message row of `cells` cells (22 reach is_from_me) with the cells the restore reads.
std::vector<Value> MessageCells(int64_t handle, std::string text, Value date = Value::Int(kBaseDate, 4),
                                int64_t fromMe = 0, size_t cells = 22) {
    // The cells start out as NULL, and each one is filled only if the row is long enough. That way
    // one function also makes the short rows that a damaged page can give.
    std::vector<Value> v(cells, Value::Null());
    if (cells > 1) v[1] = Value::Text("guid");
    if (cells > 2) v[2] = Value::Text(std::move(text));
    // The handle takes the narrowest of three widths that holds it: 7 needs one byte, 300 two and
    // 70000 four.
    if (cells > 5) v[5] = Value::Int(static_cast<uint64_t>(handle), handle < 256 ? 1 : handle < 65536 ? 2 : 4);
    if (cells > 15) v[15] = date;
    if (cells > 21) v[21] = Value::Int(static_cast<uint64_t>(fromMe));
    return v;
}

// The guid is in cell 1 and the identifier in cell 6, so a row of 6 cells has a guid but no
// identifier.
std::vector<Value> ChatCells(std::string guid, std::string identifier, size_t cells = 17) {
    std::vector<Value> v(cells, Value::Null());
    if (cells > 1) v[1] = Value::Text(std::move(guid));
    if (cells > 6) v[6] = Value::Text(std::move(identifier));
    return v;
}

class SmsRestoreTest : public ::testing::Test {
protected:
    // The restore gets its rows directly, so the manager needs no host, only a version. The folder
    // is declared before exe and therefore exists when exe is set up from it.
    SmsRestoreTest() : exe(dir.path()), manager(new CSmsManager(nullptr, nullptr, nullptr, "10.3.1")) {}
    // Runs before the members are destroyed, so the manager is released while the rows and the
    // folder still exist.
    ~SmsRestoreTest() override { manager->Release(); }

    // A fresh manager and no rows, for a table of cases.
    void Renew(const char* version = "10.3.1") {
        manager->Release();
        manager = new CSmsManager(nullptr, nullptr, nullptr, version);
        for (RowSet* set : {&messages, &chats, &handles, &pairs}) *set = RowSet();
    }

    // Passes pointers to the fixture's own row lists, which have to stay in place during the call.
    // The flag chooses the variant that leaves out copies of messages already in the conversation.
    void Restore(bool dropDuplicates = true) {
        SmsDeletedRows rows;
        rows.messages = &messages.rows;
        rows.chats = &chats.rows;
        rows.handles = &handles.rows;
        rows.chatHandles = &pairs.rows;
        manager->RestoreDeletedSms(rows, dropDuplicates);
    }

    // A live conversation of the root being loaded, made from chat row `chatRowId`.
    CSmsThread* LiveThread(const std::string& identifier, int64_t chatRowId) {
        auto* t = new CSmsThread();
        t->identifier = identifier;
        t->chatRowId = chatRowId;
        t->chatRowIds.insert(chatRowId);
        manager->threads.push_back(t);
        // Lookups by chat id go through the scope of the current root, so a conversation that is
        // only in the threads list would not be found through a pair.
        manager->rootScope.chatIds[t].insert(chatRowId);
        return t;
    }
    void LiveHandle(int32_t rowId, const std::string& id) {
        auto* h = new SmsHandle();
        h->rowId = rowId;
        h->id = id;
        manager->handles.push_back(h);
    }
    void LivePair(int32_t chatId, int32_t handleId) {
        auto* p = new SmsChatHandle();
        p->chatId = chatId;
        // In a pair of chat and handle, otherId is the handle.
        p->otherId = handleId;
        manager->chatHandlePairs.push_back(p);
    }
    CSmsThread* Find(const std::string& identifier) {
        for (CSmsThread* t : manager->threads)
            if (t->identifier == identifier) return t;
        return nullptr;
    }
    static std::vector<std::string> Texts(const CSmsThread* t) {
        // Keeps the order of the conversation, so comparisons also check where restored messages
        // were put.
        std::vector<std::string> out;
        for (const CSms* m : t->messages) out.push_back(m->text);
        return out;
    }

    testsupport::TempDir dir;
    testsupport::ScopedExeFolder exe;
    CSmsManager* manager;
    RowSet messages, chats, handles, pairs;
};

TEST_F(SmsRestoreTest, MessagesOfUnknownHandlesGetNumberedPeersAndSyntheticChats) {
    for (bool second : {false, true}) {
        SCOPED_TRACE(second);
        Renew(second ? "10.3.1" : "9.3.5");
        // Handle 7 is unknown, so the first message makes Unknown1 with chat 100001. The second
        // finds that conversation by its handleKey, and handle 8 makes Unknown2 with 100002. Both
        // variants have to number alike.
        messages.Add(0, MessageCells(7, "one"));
        messages.Add(0, MessageCells(7, "two"));
        messages.Add(0, MessageCells(8, "three"));
        Restore(second);
        ASSERT_EQ(manager->threads.size(), 2u);
        CSmsThread* first = manager->threads[0];
        EXPECT_EQ(first->identifier, "Unknown1");
        EXPECT_EQ(first->chatRowId, 100001);
        EXPECT_EQ(first->handleKey, 7);
        EXPECT_EQ(Texts(first), (std::vector<std::string>{"one", "two"}));
        EXPECT_EQ(manager->threads[1]->identifier, "Unknown2");
        EXPECT_EQ(manager->threads[1]->chatRowId, 100002);
        EXPECT_EQ(manager->threads[1]->handleKey, 8);
        for (const CSms* m : first->messages) {
            EXPECT_EQ(m->deleted, 1);
            EXPECT_EQ(m->rowId, 0);
            EXPECT_EQ(m->date, kBaseDate);
        }
    }
}

TEST_F(SmsRestoreTest, HandleWithoutPairLeadsToTheConversationOfItsId) {
    // With a live conversation of that id, and without one (then made once and found again).
    for (bool withConversation : {true, false}) {
        SCOPED_TRACE(withConversation);
        Renew();
        // The handle is known but has no pair, so its id leads to the conversation. If there is
        // none, the first message makes one with the id as identifier, chat 100001 and handleKey
        // 5, and the second message finds it. A live conversation keeps its own chat number and
        // the key -1.
        LiveHandle(5, "+123");
        if (withConversation) LiveThread("+123", 4);
        messages.Add(0, MessageCells(5, "a"));
        messages.Add(0, MessageCells(5, "b"));
        Restore();
        ASSERT_EQ(manager->threads.size(), 1u);
        CSmsThread* t = manager->threads[0];
        EXPECT_EQ(t->identifier, "+123");
        EXPECT_EQ(Texts(t), (std::vector<std::string>{"a", "b"}));
        EXPECT_EQ(t->chatRowId, withConversation ? 4 : 100001);
        EXPECT_EQ(t->handleKey, withConversation ? -1 : 5);
    }
}

TEST_F(SmsRestoreTest, PairsHandlesAndChatsAreRestoredAndUsedForLookups) {
    CSmsThread* live = LiveThread("+100", 3);
    LiveHandle(1, "+100");
    LivePair(3, 1);
    // Restored rows: integers of the join table in several widths, as SQLite stores them.
    pairs.Add(0, {Value::Int(300, 2), Value::Int(9, 8)});
    // Links handle 70000 to the live chat 3. No handle row with that id is needed, since the pair
    // alone leads to the conversation.
    pairs.Add(0, {Value::Int(3, 1), Value::Int(70000, 4)});
    pairs.Add(0, {Value::Int(3, 1)});  // too short
    handles.Add(9, {Value::Null(), Value::Text("+900"), Value::Text("us"), Value::Text("SMS")});
    handles.Add(1, {Value::Null(), Value::Text("+dup")});   // a live handle's row again
    handles.Add(0, {Value::Null(), Value::Text("+lost")});  // rowid unknown
    handles.Add(12, {Value::Null()});                        // too short
    handles.Add(13, {Value::Null(), Value::Null()});         // no id: the default
    // The part after the last semicolon of the guid is the identifier, "+900" here, and it wins
    // over cell 6. A guid without such parts, as in the next row, falls back to cell 6.
    chats.Add(300, ChatCells("iMessage;-;+900", "ignored"));
    chats.Add(301, ChatCells("plain-guid", "+901"));
    chats.Add(302, ChatCells("SMS;-;", ""));           // no identifier at all
    chats.Add(303, ChatCells("SMS;-;+903", "", 6));    // too short
    // Three ways to a conversation: handle 9 through a restored pair to the restored chat 300,
    // handle 70000 through a restored pair to the live chat 3, and handle 1 through a live pair.
    // The first two work only if pairs and chats are restored before messages.
    messages.Add(0, MessageCells(9, "to restored chat"));
    messages.Add(0, MessageCells(70000, "to live chat"));
    messages.Add(0, MessageCells(1, "through live pair"));
    Restore();

    // One live pair and two restored ones; the row with a single cell is left out.
    ASSERT_EQ(manager->chatHandlePairs.size(), 3u);
    EXPECT_EQ(manager->chatHandlePairs[1]->chatId, 300);
    EXPECT_EQ(manager->chatHandlePairs[1]->otherId, 9);
    EXPECT_EQ(manager->chatHandlePairs[2]->otherId, 70000);
    // The live handle and rows 9 and 13. The second row for id 1 and the one without a rowid are
    // left out, so a restored row does not replace a live one.
    ASSERT_EQ(manager->handles.size(), 3u);
    EXPECT_EQ(manager->handles[1]->rowId, 9);
    EXPECT_EQ(manager->handles[1]->id, "+900");
    EXPECT_EQ(manager->handles[2]->rowId, 13);
    EXPECT_EQ(manager->handles[2]->id, "10000");

    ASSERT_EQ(manager->threads.size(), 3u);
    CSmsThread* fromGuid = Find("+900");
    CSmsThread* fromIdentifier = Find("+901");
    ASSERT_NE(fromGuid, nullptr);
    ASSERT_NE(fromIdentifier, nullptr);
    EXPECT_EQ(fromGuid->chatRowId, 300);
    EXPECT_EQ(fromIdentifier->chatRowId, 301);
    // Only chatRowId carries the number of a restored chat. The set chatRowIds stays empty, unlike
    // that of a live conversation.
    EXPECT_TRUE(fromGuid->chatRowIds.empty());
    EXPECT_EQ(fromGuid->service, "SMS");
    EXPECT_EQ(Texts(fromGuid), std::vector<std::string>{"to restored chat"});
    EXPECT_EQ(Texts(live), (std::vector<std::string>{"to live chat", "through live pair"}));
    // A restored chat is kept even if no message leads to it.
    EXPECT_TRUE(fromIdentifier->messages.empty());
}

TEST_F(SmsRestoreTest, TextsAreCutAtTheFirstInvalidByteOnACopy) {
    struct Case {
        std::string stored;
        bool kept;
        std::string text;
    };
    // A text is cut at the first control or malformed byte. If that leaves nothing, the message is
    // dropped, and so is a text made up only of U+FFFC; one more character, as in the last case,
    // keeps it whole. The literal in the first case is split because "cd" would otherwise be read
    // as part of the hex escape.
    const Case cases[] = {
        {"ab\x01" "cd", true, "ab"},
        {"ab\xFF", true, "ab"},
        {"caf\xC3\xA9 ok", true, "caf\xC3\xA9 ok"},
        {"\x01" "abc", false, ""},
        {kObject, false, ""},
        {kObject + kObject, false, ""},
        {kObject + "x", true, kObject + "x"},
    };
    for (const Case& c : cases) messages.Add(0, MessageCells(0, c.stored));
    // Two cases end up as the same text "ab" from the same sender, so duplicates have to be kept
    // for the expected list to match.
    Restore(false);
    std::vector<std::string> expected;
    for (const Case& c : cases)
        if (c.kept) expected.push_back(c.text);
    ASSERT_EQ(manager->threads.size(), 1u);
    EXPECT_EQ(Texts(manager->threads[0]), expected);
    // The parser's bytes are left as they were.
    for (size_t i = 0; i < std::size(cases); ++i) {
        const DbFileCell* cell = messages.rows[i]->cells[2];
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(cell->data), static_cast<size_t>(cell->length)),
                  cases[i].stored);
    }
}

// Each message first makes a conversation for its unknown handle and is then dropped, one for an
// empty cut, one for holding only U+FFFC. The conversations must not stay behind empty.
TEST_F(SmsRestoreTest, DroppedMessageTakesItsNewConversationAlong) {
    messages.Add(0, MessageCells(7, "\x01"));
    messages.Add(0, MessageCells(8, kObject));
    Restore();
    EXPECT_TRUE(manager->threads.empty());
}

TEST_F(SmsRestoreTest, ShortRowsKeepEmptyTextAndZeroDate) {
    // A row that ends before the text cell, and below it one without any cell. Both count as
    // handle 0 and share one conversation. Their equal empty texts are not treated as duplicates,
    // and they are not dropped like a text that was cut down to nothing.
    messages.Add(0, MessageCells(0, "", Value::Null(), 0, 2));
    messages.Add(0, {});
    Restore();
    ASSERT_EQ(manager->threads.size(), 1u);
    CSmsThread* t = manager->threads[0];
    EXPECT_EQ(t->identifier, "Unknown1");
    EXPECT_EQ(t->handleKey, 0);
    ASSERT_EQ(t->GetCount(), 2);
    for (const CSms* m : t->messages) {
        EXPECT_EQ(m->text, "");
        EXPECT_EQ(m->date, 0);
        EXPECT_EQ(m->deleted, 1);
    }
}

TEST_F(SmsRestoreTest, DatesAndSenderAreDecodedFromTheirStoredWidths) {
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    // The seconds from 1970 to 2001, the start of the dates in sms.db. Subtracting it turns Unix
    // time into the stored form.
    const int64_t d = 978307200;
    const uint64_t nanoseconds = static_cast<uint64_t>(kBaseDate) * 1000000000ULL;
    struct Case {
        Value date;
        Value fromMe;
        int64_t expectedDate;
        int32_t expectedFromMe;
    };
    // Four bytes are taken as seconds, and eight bytes are judged by their value: nanoseconds are
    // divided down, and Unix seconds are moved to the 2001 start. A width of three gives 0. Eight
    // bytes of FF are no usable date, and the current time takes their place. A NULL sender counts
    // as received.
    const Case cases[] = {
        {Value::Int(kBaseDate, 4), Value::Int(1, 1), kBaseDate, 1},
        {Value::Int(nanoseconds, 8), Value::Int(1, 2), kBaseDate, 1},  // iOS 11 on: nanoseconds
        {Value::Int(kBaseDate, 3), Value::Int(0, 1), 0, 0},            // a width the column never has
        {Value::Int(static_cast<uint64_t>(now - 100), 8), Value::Int(1, 8), now - 100 - d, 1},  // Unix seconds
        {Value::Int(static_cast<uint64_t>(-1), 8), Value::Null(), now - d, 0},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        // Each text is different, so the messages can be told apart and keep the order of the
        // cases.
        auto cells = MessageCells(0, "m" + std::to_string(i), cases[i].date);
        cells[21] = cases[i].fromMe;
        messages.Add(0, cells);
    }
    Restore(false);
    ASSERT_EQ(manager->threads.size(), 1u);
    ASSERT_EQ(manager->threads[0]->messages.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const CSms* m = manager->threads[0]->messages[i];
        // Seconds near now may tick over between the restore and this check.
        EXPECT_NEAR(static_cast<double>(m->date), static_cast<double>(cases[i].expectedDate), 5.0);
        EXPECT_EQ(m->isFromMe, cases[i].expectedFromMe);
    }
}

TEST_F(SmsRestoreTest, SecondVariantLeavesOutCopiesOfMessagesItsConversationHolds) {
    for (bool dropDuplicates : {false, true}) {
        SCOPED_TRACE(dropDuplicates);
        Renew();
        CSmsThread* live = LiveThread("+100", 3);
        LivePair(3, 1);
        auto* sms = new CSms();
        // The live message has only a text, while its restored copy also has a date. It still
        // counts as a copy, so text and sender decide.
        sms->text = "hi";
        live->messages.push_back(sms);
        messages.Add(0, MessageCells(1, "hi"));                         // a copy of the live one
        messages.Add(0, MessageCells(1, "hi", Value::Int(kBaseDate, 4), 1));  // other sender
        messages.Add(0, MessageCells(7, "twice"));                      // makes Unknown1
        messages.Add(0, MessageCells(7, "twice"));                      // then found there
        Restore(dropDuplicates);
        // With duplicates dropped, the live message and the one from the other sender remain, 2 in
        // all; otherwise all three stay. The same rule applies to a conversation that the restore
        // itself has made.
        EXPECT_EQ(live->GetCount(), dropDuplicates ? 2 : 3);
        CSmsThread* unknown = Find("Unknown1");
        ASSERT_NE(unknown, nullptr);
        EXPECT_EQ(unknown->GetCount(), dropDuplicates ? 1 : 2);
    }
}

TEST_F(SmsRestoreTest, LookupsByIdStayInsideTheRootBeingLoaded) {
    // An earlier root's handle 5, pair and chat 3 name other rows than this root's.
    CSmsThread* earlier = LiveThread("+old", 3);
    LiveHandle(5, "+old");
    LivePair(3, 5);
    // A fresh scope that starts behind the present entries, as if a second root were about to
    // load. Handle 5 must not lead to "+old" then, although its rows are still in the lists, so
    // the message gets a peer of its own.
    manager->rootScope = SmsRootScope();
    manager->rootScope.firstThread = manager->threads.size();
    manager->rootScope.firstHandle = manager->handles.size();
    manager->rootScope.firstChatHandlePair = manager->chatHandlePairs.size();
    messages.Add(0, MessageCells(5, "new root"));
    Restore();
    EXPECT_TRUE(earlier->messages.empty());
    ASSERT_NE(Find("Unknown1"), nullptr);
    EXPECT_EQ(Find("Unknown1")->GetCount(), 1);
}

TEST_F(SmsRestoreTest, EveryLookupTakesTheFirstMatchOfItsList) {
    // Two conversations share an identifier and a chat row; two handles a rowid; two pairs a handle.
    CSmsThread* first = LiveThread("+100", 3);
    CSmsThread* second = LiveThread("+100", 3);
    // Chat 4 belongs to the second conversation only, so a pair with chat 4 tells it apart from
    // the first, while chat 3 fits both.
    manager->rootScope.chatIds[second].insert(4);
    CSmsThread* third = LiveThread("+300", 5);
    LiveHandle(5, "+100");
    LiveHandle(5, "+other");
    LiveHandle(6, "+300");
    LivePair(3, 1);
    LivePair(4, 1);
    LivePair(-1, 2);  // the first pair of handle 2 has no chat: the second one is not tried
    LivePair(5, 2);
    LivePair(4, 8);
    auto* live = new CSms();
    live->text = "seen";
    third->messages.push_back(live);
    struct Row { int64_t handle; const char* text; int64_t fromMe; };
    // Handle 1 goes through its first pair to chat 3, and handle 8 through chat 4. Handle 5 has no
    // pair and takes the first row's id "+100". Handle 6 leads to "+300", where "seen" is a copy
    // unless the sender differs. "dup" is kept once, and "Dup" is another text because case
    // counts.
    const Row rows[] = {
        {1, "via pair", 0},      {2, "unknown peer", 0}, {5, "via handle", 0}, {6, "seen", 0},
        {6, "seen", 1},          {8, "second chat", 0},  {1, "dup", 0},        {1, "dup", 0},
        {1, "Dup", 0},           {2, "unknown peer", 0}, {2, "again", 0},      {0xFFFFFFFF, "no handle", 0},
    };
    for (const Row& r : rows) {
        auto cells = MessageCells(0, r.text, Value::Int(kBaseDate, 4), r.fromMe);
        // 0xFFFFFFFF needs four bytes, which are read back as the signed value -1.
        cells[5] = Value::Int(static_cast<uint64_t>(r.handle), r.handle > 65535 ? 4 : 1);
        messages.Add(0, cells);
    }
    Restore();
    // Handle -1 has no pair and no handle; its key is that of the live conversations.
    EXPECT_EQ(Texts(first), (std::vector<std::string>{"via pair", "via handle", "dup", "Dup", "no handle"}));
    EXPECT_EQ(Texts(second), std::vector<std::string>{"second chat"});
    EXPECT_EQ(Texts(third), (std::vector<std::string>{"seen", "seen"}));
    EXPECT_EQ(third->messages[1]->isFromMe, 1);
    CSmsThread* unknown = Find("Unknown1");
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(unknown->handleKey, 2);
    EXPECT_EQ(Texts(unknown), (std::vector<std::string>{"unknown peer", "again"}));
    // The three live conversations and Unknown1; the first match was reused each time instead of
    // making another.
    EXPECT_EQ(manager->threads.size(), 4u);
}

TEST_F(SmsRestoreTest, StopRestoresNothing) {
    handles.Add(9, {Value::Null(), Value::Text("+900")});
    pairs.Add(0, {Value::Int(1), Value::Int(9)});
    chats.Add(1, ChatCells("SMS;-;+900", "+900"));
    messages.Add(0, MessageCells(9, "x"));
    // Set before the call. Each of the four rows would otherwise leave a result, so the empty
    // lists show that no step ran.
    manager->stop = true;
    Restore();
    EXPECT_TRUE(manager->threads.empty());
    EXPECT_TRUE(manager->handles.empty());
    EXPECT_TRUE(manager->chatHandlePairs.empty());
}

// ---- Rows really deleted from a generated sms.db, found again in its free space -------------------

class SmsDeletedBackupTest : public smstest::SmsBackupTest {};

// Handle 2, chat 2 and four of the five messages are deleted. Messages 10, 11 and 30 belong to the
// live chat 1, while message 20 belongs to the deleted one, so both kinds of lookup are covered.
SmsBackupPlan DeletedSpec(int major) {
    SmsBackupPlan plan;
    plan.sms.iosMajor = major;
    backupgen::SmsHandleRow live, gone;
    live.rowId = 1;
    live.id = "+111";
    gone.rowId = 2;
    gone.id = "+222";
    gone.deleted = true;
    plan.sms.handles = {live, gone};
    plan.sms.chats = {Chat(1, "+111"), Chat(2, "+222")};
    plan.sms.chats[0].handles = {1};
    plan.sms.chats[1].handles = {2};
    plan.sms.chats[1].deleted = true;
    // The times are minutes after the base date, so 10 becomes 600 seconds.
    auto message = [](int64_t rowId, int64_t chat, int64_t handle, int64_t minutes, std::string text, bool fromMe,
                      bool deleted) {
        auto m = Message(rowId, chat, kBaseDate + minutes * 60, std::move(text), fromMe);
        m.handleId = handle;
        m.deleted = deleted;
        return m;
    };
    plan.sms.messages = {message(1, 1, 1, 0, "still here", false, false),
                         message(10, 1, 1, 10, "first gone", false, true),
                         message(11, 1, 1, 11, "still here", false, true),  // a copy of a live text
                         message(20, 2, 2, 20, "second gone", true, true),
                         message(30, 1, 1, 30, std::string(3000, 'L'), false, true)};  // a long header field
    return plan;
}

TEST_F(SmsDeletedBackupTest, DeletedMessagesComeBackMarkedInTheirConversations) {
    for (const char* version : {"9.3.5", "11.2.5"}) {
        SCOPED_TRACE(version);
        // The newer version uses the variant that drops duplicates, the older one does not.
        const bool second = std::string(version) != "9.3.5";
        Write(DeletedSpec(IosMajor(version)));
        Load(version);
        // Deleted rows of a live chat join it through the live pair; dates come back in seconds,
        // nanoseconds included.
        CSmsThread* kept = Find("+111");
        ASSERT_NE(kept, nullptr);
        std::vector<std::pair<std::string, int64_t>> got;
        // Live messages get -1 in place of their date, so one list checks text, order, date and
        // whether a message was restored.
        for (const CSms* m : kept->messages) got.push_back({m->text, m->deleted ? m->date : -1});
        std::vector<std::pair<std::string, int64_t>> want = {{std::string(3000, 'L'), kBaseDate + 1800},
                                                             {"first gone", kBaseDate + 600},
                                                             {"still here", -1}};
        // The conversation is ordered from newest to oldest: minutes 30, 11, 10 and 0. The copy
        // from minute 11 therefore belongs in second place, and only where duplicates are kept.
        if (!second) want.insert(want.begin() + 1, {"still here", kBaseDate + 660});
        EXPECT_EQ(got, want);
        // The deleted chat comes back as a conversation. Its rowid, like the deleted handle's, is
        // lost with the cell's first bytes, so its message can only go to a peer of its own.
        CSmsThread* chat = Find("+222");
        ASSERT_NE(chat, nullptr);
        EXPECT_EQ(chat->GetCount(), 0);
        CSmsThread* peer = Find("Unknown1");
        ASSERT_NE(peer, nullptr);
        EXPECT_EQ(peer->handleKey, 2);
        ASSERT_EQ(peer->GetCount(), 1);
        EXPECT_EQ(peer->messages[0]->text, "second gone");
        EXPECT_EQ(peer->messages[0]->isFromMe, 1);
        EXPECT_EQ(peer->messages[0]->deleted, 1);
        EXPECT_EQ(peer->messages[0]->date, kBaseDate + 1200);
        // The live conversation, the restored chat without messages and the made-up peer.
        EXPECT_EQ(manager->GetCount(), 3);
        Reset();
    }
}

TEST_F(SmsDeletedBackupTest, LiveRowsAreNotRestoredAgain) {
    SmsBackupPlan plan = DeletedSpec(10);
    // Each flag is cleared, so the plan now has five live messages, two of them with the same
    // text.
    for (auto& m : plan.sms.messages) m.deleted = false;
    for (auto& c : plan.sms.chats) c.deleted = false;
    for (auto& h : plan.sms.handles) h.deleted = false;
    Write(plan);
    Load("10.3.1");
    // Five messages are expected: a live row must not come back a second time as a deleted one,
    // and the two equal live texts both stay, since duplicates are dropped only among restored
    // rows.
    EXPECT_EQ(manager->GetSmsNum(), static_cast<int>(plan.sms.messages.size()));
    for (CSmsThread* t : manager->threads)
        for (CSms* m : t->messages) EXPECT_EQ(m->deleted, 0);
}

}  // namespace
