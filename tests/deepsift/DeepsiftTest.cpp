// Deepsift on databases that SQLite writes here: deleted rows come back with their values from
// freeblocks, freed pages, overflow chains and the log; live rows never do; bad files are refused.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "DbFile.h"
#include "Record.h"
#include "deepsift/DbFileClass.h"
#include "ravelbox/CCallBack.h"
#include "support/TestSupport.h"

using testsupport::TempDir;

namespace {

class Db {
public:
    explicit Db(const std::string& path) {
        EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
        Exec("PRAGMA secure_delete=OFF");
    }
    ~Db() { sqlite3_close(db_); }
    void Exec(const std::string& sql) {
        char* err = nullptr;
        ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "") << " in " << sql;
    }
    sqlite3* get() { return db_; }

private:
    sqlite3* db_ = nullptr;
};

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// A parser with the given tables parsed; released by the holder.
struct Parsed {
    IDbFileClass* p = nullptr;
    Parsed(const std::string& path, const std::vector<std::string>& tables) {
        p = CDbFileClassFactory::GetInstance(Wide(path));
        if (!p) return;
        p->SetCallBack(nullptr);
        for (const std::string& t : tables) p->AddTable(t);
        p->Parse(0, 1);
    }
    ~Parsed() {
        if (p) p->Release();
    }
    std::vector<DbFileRow*>& Rows(const std::string& t) { return *p->GetTableRecords(t); }
};

long long Int(const DbFileCell* c) {
    if (!c || (c->length != 1 && c->length != 2 && c->length != 4 && c->length != 8)) return -999999;
    unsigned long long v = (c->data[0] & 0x80) ? ~0ULL : 0;
    for (int i = 0; i < c->length; ++i) v = (v << 8) | c->data[i];
    return static_cast<long long>(v);
}

std::string Text(const DbFileCell* c) { return c && c->length > 0 ? std::string(reinterpret_cast<char*>(c->data), c->length) : ""; }

std::string Hex(const DbFileCell* c) {
    static const char k[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; c && i < c->length; ++i) {
        out += k[c->data[i] >> 4];
        out += k[c->data[i] & 15];
    }
    return out;
}

std::set<std::string> Listing(const std::string& dir) {
    std::set<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

}  // namespace

TEST(DeepsiftCells, EveryStorageClassAsCallersDecodeIt) {
    TempDir dir;
    std::string path = dir.File("cells.db");
    {
        Db db(path);
        db.Exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v, tag TEXT)");
        db.Exec("INSERT INTO t VALUES (1, 5, 'a'), (2, 300, 'b'), (3, 70000, 'c'), (4, 2147483647, 'd'), "
                "(5, 1099511627776, 'e'), (6, 4611686018427387904, 'f'), (7, 0, 'g'), (8, 1, 'h'), (9, -1, 'i'), "
                "(10, -70000, 'j'), (11, 1.5, 'k'), (12, 'h\xc3\xa9llo', 'l'), (13, x'00ff', 'm'), (14, NULL, 'n'), "
                "(15, -140737488355328, 'o'), (16, 'keep', 'p')");
        db.Exec("DELETE FROM t WHERE id < 16");
    }
    struct Case { long long id; const char* hex; };
    const Case cases[] = {
        {1, "05"}, {2, "012c"}, {3, "00011170"}, {4, "7fffffff"}, {5, "0000010000000000"},
        {6, "4000000000000000"}, {7, "00"}, {8, "01"}, {9, "ff"}, {10, "fffeee90"},
        {11, "3ff8000000000000"}, {12, "68c3a96c6c6f"}, {13, "00ff"}, {14, ""}, {15, "ffff800000000000"},
    };
    Parsed parsed(path, {"t"});
    ASSERT_TRUE(parsed.p);
    std::vector<DbFileRow*>& rows = parsed.Rows("t");
    for (const Case& c : cases) {
        const std::string tag(1, static_cast<char>('a' + c.id - 1));
        const DbFileRow* found = nullptr;
        for (DbFileRow* r : rows)
            if (r && r->cells.size() == 3 && Text(r->cells[2]) == tag) found = r;
        ASSERT_TRUE(found) << "row " << c.id;
        EXPECT_EQ(Hex(found->cells[1]), c.hex) << "row " << c.id;
        // Text and blob bytes are followed by a NUL that the length leaves out; NULL has length 0.
        EXPECT_EQ(found->cells[1]->data[found->cells[1]->length], 0);
        // A freeblock overwrote the rowid: it is unknown (0) and the rowid column stays empty, not
        // guessed from the cells around it.
        EXPECT_EQ(found->rowid, 0) << "row " << c.id;
        EXPECT_EQ(found->cells[0]->length, 0) << "row " << c.id;
    }
    EXPECT_EQ(rows.size(), 15u);
}

struct Scenario {
    const char* name;
    int rows;
    int textLength;    // of each row's text
    const char* erase;  // WHERE clause of the delete
};

class DeepsiftScenario : public ::testing::TestWithParam<Scenario> {};

// Rows are (id, n, name, body): the body text is long enough for overflow pages when asked.
TEST_P(DeepsiftScenario, DeletedRowsReturnWithTheirValuesAndLiveRowsNever) {
    const Scenario& s = GetParam();
    TempDir dir;
    std::string path = dir.File("case.db");
    std::set<long long> erased;
    {
        Db db(path);
        db.Exec("CREATE TABLE items ('id' INT NOT NULL, 'n' INTEGER, 'name' TEXT, 'body' TEXT)");
        db.Exec("CREATE TABLE other (x INT, y TEXT)");
        db.Exec("BEGIN");
        for (int i = 1; i <= s.rows; ++i) {
            std::string body(static_cast<size_t>(s.textLength), static_cast<char>('a' + i % 26));
            db.Exec("INSERT INTO items VALUES (" + std::to_string(i) + ", " + std::to_string(i * 1000003LL) + ", 'name" +
                    std::to_string(i) + "', '" + body + "')");
            db.Exec("INSERT INTO other VALUES (" + std::to_string(i) + ", '" + std::string(600, 'o') + "')");
        }
        db.Exec("COMMIT");
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db.get(), (std::string("SELECT id FROM items WHERE ") + s.erase).c_str(), -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW) erased.insert(sqlite3_column_int64(st, 0));
        sqlite3_finalize(st);
        // Pages freed first start the freelist, so the rows' overflow pages join it intact.
        db.Exec("DELETE FROM other");
        db.Exec(std::string("DELETE FROM items WHERE ") + s.erase);
    }
    ASSERT_FALSE(erased.empty());
    Parsed parsed(path, {"items"});
    ASSERT_TRUE(parsed.p);
    size_t complete = 0;
    std::set<long long> seen;
    for (DbFileRow* r : parsed.Rows("items")) {
        ASSERT_TRUE(r);
        ASSERT_GE(r->cells.size(), 3u);
        ASSERT_EQ(Text(r->cells[2]).compare(0, 4, "name"), 0);
        long long id = std::stoll(Text(r->cells[2]).substr(4));
        // The id column is NOT NULL: a reading that leaves it empty is not returned.
        EXPECT_EQ(Int(r->cells[0]), id) << s.name;
        // Whatever is returned is a deleted row with its own values, never a live one.
        EXPECT_TRUE(erased.count(id)) << s.name << ": returned row " << id;
        EXPECT_FALSE(seen.count(id)) << s.name << ": row " << id << " twice";
        seen.insert(id);
        if (r->cells.size() != 4) continue;
        EXPECT_EQ(Int(r->cells[1]), id * 1000003LL) << s.name;
        EXPECT_EQ(Text(r->cells[2]), "name" + std::to_string(id)) << s.name;
        EXPECT_EQ(Text(r->cells[3]), std::string(static_cast<size_t>(s.textLength), static_cast<char>('a' + id % 26))) << s.name;
        ++complete;
    }
    // Row 1 may be lost: where its serial types were overwritten, nothing tells its id (the constant 1,
    // stored in no bytes) from 0, and NULL breaks NOT NULL.
    size_t expected = erased.size() - erased.count(1);
    EXPECT_GE(complete * 10, expected * 9) << s.name << ": " << complete << " of " << expected;
}

INSTANTIATE_TEST_SUITE_P(Cases, DeepsiftScenario,
                         ::testing::Values(Scenario{"freeblocks", 30, 10, "id IN (1, 2, 3, 9, 17, 30)"},
                                           Scenario{"freedPages", 2000, 20, "id BETWEEN 200 AND 1400"},
                                           Scenario{"scattered", 3000, 8, "id % 7 = 3"},
                                           Scenario{"overflow", 12, 9000, "id IN (2, 5, 6)"},
                                           Scenario{"everything", 400, 30, "1"}),
                         [](const ::testing::TestParamInfo<Scenario>& i) { return std::string(i.param.name); });

TEST(DeepsiftRecovery, RowidColumnRowidReuseAndUpdatesInPlace) {
    TempDir dir;
    std::string path = dir.File("ids.db");
    {
        Db db(path);
        db.Exec("CREATE TABLE message (ROWID INTEGER PRIMARY KEY, text TEXT, handle_id INTEGER)");
        for (int i = 1; i <= 40; ++i)
            db.Exec("INSERT INTO message (text, handle_id) VALUES ('message number " + std::to_string(i) + "', " +
                    std::to_string(i % 3) + ")");
        db.Exec("DELETE FROM message WHERE ROWID IN (7, 8, 40)");
        // Rowid 40 comes back for a new row: the deleted one still counts, the new one is live.
        db.Exec("INSERT INTO message (text, handle_id) VALUES ('a newer message', 9)");
        db.Exec("VACUUM");  // nothing deleted before this survives
        db.Exec("DELETE FROM message WHERE ROWID IN (3, 4, 21)");
        // Too long for the freed space, so it goes elsewhere and the old row 21 stays readable.
        db.Exec("INSERT INTO message (ROWID, text, handle_id) VALUES (21, '" + std::string(200, 'r') + "', 1)");
    }
    Parsed parsed(path, {"message"});
    ASSERT_TRUE(parsed.p);
    std::set<std::string> texts;
    for (DbFileRow* r : parsed.Rows("message")) {
        ASSERT_TRUE(r && r->cells.size() == 3);
        texts.insert(Text(r->cells[1]));
        // The rowid column is the rowid when that survived, and NULL when it did not.
        if (r->rowid) {
            EXPECT_EQ(Int(r->cells[0]), r->rowid);
        } else {
            EXPECT_EQ(r->cells[0]->length, 0);
        }
    }
    EXPECT_EQ(texts, (std::set<std::string>{"message number 3", "message number 4", "message number 21"}));
}

TEST(DeepsiftRecovery, RowsDeletedInTheLogAndNothingWrittenBeside) {
    TempDir dir;
    std::string path = dir.File("wal.db");
    Db db(path);
    db.Exec("PRAGMA journal_mode=WAL");
    db.Exec("PRAGMA wal_autocheckpoint=0");
    db.Exec("CREATE TABLE chat (ROWID INTEGER PRIMARY KEY, guid TEXT, chat_identifier TEXT)");
    for (int i = 1; i <= 50; ++i)
        db.Exec("INSERT INTO chat (guid, chat_identifier) VALUES ('iMessage;-;+1555" + std::to_string(i) + "', '+1555" +
                std::to_string(i) + "')");
    db.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
    db.Exec("DELETE FROM chat WHERE ROWID IN (10, 11, 12)");
    db.Exec("UPDATE chat SET guid = 'changed' WHERE ROWID = 20");
    std::set<std::string> before = Listing(dir.path());
    ASSERT_TRUE(before.count("wal.db-wal"));
    {
        Parsed parsed(path, {"chat"});
        ASSERT_TRUE(parsed.p);
        std::set<std::string> ids;
        for (DbFileRow* r : parsed.Rows("chat"))
            if (r && r->cells.size() == 3) ids.insert(Text(r->cells[2]));
        // The old version of the changed row is no longer live either.
        EXPECT_EQ(ids, (std::set<std::string>{"+155510", "+155511", "+155512", "+155520"}));
    }
    EXPECT_EQ(Listing(dir.path()), before);
}

TEST(DeepsiftRecovery, Utf16TextComesBackAsUtf8) {
    TempDir dir;
    std::string path = dir.File("u16.db");
    {
        Db db(path);
        db.Exec("PRAGMA encoding='UTF-16le'");
        db.Exec("CREATE TABLE ABPerson (ROWID INTEGER PRIMARY KEY, First TEXT, Last TEXT)");
        db.Exec("INSERT INTO ABPerson (First, Last) VALUES ('J\xc3\xbcrgen', 'M\xc3\xbcller'), ('Ann', 'Lee'), ('Bo', 'Ek')");
        db.Exec("DELETE FROM ABPerson WHERE ROWID = 1");
    }
    Parsed parsed(path, {"ABPerson"});
    ASSERT_TRUE(parsed.p);
    ASSERT_EQ(parsed.Rows("ABPerson").size(), 1u);
    EXPECT_EQ(Text(parsed.Rows("ABPerson")[0]->cells[1]), "J\xc3\xbcrgen");
    EXPECT_EQ(Text(parsed.Rows("ABPerson")[0]->cells[2]), "M\xc3\xbcller");
}

TEST(DeepsiftFile, RefusesWhatIsNotADatabaseAndSurvivesTruncation) {
    TempDir dir;
    testsupport::WriteText(dir.File("text.db"), "this is not a database, only some text that is long enough to matter");
    testsupport::WriteText(dir.File("empty.db"), "");
    for (const char* name : {"missing.db", "text.db", "empty.db", ""})
        EXPECT_EQ(CDbFileClassFactory::GetInstance(Wide(dir.File(name))), nullptr) << name;
    EXPECT_EQ(CDbFileClassFactory::GetInstance(L""), nullptr);

    std::string path = dir.File("full.db");
    {
        Db db(path);
        db.Exec("CREATE TABLE t (a INT, b TEXT)");
        db.Exec("BEGIN");
        for (int i = 0; i < 500; ++i) db.Exec("INSERT INTO t VALUES (" + std::to_string(i) + ", 'row text " + std::to_string(i) + "')");
        db.Exec("COMMIT");
        db.Exec("DELETE FROM t WHERE a % 2 = 0");
    }
    std::string bytes = testsupport::ReadText(path);
    for (size_t cut : {size_t(100), size_t(4096), bytes.size() / 2, bytes.size() - 1}) {
        std::string part = dir.File("cut" + std::to_string(cut) + ".db");
        testsupport::WriteText(part, bytes.substr(0, cut));
        Parsed parsed(part, {"t"});
        ASSERT_TRUE(parsed.p) << cut;
        // Only deleted (even) rows, whatever part of the file is left.
        for (DbFileRow* r : parsed.Rows("t")) {
            ASSERT_TRUE(r && r->cells.size() == 2);
            std::string text = Text(r->cells[1]);
            ASSERT_EQ(text.compare(0, 9, "row text "), 0) << cut;
            EXPECT_EQ(std::stoi(text.substr(9)) % 2, 0) << cut;
        }
    }
}

TEST(DeepsiftFile, TablesAndColumnsByName) {
    TempDir dir;
    std::string path = dir.File("names.db");
    {
        Db db(path);
        db.Exec("CREATE TABLE ABMultiValue (UID INTEGER PRIMARY KEY, record_id INTEGER, property INTEGER, 'c16Phone' TEXT)");
    }
    IDbFileClass* p = CDbFileClassFactory::GetInstance(Wide(path));
    ASSERT_TRUE(p);
    struct Case { const char* table; const char* column; int index; };
    for (const Case& c : {Case{"ABMultiValue", "UID", 0}, Case{"ABMultiValue", "'c16Phone'", 3}, Case{"abmultivalue", "C16PHONE", 3},
                          Case{"ABMultiValue", "\"property\"", 2}, Case{"ABMultiValue", "label", -1}, Case{"missing", "UID", -1}})
        EXPECT_EQ(p->GetColumnIndex(c.table, c.column), c.index) << c.table << "." << c.column;
    p->AddTable("ABMultiValue");
    p->AddTable("NoSuchTable");
    p->Parse(1, 1);
    for (const char* t : {"ABMultiValue", "NoSuchTable", "NeverAdded"}) {
        ASSERT_NE(p->GetTableRecords(t), nullptr) << t;
        EXPECT_TRUE(p->GetTableRecords(t)->empty()) << t;
    }
    p->Release();
}

TEST(DeepsiftDump, OneJsonObjectPerRow) {
    using deepsift::Value;
    using deepsift::ValueType;
    auto make = [](ValueType type, int64_t i, double r, const std::string& b) {
        Value v;
        v.type = type;
        v.integer = i;
        v.real = r;
        v.bytes = b;
        return v;
    };
    std::vector<Value> values = {make(ValueType::Integer, 20001, 0, ""), make(ValueType::Text, 0, 0, "text"),
                                 make(ValueType::Null, 0, 0, ""), make(ValueType::Real, 0, 1.5, ""),
                                 make(ValueType::Blob, 0, 0, std::string("\x00\xff", 2)),
                                 make(ValueType::Text, 0, 0, "a \"q\" \\ \n\x01")};
    EXPECT_EQ(deepsift::RowJson("users", 7, values),
              "{\"table\": \"users\", \"rowid\": 7, \"cells\": [20001, \"text\", null, 1.5, \"x'00ff'\", "
              "\"a \\\"q\\\" \\\\ \\n\\u0001\"]}");
}

// Tables widened with ALTER TABLE ADD COLUMN keep their older rows with fewer values; SQL reads the
// missing ones as the column's default. Deleted rows of both ages come back with every column.
TEST(DeepsiftRecovery, RowsStoredBeforeColumnsWereAdded) {
    struct Case {
        const char* name;
        int rows;       // per age
        int textLength;
        const char* erase;
        int percent;    // of the deleted rows of each age that must come back
        bool rowidColumn;  // an INTEGER PRIMARY KEY first, as iOS tables have; else the first value's serial type may be lost
    };
    // Freed pages: the page where the deleted range starts is rebalanced and its old cells overwritten.
    const Case cases[] = {
        {"freeblocks", 12, 12, "n IN (2, 5, 11, 14, 20, 23)", 100, true},
        {"freedPages", 1000, 20, "n BETWEEN 150 AND 1400", 80, true},
        {"everyThird", 300, 16, "n % 3 = 1", 100, true},
        {"freeblocksNoRowidColumn", 12, 12, "n IN (2, 5, 11, 14, 20, 23)", 100, false},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::string path = dir.File("grown.db");
        std::set<long long> erased, live;
        {
            Db db(path);
            db.Exec(std::string("CREATE TABLE message (") + (c.rowidColumn ? "ROWID INTEGER PRIMARY KEY, " : "") +
                    "n INTEGER, text TEXT, handle_id INTEGER)");
            auto insert = [&](int from, const std::string& extra) {
                db.Exec("BEGIN");
                for (int i = from; i < from + c.rows; ++i)
                    db.Exec("INSERT INTO message (n, text, handle_id" + std::string(extra.empty() ? "" : ", is_read, guid") +
                            ") VALUES (" + std::to_string(i) + ", '" + std::string(static_cast<size_t>(c.textLength), char('a' + i % 26)) +
                            "', " + std::to_string(i % 5) + (extra.empty() ? "" : ", " + std::to_string(i % 2) + ", 'g" + std::to_string(i) + "'") + ")");
                db.Exec("COMMIT");
            };
            insert(1, "");
            db.Exec("ALTER TABLE message ADD COLUMN is_read INTEGER DEFAULT 0");
            db.Exec("ALTER TABLE message ADD COLUMN guid TEXT");
            insert(c.rows + 1, "new");
            sqlite3_stmt* st = nullptr;
            sqlite3_prepare_v2(db.get(), (std::string("SELECT n FROM message WHERE ") + c.erase).c_str(), -1, &st, nullptr);
            while (sqlite3_step(st) == SQLITE_ROW) erased.insert(sqlite3_column_int64(st, 0));
            sqlite3_finalize(st);
            db.Exec(std::string("DELETE FROM message WHERE ") + c.erase);
        }
        Parsed parsed(path, {"message"});
        ASSERT_TRUE(parsed.p);
        std::set<long long> oldSeen, newSeen;
        const size_t k = c.rowidColumn ? 1 : 0;  // where n is
        for (DbFileRow* r : parsed.Rows("message")) {
            ASSERT_TRUE(r);
            ASSERT_EQ(r->cells.size(), 5u + k) << c.name;
            long long n = Int(r->cells[k]);
            ASSERT_TRUE(erased.count(n)) << c.name << ": returned row " << n << " is not deleted";
            EXPECT_EQ(Text(r->cells[k + 1]), std::string(static_cast<size_t>(c.textLength), char('a' + n % 26))) << c.name << " " << n;
            EXPECT_EQ(Int(r->cells[k + 2]), n % 5) << c.name << " " << n;
            if (n <= c.rows) {
                // The default of the first added column, NULL for the one without a default.
                EXPECT_EQ(Hex(r->cells[k + 3]), "00") << c.name << " " << n;
                EXPECT_EQ(r->cells[k + 4]->length, 0) << c.name << " " << n;
                EXPECT_TRUE(oldSeen.insert(n).second) << c.name << ": row " << n << " twice";
            } else {
                EXPECT_EQ(Int(r->cells[k + 3]), n % 2) << c.name << " " << n;
                EXPECT_EQ(Text(r->cells[k + 4]), "g" + std::to_string(n)) << c.name << " " << n;
                EXPECT_TRUE(newSeen.insert(n).second) << c.name << ": row " << n << " twice";
            }
        }
        size_t oldErased = 0;
        for (long long n : erased) oldErased += n <= c.rows;
        EXPECT_GE(oldSeen.size() * 100, oldErased * c.percent) << c.name << ": old rows " << oldSeen.size() << " of " << oldErased;
        EXPECT_GE(newSeen.size() * 100, (erased.size() - oldErased) * c.percent)
            << c.name << ": new rows " << newSeen.size() << " of " << erased.size() - oldErased;
    }
}

// What an old record reads as for a column added later: the literal of its DEFAULT, as its affinity
// turns it, and NULL for anything that is not a literal.
TEST(DeepsiftCells, DefaultsOfAddedColumns) {
    using deepsift::Affinity;
    using deepsift::ValueType;
    struct Case { const char* sql; Affinity affinity; ValueType type; long long integer; double real; const char* bytes; };
    const Case cases[] = {
        {"0", Affinity::Integer, ValueType::Integer, 0, 0, ""},
        {"-7", Affinity::Integer, ValueType::Integer, -7, 0, ""},
        {"0x10", Affinity::Integer, ValueType::Integer, 16, 0, ""},
        {"(1)", Affinity::Integer, ValueType::Integer, 1, 0, ""},
        {"TRUE", Affinity::Numeric, ValueType::Integer, 1, 0, ""},
        {"1.5", Affinity::Real, ValueType::Real, 0, 1.5, ""},
        {"'12'", Affinity::Integer, ValueType::Integer, 12, 0, ""},
        {"'x''y'", Affinity::Text, ValueType::Text, 0, 0, "x'y"},
        {"'12'", Affinity::Blob, ValueType::Text, 0, 0, "12"},
        {"3", Affinity::Text, ValueType::Text, 0, 0, "3"},
        {"2.0", Affinity::Text, ValueType::Text, 0, 0, "2.0"},
        {"X'00ff'", Affinity::Blob, ValueType::Blob, 0, 0, "\x00\xff"},
        {"NULL", Affinity::Integer, ValueType::Null, 0, 0, ""},
        {"CURRENT_TIMESTAMP", Affinity::Text, ValueType::Null, 0, 0, ""},
        {"1 + 1", Affinity::Integer, ValueType::Null, 0, 0, ""},
        {"'open", Affinity::Text, ValueType::Null, 0, 0, ""},
        {"X'0'", Affinity::Blob, ValueType::Null, 0, 0, ""},
    };
    for (const Case& c : cases) {
        deepsift::Value v = deepsift::DefaultValue(c.sql, c.affinity);
        EXPECT_EQ(v.type, c.type) << c.sql;
        EXPECT_EQ(v.integer, c.integer) << c.sql;
        EXPECT_EQ(v.real, c.real) << c.sql;
        EXPECT_EQ(v.bytes, std::string(c.bytes, c.type == ValueType::Blob ? 2 : std::strlen(c.bytes))) << c.sql;
    }
}

// Long texts spill onto overflow pages, which a delete hands to the freelist. Leaf pages of the list
// keep their bytes and chain pointers; the first page freed into an empty list becomes its trunk and
// loses its head, so that row comes back with its text cut where the intact bytes end.
TEST(DeepsiftRecovery, DeletedRowsWithOverflowPagesOnTheFreelist) {
    struct Case {
        const char* name;
        int rows;
        int textLength;
        const char* erase;
        bool log;  // deleted in the write-ahead log, whose older frames still hold the whole chain
        int reuse;  // length of a text inserted after the delete, whose chain takes the freed pages
        const char* reuseTable;  // where it goes (a table not parsed has live chains too)
    };
    const Case cases[] = {
        {"oneRow", 4, 6000, "n = 2", false, 0, ""},
        {"several", 8, 6000, "n IN (2, 3, 5, 8)", false, 0, ""},
        {"twoPages", 6, 9000, "n IN (1, 4)", false, 0, ""},
        {"threePages", 6, 12500, "n IN (3, 4, 6)", false, 0, ""},
        {"inTheLog", 6, 9000, "n IN (2, 3)", true, 0, ""},
        {"chainReused", 3, 9000, "n = 2", false, 20000, "message"},
        {"chainReusedElsewhere", 3, 9000, "n = 2", false, 20000, "note"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::string path = dir.File("long.db");
        auto body = [&](long long n) {
            std::string s;
            for (int i = 0; static_cast<int>(s.size()) < c.textLength; ++i) s += "message " + std::to_string(n) + " part " + std::to_string(i) + ". ";
            return s.substr(0, static_cast<size_t>(c.textLength));
        };
        std::set<long long> erased;
        std::unique_ptr<Db> open(new Db(path));
        {
            Db& db = *open;
            db.Exec("PRAGMA page_size=4096");
            if (c.log) db.Exec("PRAGMA journal_mode=WAL");
            if (c.log) db.Exec("PRAGMA wal_autocheckpoint=0");
            db.Exec("CREATE TABLE message (ROWID INTEGER PRIMARY KEY, n INTEGER, service TEXT, text TEXT)");
            db.Exec("CREATE TABLE note (n INTEGER, service TEXT, text TEXT)");
            for (int i = 1; i <= c.rows; ++i)
                db.Exec("INSERT INTO message (n, service, text) VALUES (" + std::to_string(i) + ", 'SMS', '" + body(i) + "')");
            sqlite3_stmt* st = nullptr;
            sqlite3_prepare_v2(db.get(), (std::string("SELECT n FROM message WHERE ") + c.erase).c_str(), -1, &st, nullptr);
            while (sqlite3_step(st) == SQLITE_ROW) erased.insert(sqlite3_column_int64(st, 0));
            sqlite3_finalize(st);
            db.Exec(std::string("DELETE FROM message WHERE ") + c.erase);
            if (c.reuse)
                db.Exec(std::string("INSERT INTO ") + c.reuseTable + " (n, service, text) VALUES (100, 'SMS', '" +
                        std::string(static_cast<size_t>(c.reuse), 'z') + "')");
        }
        if (!c.log) open.reset();
        Parsed parsed(path, {"message"});
        ASSERT_TRUE(parsed.p);
        std::set<long long> seen;
        int cut = 0;
        for (DbFileRow* r : parsed.Rows("message")) {
            ASSERT_TRUE(r && r->cells.size() == 4) << c.name;
            long long n = Int(r->cells[1]);
            ASSERT_TRUE(erased.count(n)) << c.name << ": returned row " << n << " is not deleted";
            EXPECT_TRUE(seen.insert(n).second) << c.name << ": row " << n << " twice";
            EXPECT_EQ(Text(r->cells[2]), "SMS") << c.name;
            std::string text = Text(r->cells[3]), full = body(n);
            if (text != full) {
                ++cut;
                // What is left is the text's own beginning, at least the part that stayed in the cell.
                EXPECT_GT(text.size(), 400u) << c.name << " " << n;
                EXPECT_EQ(full.compare(0, text.size(), text), 0) << c.name << " " << n;
            }
        }
        // A chain whose pages now hold a live row's text is lost, never read as this row's.
        if (!c.reuse) {
            EXPECT_EQ(seen, erased) << c.name;
        }
        EXPECT_LE(cut, c.log ? 0 : 1) << c.name;
    }
}

#if defined(__SANITIZE_ADDRESS__)
const double kSlowdown = 20;  // what the address sanitizer costs this code
#else
const double kSlowdown = 1;
#endif

// Freed pages filled with bytes that look like freeblock headers everywhere (and a wide untyped table
// that fits almost anything) must not make the parse slow: the work per page is bounded.
double ThreadMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

TEST(DeepsiftFile, CraftedFreePagesCostBoundedWorkPerPage) {
    TempDir dir;
    std::string path = dir.File("crafted.db");
    const int kPages = 120;
    {
        Db db(path);
        db.Exec("PRAGMA page_size=4096");
        db.Exec("CREATE TABLE t (a INTEGER, b TEXT)");
        std::string wide = "CREATE TABLE wide (c0";
        for (int i = 1; i < 60; ++i) wide += ", c" + std::to_string(i);
        db.Exec(wide + ")");
        db.Exec("CREATE TABLE filler (x BLOB)");
        db.Exec("BEGIN");
        for (int i = 0; i < kPages; ++i) db.Exec("INSERT INTO filler VALUES (zeroblob(3500))");
        db.Exec("COMMIT");
        db.Exec("DELETE FROM filler");
    }
    std::string bytes = testsupport::ReadText(path);
    ASSERT_EQ(bytes.size() % 4096, 0u);
    auto u32 = [&](size_t off) {
        return (uint32_t(uint8_t(bytes[off])) << 24) | (uint32_t(uint8_t(bytes[off + 1])) << 16) |
               (uint32_t(uint8_t(bytes[off + 2])) << 8) | uint32_t(uint8_t(bytes[off + 3]));
    };
    // The freelist's leaf pages, listed by its trunks.
    std::vector<uint32_t> leaves;
    for (uint32_t trunk = u32(32); trunk; trunk = u32((trunk - 1) * 4096ul)) {
        size_t base = (trunk - 1) * 4096ul;
        for (uint32_t i = 0; i < u32(base + 4); ++i) leaves.push_back(u32(base + 8 + 4 * i));
    }
    ASSERT_GE(leaves.size(), size_t(kPages / 2));
    const std::string patterns[] = {std::string("\x00\x00\x00\x08", 4), std::string("\x00\x00\x00\x10\x03\x01\x01\x01", 8)};
    for (const std::string& pattern : patterns) {
        std::string crafted = bytes;
        for (uint32_t pg : leaves)
            for (size_t i = 0; i < 4096; ++i) crafted[(pg - 1) * 4096ul + i] = pattern[i % pattern.size()];
        std::string file = dir.File("crafted-" + std::to_string(pattern.size()) + ".db");
        testsupport::WriteText(file, crafted);
        // The parse's own processor time: a machine busy with other work does not count against it.
        const double start = ThreadMilliseconds();
        Parsed parsed(file, {"t", "wide"});
        const double ms = ThreadMilliseconds() - start;
        ASSERT_TRUE(parsed.p);
        // Unbounded, this took 240 to 1300 ms a page in an optimised build; bounded, 1 to 3 ms.
        EXPECT_LT(ms / static_cast<double>(leaves.size()), 30.0 * kSlowdown) << "pattern of " << pattern.size() << " bytes";
    }
}

// What is read when a freeblock overwrote a record's head (its length, rowid, header length and the
// first serial type): the declared columns decide, and nothing is guessed past them.
TEST(DeepsiftRecovery, LostFirstSerialTypeFollowsTheDeclaration) {
    TempDir dir;
    std::string path = dir.File("lost.db");
    {
        Db db(path);
        db.Exec("CREATE TABLE price (amount REAL, item TEXT)");
        db.Exec("INSERT INTO price VALUES (11.11, 'tea'), (2.5, 'keep'), (-0.125, 'milk'), (7.0, 'bread'), (3.75, 'keep2')");
        db.Exec("CREATE TABLE person (id INT NOT NULL, name TEXT)");
        db.Exec("INSERT INTO person VALUES (0, 'zero'), (5, 'keep'), (1, 'one'), (300, 'many'), (9, 'keep2')");
        db.Exec("CREATE TABLE message (ROWID INTEGER PRIMARY KEY, text TEXT)");
        for (int i = 1; i <= 6; ++i) db.Exec("INSERT INTO message VALUES (" + std::to_string(i) + ", 'message " + std::to_string(i) + "')");
        db.Exec("INSERT INTO message VALUES (32000000, 'the odd one')");
        db.Exec("INSERT INTO message VALUES (8, 'message 8')");
        db.Exec("DELETE FROM price WHERE item NOT LIKE 'keep%'");
        db.Exec("DELETE FROM person WHERE name NOT LIKE 'keep%'");
        db.Exec("DELETE FROM message WHERE ROWID = 32000000");
    }
    Parsed parsed(path, {"price", "person", "message"});
    ASSERT_TRUE(parsed.p);
    // A REAL column's eight bytes are its float, not an integer (the cell bytes are the same; the
    // value's type is what the dump prints).
    std::unique_ptr<deepsift::CDbFile> typed(deepsift::CDbFile::OpenPath(path));
    ASSERT_TRUE(typed);
    typed->AddTable("price");
    typed->Parse(0, 1);
    std::map<std::string, std::string> prices;
    for (const deepsift::Recovered& r : *typed->TypedRecords("price")) {
        ASSERT_EQ(r.cells.size(), 2u);
        prices[r.cells.value(1).bytes] = deepsift::RowJson("price", r.rowid, r.cells);
    }
    EXPECT_EQ(prices["tea"], "{\"table\": \"price\", \"rowid\": 0, \"cells\": [11.109999999999999, \"tea\"]}");
    EXPECT_EQ(prices["milk"], "{\"table\": \"price\", \"rowid\": 0, \"cells\": [-0.125, \"milk\"]}");
    // A whole REAL is stored as an integer.
    EXPECT_EQ(prices["bread"], "{\"table\": \"price\", \"rowid\": 0, \"cells\": [7, \"bread\"]}");
    EXPECT_EQ(prices.size(), 3u);
    // Nothing tells the constants 0 and 1 from NULL, and NOT NULL rules NULL out: those rows are not
    // returned with an empty id; the others are.
    std::map<std::string, long long> ids;
    for (DbFileRow* r : parsed.Rows("person")) {
        ASSERT_TRUE(r && r->cells.size() == 2);
        EXPECT_GT(r->cells[0]->length, 0) << Text(r->cells[1]);
        ids[Text(r->cells[1])] = Int(r->cells[0]);
    }
    EXPECT_EQ(ids.count("keep") + ids.count("keep2"), 0u);
    EXPECT_EQ(ids["many"], 300);
    // The row stored between rowids 6 and 8 was 32000000, not 7: a lost rowid is 0, its column empty.
    ASSERT_EQ(parsed.Rows("message").size(), 1u);
    const DbFileRow* odd = parsed.Rows("message")[0];
    EXPECT_EQ(Text(odd->cells[1]), "the odd one");
    EXPECT_TRUE(odd->rowid == 0 || odd->rowid == 32000000) << odd->rowid;
    EXPECT_TRUE(odd->cells[0]->length == 0 || Int(odd->cells[0]) == 32000000) << Int(odd->cells[0]);
}

// Freed pages whose table is no longer known go to one table: the one their records fit best, and
// the same one whichever tables are asked for.
TEST(DeepsiftRecovery, FreedPagesGoToOneTableWhicheverAreAsked) {
    TempDir dir;
    std::string path = dir.File("shared.db");
    {
        Db db(path);
        // A three-column table declared first also reads two-value records (stored before a column was added).
        db.Exec("CREATE TABLE wider (x INTEGER, y TEXT, z TEXT)");
        db.Exec("CREATE TABLE notes (x INTEGER, y TEXT)");
        db.Exec("CREATE TABLE other (p TEXT, q BLOB)");
        db.Exec("BEGIN");
        for (int i = 1; i <= 600; ++i) db.Exec("INSERT INTO notes VALUES (" + std::to_string(i) + ", 'note text " + std::to_string(i) + "')");
        db.Exec("INSERT INTO wider VALUES (1, 'live', 'row')");
        db.Exec("COMMIT");
        db.Exec("DELETE FROM notes WHERE x > 20");
    }
    auto rows = [&](const std::vector<std::string>& tables, const std::string& table) {
        Parsed parsed(path, tables);
        std::multiset<std::string> out;
        for (DbFileRow* r : parsed.Rows(table)) {
            std::string line = std::to_string(r->cells.size());
            for (DbFileCell* c : r->cells) line += ":" + Hex(c);
            out.insert(line);
        }
        return out;
    };
    std::multiset<std::string> alone = rows({"notes"}, "notes");
    EXPECT_GE(alone.size(), 500u);
    EXPECT_EQ(rows({"notes", "wider", "other"}, "notes"), alone);
    EXPECT_EQ(rows({"other", "wider", "notes"}, "notes"), alone);
    EXPECT_TRUE(rows({"wider"}, "wider").empty());
    EXPECT_TRUE(rows({"wider", "notes", "other"}, "wider").empty());
    EXPECT_TRUE(rows({"other"}, "other").empty());
}

namespace {

struct PollCounter : CCallBack {
    int answer = 0;
    int polls = 0;
    bool ordered = true;
    int64_t last = -1;
    int OnStateChange(int code, int64_t current, int64_t total, int) override {
        if (code != 30 || current < last || current > total) ordered = false;
        last = current;
        ++polls;
        return answer;
    }
};

}  // namespace

// Parse asks the callback now and then whether to go on (code 30); -1 stops it with no rows.
TEST(DeepsiftFile, ParsePollsTheCallbackAndStopsWhenAsked) {
    TempDir dir;
    std::string path = dir.File("poll.db");
    {
        Db db(path);
        db.Exec("PRAGMA page_size=1024");
        db.Exec("CREATE TABLE t (a INTEGER, b TEXT)");
        db.Exec("BEGIN");
        for (int i = 0; i < 20000; ++i) db.Exec("INSERT INTO t VALUES (" + std::to_string(i) + ", 'some row text " + std::to_string(i) + "')");
        db.Exec("COMMIT");
        db.Exec("DELETE FROM t WHERE a % 3 = 0");
    }
    for (int answer : {0, -1}) {
        PollCounter counter;
        counter.answer = answer;
        IDbFileClass* p = CDbFileClassFactory::GetInstance(Wide(path));
        ASSERT_TRUE(p);
        p->SetCallBack(&counter);
        p->AddTable("t");
        p->Parse(0, 1);
        EXPECT_TRUE(counter.ordered);
        if (answer == 0) {
            EXPECT_GT(counter.polls, 1);
            EXPECT_GT(p->GetTableRecords("t")->size(), 6000u);
        } else {
            EXPECT_EQ(counter.polls, 1);
            EXPECT_TRUE(p->GetTableRecords("t")->empty());
        }
        p->Release();
    }
}

// A page keeps the tail of its cell pointer array when it holds fewer cells than it once did (and a
// root that was a leaf keeps the leaf's whole array): those offsets read as records of a narrow
// integer table, and they are not returned. With nothing deleted, nothing comes back.
TEST(DeepsiftRecovery, StaleCellPointersAreNotRows) {
    TempDir dir;
    std::string path = dir.File("join.db");
    {
        Db db(path);
        db.Exec("CREATE TABLE chat_handle_join (chat_id INTEGER, handle_id INTEGER, UNIQUE(chat_id, handle_id))");
        db.Exec("CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER, PRIMARY KEY (chat_id, message_id))");
        db.Exec("BEGIN");
        for (int i = 1; i <= 3000; ++i) {
            db.Exec("INSERT INTO chat_handle_join VALUES (" + std::to_string(i) + ", " + std::to_string(i * 7) + ")");
            db.Exec("INSERT INTO chat_message_join VALUES (" + std::to_string(1 + i % 50) + ", " + std::to_string(i) + ")");
        }
        db.Exec("COMMIT");
    }
    Parsed parsed(path, {"chat_handle_join", "chat_message_join"});
    ASSERT_TRUE(parsed.p);
    EXPECT_TRUE(parsed.Rows("chat_handle_join").empty()) << parsed.Rows("chat_handle_join").size();
    EXPECT_TRUE(parsed.Rows("chat_message_join").empty()) << parsed.Rows("chat_message_join").size();
}

// Copies of live rows in freed space are not deleted rows, whatever they hold: numbers of every
// width and sign, reals that are whole, texts in either encoding, blobs. A copy that kept its rowid
// is matched through the b-tree, one whose head a freeblock took through every live row's content;
// a copy that differs from its live row by one character comes back, alone.
TEST(DeepsiftRecovery, CopiesOfLiveRowsOfEveryStorageClassAreNotRows) {
    struct Case {
        const char* encoding;
        bool headLost;
    };
    for (const Case& c : {Case{"UTF-8", false}, Case{"UTF-8", true}, Case{"UTF-16le", false}, Case{"UTF-16le", true}}) {
        SCOPED_TRACE(std::string(c.encoding) + (c.headLost ? ", head lost" : ", intact"));
        TempDir dir;
        std::string path = dir.File("copies.db");
        const long long ints[] = {-1, -128, 127, -129, 32767, -32768, 8388607, -8388608, 2147483647, -2147483647 - 1,
                                  140737488355328, -140737488355328, 9223372036854775807, -9223372036854775807 - 1, 0, 1};
        const char* reals[] = {"7.0", "-0.125", "1e300", "-3.0"};
        const char* others[] = {"NULL", "2.5", "'x'", "X'01'"};
        {
            Db db(path);
            db.Exec("PRAGMA page_size=4096");
            db.Exec(std::string("PRAGMA encoding='") + c.encoding + "'");
            db.Exec("CREATE TABLE v (i INTEGER, r REAL, t TEXT, b BLOB, n)");
            db.Exec("CREATE TABLE filler (x BLOB)");
            // Rowids of three bytes: a freeblock header over the head leaves the record header whole.
            for (int k = 0; k < 16; ++k) {
                char blob[8];
                std::snprintf(blob, sizeof blob, "%02x00ff", k);
                db.Exec("INSERT INTO v (rowid, i, r, t, b, n) VALUES (" + std::to_string(20000 + k) + ", " + std::to_string(ints[k]) +
                        ", " + reals[k % 4] + ", 'h\xc3\xa9llo " + std::to_string(k) + "', X'" + blob + "', " + others[k % 4] + ")");
            }
            for (int k = 0; k < 3; ++k) db.Exec("INSERT INTO filler VALUES (zeroblob(3500))");
            db.Exec("DELETE FROM filler");
        }
        std::string bytes = testsupport::ReadText(path);
        auto u16 = [&](size_t off) { return static_cast<size_t>((uint8_t(bytes[off]) << 8) | uint8_t(bytes[off + 1])); };
        auto u32 = [&](size_t off) { return (u16(off) << 16) | u16(off + 2); };
        size_t trunk = (u32(32) - 1) * 4096, leaf = (u32(trunk + 8) - 1) * 4096, root = 4096;  // v's one page is page 2
        ASSERT_EQ(bytes[root], 13);
        std::vector<size_t> cells;
        for (size_t i = 0; i < u16(root + 3); ++i) cells.push_back(u16(root + 8 + 2 * i));
        std::sort(cells.begin(), cells.end());
        size_t content = u16(root + 5);
        // The freed page holds the live page's cells where they lie, and nothing else.
        std::string copy(4096, '\0');
        copy.replace(content, 4096 - content, bytes, root + content, 4096 - content);
        if (c.headLost)
            for (size_t i = 0; i < cells.size(); ++i) {
                size_t size = (i + 1 < cells.size() ? cells[i + 1] : 4096) - cells[i];
                copy.replace(cells[i], 4, std::string{0, 0, char(size >> 8), char(size & 0xff)});
            }
        bytes.replace(leaf, 4096, copy);
        std::string file = dir.File("copied.db");
        testsupport::WriteText(file, bytes);
        {
            Parsed parsed(file, {"v"});
            ASSERT_TRUE(parsed.p);
            EXPECT_TRUE(parsed.Rows("v").empty()) << parsed.Rows("v").size();
        }
        // One character of row 5's copied text changed: that copy is no live row's.
        std::string five = std::strcmp(c.encoding, "UTF-8") == 0 ? std::string("llo 5") : std::string("l\0l\0o\0 \0" "5", 9);
        size_t at = bytes.find(five, leaf);
        ASSERT_NE(at, std::string::npos);
        ASSERT_LT(at, leaf + 4096);
        bytes[at + five.size() - 1] = '6';
        testsupport::WriteText(file, bytes);
        Parsed parsed(file, {"v"});
        ASSERT_TRUE(parsed.p);
        ASSERT_EQ(parsed.Rows("v").size(), 1u);
        const DbFileRow* row = parsed.Rows("v")[0];
        EXPECT_EQ(row->rowid, c.headLost ? 0 : 20005);
        EXPECT_EQ(Int(row->cells[0]), -32768);
        EXPECT_EQ(Text(row->cells[2]), "h\xc3\xa9llo 6");
    }
}

// Two tables declared alike read a freed page alike; the page still goes to the one whose live
// rows it copies, even when the other is declared first, and the row that differs from them
// comes back as that table's.
TEST(DeepsiftRecovery, AFreedPageGoesToTheTableDeclaredAlikeWhoseRowsItCopies) {
    TempDir dir;
    std::string path = dir.File("twins.db");
    {
        Db db(path);
        db.Exec("PRAGMA page_size=4096");
        db.Exec("CREATE TABLE twin (x INTEGER, y TEXT)");
        db.Exec("CREATE TABLE kept (x INTEGER, y TEXT)");
        db.Exec("CREATE TABLE filler (x BLOB)");
        for (int k = 0; k < 16; ++k)
            db.Exec("INSERT INTO kept (rowid, x, y) VALUES (" + std::to_string(20000 + k) + ", " + std::to_string(k) + ", 'kept row " +
                    std::to_string(k) + "')");
        db.Exec("INSERT INTO twin VALUES (99, 'twin row')");
        for (int k = 0; k < 3; ++k) db.Exec("INSERT INTO filler VALUES (zeroblob(3500))");
        db.Exec("DELETE FROM filler");
    }
    std::string bytes = testsupport::ReadText(path);
    auto u16 = [&](size_t off) { return static_cast<size_t>((uint8_t(bytes[off]) << 8) | uint8_t(bytes[off + 1])); };
    auto u32 = [&](size_t off) { return (u16(off) << 16) | u16(off + 2); };
    size_t trunk = (u32(32) - 1) * 4096, leaf = (u32(trunk + 8) - 1) * 4096, kept = 2 * 4096;  // kept's one page is page 3
    ASSERT_EQ(bytes[kept], 13);
    ASSERT_NE(bytes.find("kept row 5", kept), std::string::npos);
    size_t content = u16(kept + 5);
    std::string copy(4096, '\0');
    copy.replace(content, 4096 - content, bytes, kept + content, 4096 - content);
    bytes.replace(leaf, 4096, copy);
    size_t at = bytes.find("kept row 5", leaf);
    ASSERT_LT(at, leaf + 4096);
    bytes[at + 9] = '6';
    std::string file = dir.File("copied.db");
    testsupport::WriteText(file, bytes);
    Parsed parsed(file, {"twin", "kept"});
    ASSERT_TRUE(parsed.p);
    EXPECT_TRUE(parsed.Rows("twin").empty()) << parsed.Rows("twin").size();
    ASSERT_EQ(parsed.Rows("kept").size(), 1u);
    EXPECT_EQ(parsed.Rows("kept")[0]->rowid, 20005);
    EXPECT_EQ(Text(parsed.Rows("kept")[0]->cells[1]), "kept row 6");
}
