// The pieces the chat managers share: the message record and its time rule, the recovered-cell readers,
// the thread lookup by key, the search by path ending and the nameless-conversation numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Common/GeneralFunction.h"
#include "Common/Digest.h"
#include "backupgen/AppDb.h"
#include "chat/ChatShared.h"
#include "deepsift/DbFileClass.h"
#include "device/EndingSearch.h"
#include "ravelbox/ConfigureTool.h"
#include "ravelbox/MbdbIndex.h"
#include "ravelbox/Ravelbox.h"
#include "support/TestHost.h"
#include "support/TestSupport.h"

using testsupport::TempDir;
using testsupport::TestHost;

namespace {

// Lets the paths the search returns be compared with ones built with '/', whichever separator the
// platform used. The argument is a copy, so the caller's string stays as it was.
std::string Slashes(std::string path) {
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

// A recovered row of one cell holding the bytes (an empty text: a cell of length 0).
struct OneCellRow {
    // The cell points into this object's own data, and the row points to this object's own cell. A
    // copied or moved OneCellRow would still refer to the first one, so use it in place and keep
    // it alive while a reader works on it.
    explicit OneCellRow(const std::string& bytes) : data(bytes) {
        cell.data = data.empty() ? nullptr : reinterpret_cast<unsigned char*>(&data[0]);
        cell.length = static_cast<int32_t>(data.size());
        row.cells.push_back(&cell);
        row.rowid = 1;
    }
    std::string data;
    DbFileCell cell{};
    DbFileRow row;
};

// Takes ints so that 0xff can be written as it is, where a list of signed chars would reject it as
// narrowing. Bytes are appended one at a time, so zeros are kept.
std::string Bytes(std::initializer_list<int> values) {
    std::string bytes;
    for (int v : values) bytes += static_cast<char>(v);
    return bytes;
}

// SQLite stores a real as its eight IEEE bytes, highest first, whatever the machine's own order.
// The loop therefore starts at byte 7: 0.5 has the bits 0x3FE0000000000000 and gives 3f, e0 and
// six zeros.
std::string BigEndianDouble(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    std::string bytes;
    for (int i = 7; i >= 0; --i) bytes += static_cast<char>(bits >> (i * 8) & 0xff);
    return bytes;
}

TEST(ChatMessageTest, NewRecordIsEmpty) {
    // No parentheses after the type: "new ChatMessage()" could zero the fields by itself and hide
    // one that the record leaves unset.
    std::unique_ptr<ChatMessage> message(new ChatMessage);
    EXPECT_EQ(message->timeText, "");
    // The OR is 0 only if each of the four is 0, and the joined texts below are empty only if each
    // of them is.
    EXPECT_EQ(message->isFromMe | message->status | message->type | message->deleted, 0);
    EXPECT_EQ(message->body + message->reservedText + message->detailText, "");
    EXPECT_EQ(message->attachment, nullptr);
    EXPECT_EQ(message->date, 0);
    static_assert(std::is_standard_layout<ChatMessage>::value && !std::is_polymorphic<ChatMessage>::value,
                  "the host reads the record's fields directly");
}

TEST(ChatMessageTest, TimeFromTextOrReal) {
    struct Case {
        const char* text;
        int64_t date;
    };
    // The text is kept as it came, and the date is the whole number it starts with. Blanks and a
    // sign may lead, a fraction is cut off, and text without a number gives 0. The two 20-digit
    // values lie beyond 64 bits and stop at the end of the range.
    for (const Case& c : {Case{"513722734", 513722734}, Case{"513722734.123456", 513722734}, Case{"abc", 0},
                          Case{"", 0}, Case{"-12.9", -12}, Case{"  42", 42}, Case{"+7", 7},
                          Case{"99999999999999999999", INT64_MAX}, Case{"-99999999999999999999", INT64_MIN}}) {
        ChatMessage message;
        SetMessageTime(message, std::string(c.text));
        EXPECT_EQ(message.timeText, c.text);
        EXPECT_EQ(message.date, c.date) << c.text;
    }
    ChatMessage message;
    // A real gets its text with six decimals, while the date is cut and not rounded: 12.7 gives
    // 12, not 13. The same message serves again below, so each call has to replace both fields.
    SetMessageTime(message, 12.7);
    EXPECT_EQ(message.timeText, "12.700000");
    EXPECT_EQ(message.date, 12);
    SetMessageTime(message, 513722734.25);
    EXPECT_EQ(message.timeText, "513722734.250000");
    EXPECT_EQ(message.date, 513722734);
    SetMessageTime(message, -3.5);
    EXPECT_EQ(message.date, -3);  // toward zero
    // A hostile cell's value outside the 64-bit range is held at its end, not converted undefined.
    EXPECT_EQ(TruncatedSeconds(1e300), INT64_MAX);
    // NaN lies on neither side of the range, so holding it at an end would not catch it. It needs
    // a result of its own.
    EXPECT_EQ(TruncatedSeconds(std::nan("")), 0);
}

TEST(ChatCellTest, ReadersOverOneTable) {
    enum Reader { Integer, Time, Text };
    struct Case {
        const char* what;
        Reader reader;
        // A std::string because the inputs hold zero bytes. The two literals with a NUL inside
        // pass their lengths, 7 and 3, or the string would end at the NUL.
        std::string bytes;
        bool used;
        double value;
        const char* text;
    };
    // Integers are signed and highest byte first: 00 80 is 128, while 80 alone would be -128, and
    // 00 01 11 70 is 65536 + 4464 = 70000. SQLite may store a real without a fraction as an
    // integer to save room, so the time reader has to take four bytes as well as eight: 1e 9e a2
    // 6e is 513712750.
    const Case cases[] = {
        {"1-byte 5", Integer, Bytes({5}), true, 5, ""},
        {"128 in two bytes", Integer, Bytes({0x00, 0x80}), true, 128, ""},
        {"4-byte 70000", Integer, Bytes({0x00, 0x01, 0x11, 0x70}), true, 70000, ""},
        {"-1", Integer, Bytes({0xff}), true, -1, ""},
        {"3 bytes", Integer, Bytes({1, 2, 3}), false, 0, ""},
        {"empty", Integer, "", false, 0, ""},
        {"double time", Time, BigEndianDouble(513722734.25), true, 513722734.25, ""},
        {"4-byte whole-second time", Time, Bytes({0x1e, 0x9e, 0xa2, 0x6e}), true, 513712750, ""},
        {"empty time", Time, "", false, 0, ""},
        {"text", Text, std::string("hi\0junk", 7), true, 0, "hi"},
        {"NUL-first text", Text, std::string("\0hi", 3), false, 0, ""},
        {"empty text", Text, "", false, 0, ""},
    };
    for (const Case& c : cases) {
        OneCellRow row(c.bytes);
        if (c.reader == Integer) {
            // 42 is no expected value in the table, so finding it afterwards shows that a refused
            // cell left the output alone. "kept" does the same for text.
            int64_t value = 42;
            EXPECT_EQ(CellInteger(&row.row, 0, value), c.used) << c.what;
            EXPECT_EQ(value, c.used ? static_cast<int64_t>(c.value) : 42) << c.what;
        } else if (c.reader == Time) {
            double value = 42;
            EXPECT_EQ(CellTime(&row.row, 0, value), c.used) << c.what;
            EXPECT_EQ(value, c.used ? c.value : 42) << c.what;
        } else {
            std::string value = "kept";
            EXPECT_EQ(CellText(&row.row, 0, value), c.used) << c.what;
            EXPECT_EQ(value, c.used ? c.text : "kept") << c.what;
        }
    }
    // An index past the last cell and a null row both have to be refused before anything is read
    // through them.
    OneCellRow row(Bytes({5}));
    int64_t value = 0;
    EXPECT_FALSE(CellInteger(&row.row, 1, value));  // past the row's cells
    EXPECT_FALSE(CellInteger(nullptr, 0, value));
}

TEST(ChatCellTest, AsTextByDeclaredType) {
    DeclaredColumns columns;
    // The place in this list is the column number the cases use. The bytes of a cell do not tell
    // their type, so the declared type decides how they are printed.
    columns.Set({"INTEGER", "VARCHAR", "FLOAT", "TIMESTAMP", ""});
    struct Case {
        size_t column;
        std::string bytes;
        const char* printed;
    };
    // The same kind of bytes prints differently by column: 03 under FLOAT is "3.0", but 01 00
    // under TIMESTAMP is "256" without a fraction. The column without a type gives its bytes as
    // text.
    const Case cases[] = {
        {0, Bytes({0x00, 0x80}), "128"},  {0, Bytes({0xff, 0xfe}), "-2"},
        {1, std::string("abc"), "abc"},   {2, BigEndianDouble(513722734.25), "513722734.25"},
        {2, Bytes({3}), "3.0"},           {3, BigEndianDouble(0.5), "0.5"},
        {3, Bytes({0x01, 0x00}), "256"},  {4, std::string("blob"), "blob"},
    };
    for (const Case& c : cases) {
        OneCellRow one(c.bytes);
        DbFileRow row;
        // Null cells fill the places before the one asked for, so a reader that touched another
        // cell would crash here.
        for (size_t i = 0; i < c.column; ++i) row.cells.push_back(nullptr);
        row.cells.push_back(&one.cell);
        std::string out = "kept";
        EXPECT_TRUE(CellAsText(&row, c.column, columns, out)) << c.printed;
        EXPECT_EQ(out, c.printed);
    }
    // An empty cell gives no text at all, not "0", even in an INTEGER column.
    OneCellRow empty("");
    std::string out = "kept";
    EXPECT_FALSE(CellAsText(&empty.row, 0, columns, out));
    EXPECT_EQ(out, "kept");
}

TEST(ChatCellTest, DeclaredTypesReadFromTheFile) {
    TempDir dir;
    backupgen::AppDatabase db;
    db.schema = {"CREATE TABLE ZKIKMESSAGE (Z_PK INTEGER PRIMARY KEY, ZSTATE INTEGER, ZBODY VARCHAR, ZTIMESTAMP TIMESTAMP)"};
    std::string bytes;
    ASSERT_TRUE(backupgen::AppDatabaseBytes(db, bytes));
    testsupport::WriteText(dir.File("kik.sqlite"), bytes);
    // Opening a database can make SQLite leave files beside it, so the whole folder is compared
    // and not just the database.
    const auto before = testsupport::Snapshot(dir.path());
    DeclaredColumns columns;
    ASSERT_TRUE(columns.Read(Utf8ToWide(dir.File("kik.sqlite")), "ZKIKMESSAGE"));
    EXPECT_EQ(columns.size(), 4u);
    EXPECT_EQ(columns.TypeOf(2), "VARCHAR");
    // Columns count from 0, so 3 is ZTIMESTAMP. By SQLite's rules a declared type with none of the
    // known words in it, such as INT, CHAR or REAL, has numeric affinity.
    EXPECT_EQ(AffinityOf(columns.TypeOf(3)), Affinity::Numeric);
    EXPECT_EQ(testsupport::Snapshot(dir.path()), before);
    // A table the file does not have and a file that does not exist both come back as false.
    EXPECT_FALSE(columns.Read(Utf8ToWide(dir.File("kik.sqlite")), "ZNONE"));
    EXPECT_FALSE(columns.Read(Utf8ToWide(dir.File("missing.sqlite")), "ZKIKMESSAGE"));
}

// The lookup is told which member holds the key, so a bare struct with one 64-bit field is enough
// to test it.
struct KeyedThread {
    int64_t userKey;
};

TEST(ChatThreadTest, FindByKeyAndSlots) {
    // Keys that agree in their low 32 bits: high is 4294967301 and shares them with 5, while
    // lowMinus is 4294967295, the unsigned 32-bit form of -1.
    KeyedThread high{(int64_t{1} << 32) | 5}, five{5}, minusOne{-1}, lowMinus{0xffffffffLL};
    // Each decoy stands before the right answer, high before five and minusOne before lowMinus, so
    // a lookup that compared low halves only would stop too early. The null in front has to be
    // stepped over.
    std::vector<KeyedThread*> threads = {nullptr, &high, &minusOne, &five, &lowMinus};
    EXPECT_EQ(FindThreadByKey(threads, &KeyedThread::userKey, 5), &five);  // the high half set never matches
    // -1 is looked up as 4294967295, so the thread that holds a 64-bit -1 is passed over.
    EXPECT_EQ(FindThreadByKey(threads, &KeyedThread::userKey, -1), &lowMinus);
    EXPECT_EQ(FindThreadByKey(threads, &KeyedThread::userKey, 7), nullptr);
    // A key read whole from a recovered cell: one beyond 32 bits is no key, not its low half.
    EXPECT_EQ(FindThreadByKey(threads, &KeyedThread::userKey, int64_t{5}), &five);
    // No match, although the thread high holds exactly this value.
    EXPECT_EQ(FindThreadByKey(threads, &KeyedThread::userKey, (int64_t{1} << 32) | 5), nullptr);

    std::vector<ChatMessage*> messages = {new ChatMessage, new ChatMessage};
    EXPECT_EQ(ThreadMessageCount(messages), 2);
    EXPECT_EQ(ThreadMessageAt(messages, 1), messages[1]);
    // An index outside the list, on either side, gives null and not a read out of bounds.
    EXPECT_EQ(ThreadMessageAt(messages, -1), nullptr);
    EXPECT_EQ(ThreadMessageAt(messages, 2), nullptr);
    // A local variable, so an attempt to free the attachment along with its message would break
    // the test.
    int attachment = 7;
    messages[0]->attachment = &attachment;
    FreeThreadMessages(messages);  // the attachment is the manager's
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(attachment, 7);
}

TEST(ChatNamesTest, OneCounterPerAppForTheProcess) {
    // Two managers of an app take from the same counter; the apps keep theirs apart.
    const std::string kik1 = NextUnknownName(UnknownNames::Kik);
    const std::string kik2 = NextUnknownName(UnknownNames::Kik);
    const int first = std::stoi(kik1.substr(7));
    EXPECT_EQ(kik1.substr(0, 7), "Unknown");
    EXPECT_EQ(kik2, "Unknown" + std::to_string(first + 1));
    const std::string line = NextUnknownName(UnknownNames::Line);
    EXPECT_EQ(line.substr(0, 7), "Unknown");
    EXPECT_EQ(NextUnknownName(UnknownNames::Line), "Unknown" + std::to_string(std::stoi(line.substr(7)) + 1));
    // The comparison minds case: WhatsApp's names start with a small u, the other two apps' with a
    // capital.
    EXPECT_EQ(NextUnknownName(UnknownNames::WhatsApp).substr(0, 7), "unknown");
}

// ---- The search by path ending ----

struct EndingSearchTest : ::testing::TestWithParam<const char*> {
    // Members are set up in the order of their declaration, so work and root have to stay above
    // exe and backup, which use their paths.
    EndingSearchTest() : exe(work.path()) { std::filesystem::create_directories(backup); }
    // This body runs before the members are destroyed, so the host and the folders still exist
    // when the device is released.
    ~EndingSearchTest() override {
        if (device) device->Release(&host);
    }
    // The search goes by domain and path, so one byte of content will do.
    static backupgen::BackupFile File(const std::string& domain, const std::string& path) {
        backupgen::BackupFile file;
        file.domain = domain;
        file.relativePath = path;
        file.content = "x";
        return file;
    }
    // Writes the backup and fills in the host before the device is made from it. Call it once per
    // test: the fixture keeps a single device to release. The check is an EXPECT because an ASSERT
    // cannot be used in a function that returns a value.
    IDevice* Open(const std::vector<backupgen::BackupFile>& files) {
        EXPECT_TRUE(backupgen::WriteBackupForVersion(backup, GetParam(), files));
        host.backupPath = Utf8ToWide(backup);
        host.productVersion = GetParam();
        host.iosMajor = backupgen::MajorOfVersion(GetParam());
        device = CRavelboxFactory::GetInstance(&host, false);
        return device;
    }
    // Where a file should lie: for an id that starts with 7c, backup/7c/<id> from version 10 on
    // and backup/<id> before. With flat set, the sub-folder is left out for the newer version too.
    std::string Expected(const std::string& domain, const std::string& path, bool flat) const {
        const std::string id = MakeFileID(domain, path);
        const bool subfolders = backupgen::MajorOfVersion(GetParam()) >= 10;
        return backup + "/" + (subfolders && !flat ? id.substr(0, 2) + "/" : "") + id;
    }

    TempDir work, root;
    std::string backup = root.File("backup");
    testsupport::ScopedExeFolder exe;
    TestHost host;
    IDevice* device = nullptr;
};

TEST_P(EndingSearchTest, LastExactEndingWins) {
    // Two paths end in exactly "/kik.sqlite", and the one in com.later is expected. The others are
    // near misses: no slash before the name, a capital K, and "-wal" after the ending.
    Open({File("AppDomain-com.kik.chat", "Documents/kik.sqlite"), File("AppDomain-com.other", "kik.sqlite"),
          File("AppDomain-com.other", "Library/Kik.sqlite"), File("AppDomain-com.later", "Library/kik.sqlite"),
          File("AppDomain-com.other", "Library/kik.sqlite-wal")});
    FoundDatabase cache;
    const std::wstring found = FindDatabaseByEnding(device, nullptr, "/kik.sqlite", cache);
    EXPECT_EQ(Slashes(WideToUtf8(found)), Expected("AppDomain-com.later", "Library/kik.sqlite", false));
    EXPECT_EQ(cache.path, found);
    // The only log in the backup belongs to com.other, so it must not be paired with the store
    // found in com.later.
    EXPECT_EQ(cache.indexedLog, "");
    // The cache answers from now on, whatever the ending.
    EXPECT_EQ(FindDatabaseByEnding(device, nullptr, "/Line.sqlite", cache), found);

    // A registry without an index changes only the form of the path, which becomes flat even for
    // 10.3.1. It needs an unused cache, since the filled one would answer at once.
    ConfigureTool registry;
    FoundDatabase flatCache;
    EXPECT_EQ(Slashes(WideToUtf8(FindDatabaseByEnding(device, &registry, "/kik.sqlite", flatCache))),
              Expected("AppDomain-com.later", "Library/kik.sqlite", true));

    // A search that finds nothing leaves the cache empty, so the same object can serve again for
    // the null device below.
    FoundDatabase none;
    EXPECT_EQ(FindDatabaseByEnding(device, nullptr, "/Line.sqlite", none), L"");
    EXPECT_EQ(none.path, L"");
    EXPECT_EQ(FindDatabaseByEnding(nullptr, nullptr, "/kik.sqlite", none), L"");

    // A device over a folder of working copies has no index: the registry's index of the backup names
    // the file, and its copy lies flat in that folder.
    device->Release(&host);
    const std::string copies = root.File("work");
    std::filesystem::create_directories(copies);
    host.backupPath = Utf8ToWide(copies);
    device = CRavelboxFactory::GetInstance(&host, false);
    // Stays in scope as long as writeBack, which keeps only a pointer to it. The manifest path is
    // all it is given, and the file name depends on the version's layout.
    MbdbIndex index;
    index.manifestPath = backup + (backupgen::MajorOfVersion(GetParam()) >= 10 ? "/Manifest.db" : "/Manifest.mbdb");
    ConfigureTool writeBack;
    writeBack.index = &index;
    FoundDatabase copy;
    // Nothing has been copied into this folder, so the path comes from the index alone and does
    // not show that the file is there.
    EXPECT_EQ(Slashes(WideToUtf8(FindDatabaseByEnding(device, &writeBack, "/kik.sqlite", copy))),
              copies + "/" + MakeFileID("AppDomain-com.later", "Library/kik.sqlite"));
    FoundDatabase without;
    EXPECT_EQ(FindDatabaseByEnding(device, nullptr, "/kik.sqlite", without), L"");
}

// One version on each side of the change at 10: 10.3.1 has Manifest.db and sub-folders, 9.3.5 has
// Manifest.mbdb and flat files.
INSTANTIATE_TEST_SUITE_P(BothLayouts, EndingSearchTest, ::testing::Values("10.3.1", "9.3.5"));

}  // namespace
