// The WhatsApp manager's load over generated backups of both index generations and both message-table
// layouts: conversations named after WhatsApp's contacts (or the partner, the JID, "broadcast"), status
// JIDs left out, groups with their creator and members, captions, cards, locations, media and profile
// pictures, messages restored from free space joined to their conversations or to new ones; the
// slots' bounds, the order of presentation, and what the load answers for a store it cannot read.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Common/GeneralFunction.h"
#include "Win32Compat.h"
#include "backupgen/WhatsApp.h"
#include "chat/WhatsAppManager.h"
#include "ravelbox/ConfigureTool.h"
#include "ravelbox/MbdbIndex.h"
#include "support/ManagerFixture.h"

namespace {

using testsupport::LogCapture;

using Base = testsupport::ManagerBackupTest<CWhatsAppManager, IWhatsAppManager, &IDevice::GetWhatsAppManager>;

// The manager gives paths as UTF-8 text. They are widened and put in the form of this platform
// before the test opens the file.
std::string Native(const std::string& libraryPath) { return NativePathW(Utf8ToWide(libraryPath)); }

// Goes on one character after each hit, so overlapping hits count: "aa" is found twice in "aaa".
size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A manager over nothing: threads and rows are the test's.
CWhatsAppManager* Bare() { return new CWhatsAppManager(nullptr, nullptr, "9.0", nullptr); }

struct WhatsAppLoadTest : Base {
    // Writes into the same folder name each time, so a test that loops over cases resets the
    // fixture between them.
    void Write(const std::string& version, const backupgen::WhatsAppPlan& plan = backupgen::WhatsAppPlan()) {
        WriteWith([&](const std::string& folder, const backupgen::WhatsAppPlan& p,
                      std::string* error) { return backupgen::WriteWhatsAppBackup(folder, version, p, error); },
                  plan, "backup");
    }
    // The file of the store at the place the version puts it.
    std::string StorePath(const std::string& version) const {
        // Domain and path decide the place; the content is not needed to work it out.
        backupgen::BackupFile file;
        file.domain = backupgen::kWhatsAppGroupDomain;
        file.relativePath = backupgen::kChatStoragePath;
        return Root() + "/" + backupgen::FilePlace(version, file);
    }
    // Passes over emptied places and over threads made for restored messages, whose keys may equal
    // a live one. Null when no live session has the key.
    CWhatsAppSmsThread* Live(int64_t sessionId) const {
        for (CWhatsAppSmsThread* thread : manager->threads)
            if (thread && thread->sessionId == sessionId && !manager->MadeForRestoredMessages(thread)) return thread;
        return nullptr;
    }
    // First message with this exact body, or null. The thread itself must not be null.
    const ChatMessage* WithBody(const CWhatsAppSmsThread* thread, const std::string& body) const {
        for (const ChatMessage* message : thread->messages)
            if (message->body == body) return message;
        return nullptr;
    }
};

// The message holds its attachment by a more general type, and the cast is unchecked: it fits the
// messages of this manager. A caption or restored message has no attachment, and null stays null.
const WhatsAppMediaItem* MediaOf(const ChatMessage* message) {
    return static_cast<const WhatsAppMediaItem*>(message->attachment);
}

// One pass over everything the load builds, repeated for both index generations and both
// message-table layouts. The expected values are the same in the four cases except for the name of
// one restored sender, which the layouts store differently.
TEST_F(WhatsAppLoadTest, ReadsEveryKindOfConversationOfBothIndexGenerationsAndLayouts) {
    struct Case {
        const char* version;
        backupgen::WhatsAppLayout layout;
        const char* senderName;  // the name a restored row of an unknown session carries
    };
    // Text the generator puts into the deleted messages; together with a suffix it picks out a
    // single restored row below.
    const std::string marker = backupgen::kWhatsAppDeletedMarker;
    for (const Case& c : {Case{"9.3.5", backupgen::WhatsAppLayout::Current, "4917000000000@s.whatsapp.net"},
                          Case{"10.3.1", backupgen::WhatsAppLayout::Current, "4917000000000@s.whatsapp.net"},
                          Case{"15.0", backupgen::WhatsAppLayout::Current, "4917000000000@s.whatsapp.net"},
                          Case{"9.3.5", backupgen::WhatsAppLayout::Older, "Stranger"}}) {
        SCOPED_TRACE(std::string(c.version) + (c.layout == backupgen::WhatsAppLayout::Older ? " older" : ""));
        backupgen::WhatsAppPlan plan;
        plan.layout = c.layout;
        Write(c.version, plan);
        const auto before = testsupport::Snapshot(Root());
        ASSERT_NE(Open(c.version), nullptr);
        ASSERT_EQ(manager->LoadSms(nullptr), 0);

        // Names: the contact of the address-book id, else the partner, the JID, "broadcast".
        std::map<int64_t, std::string> names;
        // Made threads are left out because one of them shares key 1001 with a live session and
        // would overwrite its name in the map.
        for (const CWhatsAppSmsThread* thread : manager->threads)
            if (!manager->MadeForRestoredMessages(thread)) names[thread->sessionId] = thread->threadName;
        EXPECT_EQ(names, (std::map<int64_t, std::string>{{1, "Ann Berg"}, {2, "Climbing"}, {3, "Family"},
                                                         {4, "0@status"}, {7, "broadcast"}, {200, "Two Hundred"},
                                                         {1001, "Thousand One"}}))
            << "status@broadcast and a number's @status are no conversations";
        const CWhatsAppSmsThread* ann = Live(1);
        ASSERT_NE(ann, nullptr);
        EXPECT_EQ(ann->phone, "+49 151 12345678");
        EXPECT_EQ(ann->nameNotFromContacts, 0);
        EXPECT_EQ(ann->abId, 12);
        EXPECT_EQ(ann->jid, "4915112345678");
        // Reads the file behind the path, so a path that merely looks right is not enough.
        EXPECT_EQ(testsupport::ReadText(Native(ann->avatarPath)), "profile picture bytes");
        // jid keeps the part before the @: "0@status" gives "0", while the thread name above holds
        // the whole JID.
        EXPECT_EQ(Live(4)->jid, "0");
        // The flag tells a partner's name from a contact's; Ann has 0 above because her name comes
        // from the address-book id.
        EXPECT_EQ(Live(200)->nameNotFromContacts, 1);
        EXPECT_EQ(Live(7)->jid, "");

        // Groups: every ZGROUPINFO key gives its record; the creator is named by JID, never by the
        // contact whose WhatsApp id is empty.
        for (int64_t id : {2, 3}) ASSERT_NE(Live(id)->groupInfo, nullptr) << id;
        const WhatsAppSessionInfo* climbing = Live(2)->groupInfo;
        EXPECT_EQ(climbing->creatorName, "Carl Dunn");
        // The creation date is kept as text. A whole number shows no decimals, and the fraction of
        // the other group survives as "590000100.5".
        EXPECT_EQ(climbing->creationDate, "590000000");
        EXPECT_EQ(climbing->creatorJid, "15550100@s.whatsapp.net");
        EXPECT_EQ(climbing->memberNames, (std::vector<std::string>{"Carl", "Eve"}));
        EXPECT_EQ(Live(3)->groupInfo->creatorName, "No Book");
        EXPECT_EQ(Live(3)->groupInfo->creationDate, "590000100.5");
        EXPECT_EQ(Live(3)->groupInfo->memberNames, std::vector<std::string>{"Kim"});
        // A conversation between two people gets no group record, so callers have to expect null
        // here.
        EXPECT_EQ(ann->groupInfo, nullptr);

        // Ann: newest first, the caption record before its picture, whole and fractional dates.
        std::vector<std::string> bodies;
        for (const ChatMessage* message : ann->messages) bodies.push_back(message->body);
        // A picture with a caption becomes two messages: "Summit" holds the text, and the picture
        // after it has an empty body. The two rows of the same second keep the order in which they
        // were read.
        EXPECT_EQ(bodies, (std::vector<std::string>{"same second A", "same second B", "Summit", "", "hello Ann"}));
        const ChatMessage* caption = ann->messages[2];
        const ChatMessage* picture = ann->messages[3];
        // The caption is an ordinary text message without attachment. It takes the date of its
        // picture, 600000060, so sorting by date can't move them apart as long as equal dates keep
        // their order.
        EXPECT_EQ(caption->type, 0);
        EXPECT_EQ(caption->attachment, nullptr);
        EXPECT_EQ(caption->isFromMe, 1);
        EXPECT_EQ(caption->date, 600000060);
        EXPECT_EQ(picture->type, 1);
        // The date is held twice, as text and as a whole number of seconds.
        EXPECT_EQ(picture->timeText, "600000060");
        EXPECT_EQ(picture->date, 600000060);
        const WhatsAppMediaItem* image = MediaOf(picture);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->mediaId, 1);
        EXPECT_EQ(image->fileSize, 2048);
        EXPECT_EQ(image->localPath, backupgen::WhatsAppMediaPath(1));
        EXPECT_EQ(image->thumbPath, backupgen::WhatsAppThumbPath(1));
        EXPECT_EQ(image->fileName, "5e0c7a1d-0000-4000-8000-000000000001.jpg");
        EXPECT_EQ(image->timeText, "600000060");
        // The paths must lead to the real files in the backup, whatever layout the version uses;
        // localPath above is just the path the store names.
        EXPECT_EQ(testsupport::ReadText(Native(image->filePath)), "media bytes 1");
        EXPECT_EQ(testsupport::ReadText(Native(image->thumbFilePath)), "thumbnail bytes 1");
        EXPECT_TRUE(image->fileId.empty()) << "read mode";
        EXPECT_EQ(ann->messages.back()->timeText, "600000000");
        EXPECT_EQ(ann->messages.back()->detailText, "Annie");
        EXPECT_EQ(ann->messages.back()->isFromMe, 0);
        EXPECT_EQ(ann->messages.back()->status, 8);

        // Card, location and a message without media.
        const CWhatsAppSmsThread* broadcast = Live(7);
        const ChatMessage* card = broadcast->messages[2];
        // The type is checked before the card is used, because the next lines go through its
        // pointer.
        ASSERT_EQ(card->type, 4);
        ASSERT_NE(MediaOf(card)->vcard, nullptr);
        EXPECT_EQ(MediaOf(card)->vcard->name, "Kim Lee");
        EXPECT_EQ(MediaOf(card)->vcard->phone, "+49 160 12345678");
        // Found by body and not by position, since a location message takes its title as its text.
        const ChatMessage* location = WithBody(broadcast, "Brandenburg Gate");
        ASSERT_NE(location, nullptr) << "the title is the body of a location";
        EXPECT_DOUBLE_EQ(MediaOf(location)->latitude, 52.5163);
        EXPECT_DOUBLE_EQ(MediaOf(location)->longitude, 13.3777);
        EXPECT_EQ(MediaOf(location)->vcard, nullptr);
        // A live message without media still gets a record, with id 0. That is why the count below
        // follows the messages and not the media rows.
        EXPECT_EQ(MediaOf(WithBody(broadcast, "plain"))->mediaId, 0);
        EXPECT_EQ(manager->GetAttachmentList()->size(), 14u) << "one media record per live message read";

        // Restored: into the conversations of their keys (one byte 3, two bytes 00 C8), else new ones.
        const ChatMessage* oneByte = WithBody(Live(3), marker + " one-byte key");
        // A restored row goes to the live conversation whose key it carries, here 3, and is marked
        // as deleted.
        ASSERT_NE(oneByte, nullptr);
        EXPECT_EQ(oneByte->deleted, 1);
        EXPECT_EQ(oneByte->date, 600000100) << "a whole-second date is stored in 4 bytes";
        // Restored times are written with six decimals, while live messages above show whole dates
        // without them. Code that compares the two texts would find them different.
        EXPECT_EQ(oneByte->timeText, "600000100.000000");
        EXPECT_EQ(oneByte->isFromMe, 1);
        EXPECT_EQ(oneByte->status, 5);
        // No media record is made for a restored row.
        EXPECT_EQ(oneByte->attachment, nullptr);
        // The two key bytes 00 C8 make 0 * 256 + 200 = 200.
        const ChatMessage* twoBytes = WithBody(Live(200), marker + " two-byte key");
        ASSERT_NE(twoBytes, nullptr);
        EXPECT_EQ(twoBytes->timeText, "600000200.500000");
        EXPECT_EQ(twoBytes->date, 600000200);
        // Maps the body of each made thread's message to the thread's key, so the order of the
        // threads doesn't matter.
        std::map<std::string, int64_t> made;
        for (const CWhatsAppSmsThread* thread : manager->threads) {
            if (!manager->MadeForRestoredMessages(thread)) continue;
            EXPECT_EQ(thread->abId, 0);
            EXPECT_EQ(thread->nameNotFromContacts, 0);
            // Two unknown rows must not land in one shared thread; each has its own.
            ASSERT_EQ(thread->messages.size(), 1u);
            made[thread->messages[0]->body] = thread->sessionId;
            // The sender's name is used if the row has one. Otherwise the name is "unknown" and a
            // number; that number depends on what ran earlier in the process, so just the seven
            // letters are compared.
            if (thread->messages[0]->body == marker + " unknown with sender") EXPECT_EQ(thread->threadName, c.senderName);
            else EXPECT_EQ(thread->threadName.compare(0, 7, "unknown"), 0) << thread->threadName;
        }
        ASSERT_EQ(made.size(), 2u);
        // The keys start at 1001 and count up, whichever of the two rows comes first. They don't
        // make way for a live session with the same key.
        EXPECT_EQ(std::set<int64_t>({made.begin()->second, made.rbegin()->second}), (std::set<int64_t>{1001, 1002}));
        EXPECT_NE(Live(1001), nullptr) << "the live session 1001 stays beside the made one";

        // Threads newest first by their newest message.
        for (size_t i = 1; i < manager->threads.size(); ++i)
            EXPECT_GE(manager->threads[i - 1]->messages.front()->date, manager->threads[i]->messages.front()->date);
        EXPECT_EQ(before, testsupport::Snapshot(Root()));
        Reset();
    }
}

// ---- Restored rows as Deepsift returns them -----------------------------------------------------------

// A row of cells built by hand: text, big-endian integers and doubles, or nothing.
class HandRow {
public:
    // The vectors get their final size here and don't grow later, so the cell pointers in row stay
    // valid. A copied HandRow would still point to the cells of the original, so pass the row by
    // pointer and keep the object alive.
    explicit HandRow(size_t cells) : data_(cells), cells_(cells) {
        for (size_t i = 0; i < cells; ++i) row.cells.push_back(&cells_[i]);
        // A cell with a null pointer and length 0 stands for a column without a value.
        for (DbFileCell& cell : cells_) cell = DbFileCell{nullptr, 0};
    }
    // The bytes move into data_ first and the cell is pointed at them afterwards, because the cell
    // owns nothing. Setting a column again replaces both. Returns the object so that calls can be
    // chained.
    HandRow& Bytes(size_t column, std::string bytes) {
        data_[column] = std::move(bytes);
        cells_[column] = DbFileCell{reinterpret_cast<unsigned char*>(&data_[column][0]),
                                    static_cast<int32_t>(data_[column].size())};
        return *this;
    }
    HandRow& Text(size_t column, const std::string& text) { return Bytes(column, text); }
    // The first byte is the highest, as in SQLite's own records: {0x01, 0x2C} is 1 * 256 + 44 =
    // 300. The number of bytes becomes the length of the cell.
    HandRow& Integer(size_t column, std::initializer_list<int> bigEndian) {
        std::string bytes;
        for (int b : bigEndian) bytes += static_cast<char>(b);
        return Bytes(column, bytes);
    }
    // Copies the bits of the double and writes them from the top byte down, so the result doesn't
    // depend on the byte order of the machine. The cell is 8 bytes long, which sets a fractional
    // time apart from a 4-byte whole one.
    HandRow& Real(size_t column, double value) {
        uint64_t bits;
        std::memcpy(&bits, &value, 8);
        std::string bytes;
        for (int shift = 56; shift >= 0; shift -= 8) bytes += static_cast<char>((bits >> shift) & 0xff);
        return Bytes(column, bytes);
    }

    // What the manager is given; it points into this object.
    DbFileRow row{};

private:
    // Owns the bytes the cells refer to.
    std::vector<std::string> data_;
    std::vector<DbFileCell> cells_;
};

// The layout is told by the number of cells, 34 or 30, and the columns are picked accordingly.
// Each row then tries the key, next the name, and at last gets a thread of its own.
TEST_F(WhatsAppLoadTest, RestoredRowsAreReadByTheirLayoutsCellCount) {
    CWhatsAppManager* bare = Bare();
    // Two conversations to match against: one is found by key 3, the other by its name, as no row
    // carries its key 77.
    auto* three = new CWhatsAppSmsThread();
    three->sessionId = 3;
    three->threadName = "Three";
    auto* bob = new CWhatsAppSmsThread();
    bob->sessionId = 77;
    bob->threadName = "Bob";
    bare->threads = {three, bob};

    HandRow current(34);  // key 19, from-me 12, status 14, type 15, time 25, name 27, body 32
    // The four time bytes make 0x23C34600, which is 600000000.
    current.Integer(19, {3}).Integer(12, {1}).Integer(14, {5}).Integer(15, {0}).Integer(25, {0x23, 0xC3, 0x46, 0x00});
    current.Text(27, "Bob").Text(32, "to three");
    HandRow older(30);  // key 17, from-me 11, status 13, type 14, time 23, name 27, body 29
    // Key 00 C8 is 200, which no thread here has, so the name "Bob" decides and the row goes to
    // session 77.
    older.Integer(17, {0x00, 0xC8}).Integer(13, {8}).Integer(14, {1}).Real(23, 600000200.5).Text(27, "Bob").Text(29, "by name");
    HandRow other(32);
    // Its key would fit session 3, but 32 cells belong to neither layout, so the row must be
    // dropped before the key is looked at.
    other.Integer(19, {3}).Text(31, "skipped");
    HandRow nameless(34);
    // Key 300 is unknown and there is no name: this row gets a thread called "unknown" and a
    // number.
    nameless.Integer(19, {0x01, 0x2C}).Text(32, "nobody");
    HandRow named(30);
    // Key 301 is unknown and no thread is called Zed: the new thread takes the name from the row.
    named.Integer(17, {0x01, 0x2D}).Text(27, "Zed").Text(29, "from Zed");
    // A null among the rows is passed over and must not end the pass.
    bare->RestoreMessages({&current.row, nullptr, &older.row, &other.row, &nameless.row, &named.row});

    // One message and not two, because the 32-cell row with the same key was dropped.
    ASSERT_EQ(three->messages.size(), 1u);
    const ChatMessage* toThree = three->messages[0];
    EXPECT_EQ(toThree->body, "to three") << "the key wins over the name";
    EXPECT_EQ(toThree->deleted, 1);
    EXPECT_EQ(toThree->isFromMe, 1);
    EXPECT_EQ(toThree->status, 5);
    EXPECT_EQ(toThree->date, 0x23C34600);
    // The first row names Bob as well, but its key took it to session 3.
    ASSERT_EQ(bob->messages.size(), 1u);
    EXPECT_EQ(bob->messages[0]->body, "by name");
    EXPECT_EQ(bob->messages[0]->type, 1);
    EXPECT_EQ(bob->messages[0]->timeText, "600000200.500000");
    // Two threads from the start and two made ones. New threads are added at the end in the order
    // of their rows, so 2 is the nameless one and 3 is Zed.
    ASSERT_EQ(bare->threads.size(), 4u) << "the 32-cell row is skipped";
    EXPECT_EQ(bare->threads[2]->threadName.compare(0, 7, "unknown"), 0);
    // The thread gets the next made key and not the 300 of the row.
    EXPECT_EQ(bare->threads[2]->sessionId, 1001);
    EXPECT_EQ(bare->threads[2]->messages[0]->timeText, "") << "no time cell, no time";
    EXPECT_EQ(bare->threads[3]->threadName, "Zed");
    EXPECT_EQ(bare->threads[3]->sessionId, 1002);
    EXPECT_TRUE(bare->MadeForRestoredMessages(bare->threads[3]));
    // A conversation that merely received a restored message does not count as made for one.
    EXPECT_FALSE(bare->MadeForRestoredMessages(bob));

    // The nameless are numbered for the whole process: a second manager takes the next number.
    CWhatsAppManager* second = Bare();
    HandRow again(34);
    // Neither key nor name is set, so nothing can match and a thread has to be made.
    again.Text(32, "nobody again");
    second->RestoreMessages({&again.row});
    ASSERT_EQ(second->threads.size(), 1u);
    // Skips the seven letters of "unknown" and reads the number. The test compares it with the
    // next one, since the starting value depends on earlier tests.
    const int first = std::stoi(bare->threads[2]->threadName.substr(7));
    EXPECT_EQ(second->threads[0]->threadName, "unknown" + std::to_string(first + 1));
    EXPECT_EQ(second->threads[0]->sessionId, 1001) << "the key counter is each pass's own";
    second->Release();
    bare->Release();
}

TEST(WhatsAppCardTest, NameFromFullNameOrNamePhoneFromTheVoiceLine) {
    struct Case {
        const char* card;
        const char* name;
        const char* phone;
    };
    // In order: FN wins over N and loses its outer spaces; without FN the parts of N are joined
    // without the semicolons, "Lee;Kim;;;" giving "LeeKim"; a CELL line is no VOICE line, so there
    // is no phone; an FN line that isn't closed by a line break is not taken and N is used; an
    // empty card gives empty fields.
    const Case cases[] = {
        {"BEGIN:VCARD\nN:Lee;Kim;;;\nFN: Kim Lee \nTEL;type=VOICE:+49 160 1\nEND:VCARD\n", "Kim Lee", "+49 160 1"},
        {"BEGIN:VCARD\nN:Lee;Kim;;;\nTEL;type=VOICE:+49 160 1\nEND:VCARD\n", "LeeKim", "+49 160 1"},
        {"BEGIN:VCARD\nN:Lee;Kim;;;\nFN:Kim Lee\nTEL;type=CELL:+49 160 1\nEND:VCARD\n", "Kim Lee", ""},
        {"BEGIN:VCARD\nN:Lee;Kim;;;\nFN:Kim Lee", "LeeKim", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        // The caller owns the parsed card, so it is held in a unique_ptr.
        std::unique_ptr<WhatsAppVCard> card(CWhatsAppManager::ParseVCard(c.card));
        // Even an empty text gives a record, so an empty card is told by its fields and not by
        // null.
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(card->name, c.name) << c.card;
        EXPECT_EQ(card->phone, c.phone) << c.card;
    }
}

// ---- Order and slots --------------------------------------------------------------------------------------

ChatMessage* At(int64_t date, const std::string& body) {
    // Sets the two fields that the order checks look at; the thread it is put into takes it over.
    auto* message = new ChatMessage();
    message->date = date;
    message->body = body;
    return message;
}

// Sorting happens on two levels, the messages of a thread and then the threads by their newest
// message. Both have to be stable.
TEST(WhatsAppOrderTest, EqualDatesKeepTheirOrderAndThreadsWithoutMessagesGoLast) {
    CWhatsAppManager* bare = Bare();
    auto thread = [](const char* name, std::vector<ChatMessage*> messages) {
        auto* made = new CWhatsAppSmsThread();
        made->threadName = name;
        made->messages = std::move(messages);
        return made;
    };
    // "old" starts with the message of date 5 in front, though its newest is 9, and it ties with
    // "tie" at 9.
    bare->threads = {thread("empty", {}), thread("old", {At(5, "a"), At(9, "b"), At(9, "c"), At(1, "d")}),
                     thread("also empty", {}), thread("new", {At(20, "x")}), thread("tie", {At(9, "t")})};
    // The messages have to be sorted before the threads. With 5 still in front, "old" would fall
    // behind "tie"; once sorted it has 9 in front and keeps its earlier place.
    bare->SortThreads();
    std::vector<std::string> order, bodies;
    for (const CWhatsAppSmsThread* t : bare->threads) order.push_back(t->threadName);
    for (const ChatMessage* m : bare->threads[1]->messages) bodies.push_back(m->body);
    EXPECT_EQ(order, (std::vector<std::string>{"new", "old", "tie", "empty", "also empty"}));
    EXPECT_EQ(bodies, (std::vector<std::string>{"b", "c", "a", "d"}));
    EXPECT_EQ(bare->threads[1]->GetMessage(3)->body, "d") << "count - 1: the oldest";
    // The valid indexes of four messages are 0 to 3; one past the end and -1 both give null.
    EXPECT_EQ(bare->threads[1]->GetMessage(4), nullptr);
    EXPECT_EQ(bare->threads[1]->GetMessage(-1), nullptr);
    // In a thread without messages even index 0 is out of range.
    EXPECT_EQ(bare->threads[3]->GetMessage(0), nullptr);
    bare->Release();
}

// Releasing a thread or contact empties its place and moves nothing, so indexes a caller holds
// stay valid. A second release of the same place succeeds, and an index out of range answers -1.
TEST_F(WhatsAppLoadTest, LoadsOnceAndEverySlotKeepsToItsBounds) {
    Write("15.0");
    Open("15.0");
    ASSERT_EQ(manager->LoadSms(nullptr), 0);
    // Starts after the first load, so the message found below must come from the second call.
    LogCapture log;
    EXPECT_EQ(manager->LoadSms(nullptr), 0);
    EXPECT_NE(log.Text().find("[Ravelbox] : CWhatsAppManager has LoadSms"), std::string::npos);
    const int count = manager->GetCount();
    // Seven live conversations and two made for restored messages.
    ASSERT_EQ(count, 9);
    // 14 live messages, one caption split from its picture and four restored ones make 19.
    EXPECT_EQ(manager->GetSmsNum(), 19);
    EXPECT_NE(log.Text().find("whatsapp num=19"), std::string::npos);
    EXPECT_EQ(manager->GetThreadByIndex(-1), nullptr);
    EXPECT_EQ(manager->GetThreadByIndex(count), nullptr);
    EXPECT_EQ(manager->GetThreadByIndex(count - 1), manager->threads.back());
    // Kept to show that the neighbour is still found at index 2 after place 1 has been emptied.
    IWhatsAppSmsThread* second = manager->GetThreadByIndex(2);
    // Read before the release, since the thread can't be asked afterwards.
    const int released = manager->GetThreadByIndex(1)->GetCount();
    EXPECT_EQ(manager->ReleaseThread(1), 0);
    EXPECT_EQ(manager->ReleaseThread(1), 0) << "an empty place again";
    EXPECT_EQ(manager->GetThreadByIndex(1), nullptr);
    EXPECT_EQ(manager->GetThreadByIndex(2), second);
    // The count includes the emptied place, so a loop up to it has to expect null.
    EXPECT_EQ(manager->GetCount(), count);
    EXPECT_EQ(manager->ReleaseThread(count), -1);
    EXPECT_EQ(manager->ReleaseThread(-1), -1);
    // The message total does follow the release: emptied places add nothing.
    EXPECT_EQ(manager->GetSmsNum(), 19 - released);
    // With a thread of no messages the subtraction above would prove nothing.
    EXPECT_GT(released, 0);

    const int contacts = manager->GetContactCount();
    // One contact for each contact-and-phone row of the sample store.
    ASSERT_EQ(contacts, 6);
    EXPECT_EQ(manager->GetContactByIndex(-1), nullptr);
    EXPECT_EQ(manager->GetContactByIndex(contacts), nullptr);
    EXPECT_EQ(manager->GetContactByIndex(contacts - 1)->fullName, "No Book");
    EXPECT_EQ(manager->ReleaseContact(contacts), -1);
    EXPECT_EQ(manager->ReleaseContact(-1), -1);
    EXPECT_EQ(manager->ReleaseContact(0), 0);
    EXPECT_EQ(manager->ReleaseContact(0), 0);
    EXPECT_EQ(manager->GetContactByIndex(0), nullptr);
    // As with the threads, the count doesn't shrink when a contact is released.
    EXPECT_EQ(manager->GetContactCount(), contacts);

    // The load task runs the load without a callback and answers 0 for a store it could read.
    Reset();
    // A manager loads once, so the task needs a new one.
    Open("15.0");
    ITask* task = manager->CreateLoadTask(nullptr);
    ASSERT_NE(task, nullptr);
    // Without a callback the result comes back from Dowork itself.
    EXPECT_EQ(task->Dowork(), 0);
    delete task;
    EXPECT_EQ(manager->GetCount(), count);
    // Has to be in place before the reset, which is when the manager writes these lines.
    LogCapture release;
    Reset();
    for (const char* line : {"[Ravelbox] : CWhatsAppManager Release", "[Ravelbox] : ~CWhatsAppManager ",
                             "[Ravelbox] : ~CWhatsAppManager End"})
        EXPECT_NE(release.Text().find(line), std::string::npos) << line;
}

// ---- What the store is ----------------------------------------------------------------------------------

TEST_F(WhatsAppLoadTest, AStoreThatCannotBeReadIsAFailedLoadAndAnUnknownLayoutIsNot) {
    // What is done to the store before the load: left alone, removed, moved to its flat name in
    // the root, emptied, or overwritten with text.
    enum class Store { Kept, Removed, Flat, Empty, Garbage };
    struct Case {
        const char* what;
        const char* version;
        Store store;
        const char* alter;  // run on the store first
        int answer;
        int threads;
        const char* logged;  // so many times
        size_t times;
        const char* notLogged;
    };
    // An absent store is no failure and answers 0 with no conversations, while one that is there
    // and can't be read answers -1. With a changed message table the conversations are still read;
    // the message query can't be prepared, so they stay without live messages and the answer is 0.
    const Case cases[] = {
        // The conversation reader and the deleted one look for it.
        {"absent", "15.0", Store::Removed, nullptr, 0, 0, "whatsapp path not access", 2, nullptr},
        {"in the other layout", "15.0", Store::Flat, nullptr, 0, 7, nullptr, 0, "whatsapp path not access"},
        {"empty", "15.0", Store::Empty, nullptr, -1, 0, nullptr, 0, nullptr},
        {"not a database", "9.3.5", Store::Garbage, nullptr, -1, 0, "ChatStorage.sqlite cannot be read", 1, nullptr},
        {"a message table without a column the query names", "15.0", Store::Kept,
         "ALTER TABLE ZWAMESSAGE DROP COLUMN ZPUSHNAME", 0, 7, "[Ravelbox] : CWhatsAppManager fail prepare msg", 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Write(c.version);
        const std::string store = StorePath(c.version);
        switch (c.store) {
            case Store::Kept: break;
            case Store::Removed: std::filesystem::remove(store); break;
            case Store::Flat: std::filesystem::rename(store, Root() + "/" + kChatStorageFileId); break;
            case Store::Empty: testsupport::WriteText(store, ""); break;
            // Text without the header of a SQLite file, so it can be opened as a file but not read
            // as a database.
            case Store::Garbage: testsupport::WriteText(store, std::string(8192, 'x')); break;
        }
        if (c.alter) {
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(db, c.alter, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
            // Moves the change from the write-ahead log into the main file and empties the log, so
            // the load sees the altered table in the store itself.
            ASSERT_EQ(sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close(db);
        }
        // Taken after the alteration; from here on the load must leave the backup as it is.
        const auto before = testsupport::Snapshot(Root());
        LogCapture log;
        Open(c.version);
        EXPECT_EQ(manager->LoadSms(nullptr), c.answer);
        // Messages restored from free space come from another reader and may be there even when
        // the query fails. They are not counted, nor are the threads made for them.
        int live = 0, messages = 0;
        for (const CWhatsAppSmsThread* thread : manager->threads) {
            if (manager->MadeForRestoredMessages(thread)) continue;
            ++live;
            for (const ChatMessage* message : thread->messages) messages += message->deleted ? 0 : 1;
        }
        EXPECT_EQ(live, c.threads);
        if (c.alter) {
            EXPECT_EQ(messages, 0);
        }
        if (c.logged) {
            EXPECT_EQ(Count(log.Text(), c.logged), c.times) << log.Text();
        }
        if (c.notLogged) {
            // The store was found in the other layout, so the message about a missing path must
            // not appear.
            EXPECT_EQ(log.Text().find(c.notLogged), std::string::npos);
        }
        EXPECT_EQ(before, testsupport::Snapshot(Root()));
        Reset();
    }
}

TEST_F(WhatsAppLoadTest, RowsThatLiveOnlyInTheIndexedLogAreRead) {
    backupgen::WhatsAppPlan plan;
    // This row stays in the write-ahead log and is not in the main file. A reader that opens the
    // store without its log would miss it.
    plan.walSql =
        "INSERT INTO ZWAMESSAGE (Z_PK, Z_ENT, Z_OPT, ZISFROMME, ZMESSAGETYPE, ZCHATSESSION, ZMESSAGEDATE, ZTEXT) VALUES "
        "(50, 9, 1, 1, 0, 1, 600001000, 'written after the last checkpoint')";
    Write("15.0", plan);
    const auto before = testsupport::Snapshot(Root());
    Open("15.0");
    ASSERT_EQ(manager->LoadSms(nullptr), 0);
    ASSERT_NE(Live(1), nullptr);
    // Its date, 600001000, is later than the others of this conversation, so it must stand in
    // front.
    EXPECT_EQ(Live(1)->messages.front()->body, "written after the last checkpoint");
    // SQLite may create or change files beside a database while it reads the log. None of that may
    // happen inside the backup.
    EXPECT_EQ(before, testsupport::Snapshot(Root()));
}

// In write-back mode the manager reads the registry's flat working copy and copies each media file it
// names into the work folder.
TEST_F(WhatsAppLoadTest, WriteBackReadsTheFlatCopyAndCopiesTheMedia) {
    Write("15.0");
    const std::string work = dir.File("work");
    std::filesystem::create_directories(work);
    MbdbIndex index;
    index.manifestPath = Root() + "/Manifest.db";
    ConfigureTool registry;
    registry.backupFolder = Root();
    registry.workFolder = work;
    registry.keepFolder = dir.File("keep");
    registry.iosMajor = 15;
    registry.index = &index;
    // Just the chat store is copied, without Contacts.sqlite, and the load still has to answer 0.
    ASSERT_FALSE(registry.CopyFileToDevicesDirectory(work, kChatStorageFileId).empty());
    // The manager reads from the work folder; the media files are not there yet, and the load has
    // to fetch them through the registry.
    host.backupPath = Utf8ToWide(work);
    host.productVersion = "15.0";
    device = CRavelboxFactory::GetInstance(&host, false);
    IWhatsAppManager* made = nullptr;
    device->GetWhatsAppManager(&made, &registry);
    manager = static_cast<CWhatsAppManager*>(made);
    ASSERT_EQ(manager->LoadSms(nullptr), 0);
    ASSERT_NE(Live(1), nullptr);
    // Index 3 is the picture; its caption stands before it at 2.
    const WhatsAppMediaItem* image = MediaOf(Live(1)->messages[3]);
    ASSERT_EQ(image->mediaId, 1);
    // In read mode this id is empty. Here it is filled in, so that a later delete can name the
    // file.
    EXPECT_EQ(image->fileId, backupgen::FileId(backupgen::kWhatsAppGroupDomain, "Message/" + backupgen::WhatsAppMediaPath(1)));
    // The path leads to the copy in the work folder under the file's id, not to the original in
    // the backup.
    EXPECT_EQ(Native(image->filePath), work + "/" + image->fileId);
    EXPECT_EQ(testsupport::ReadText(work + "/" + image->fileId), "media bytes 1");
    EXPECT_TRUE(image->thumbFilePath.empty()) << "no thumbnail in write-back mode";
    // A media file that the index doesn't list can't be copied, and its record keeps an empty id
    // without failing the load.
    EXPECT_TRUE(MediaOf(WithBody(Live(1001), "lost picture"))->fileId.empty());
}

}  // namespace
