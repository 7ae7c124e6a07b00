// Restoring deleted contacts: recovered rows fed straight to the restore steps (cell counts, integer
// cells, the merge by record id, live values, two address books, the full-text rows and their phone
// texts), then people really deleted from generated address books, found again through the parser.
#include <sqlite3.h>

#include <deque>
#include <memory>

#include "deepsift/DbFileClass.h"
#include "messages/ContactTestFixture.h"

namespace {

using contacttest::ContactBackupTest;
using contacttest::Person;
using contacttest::Value;
using backupgen::kAbEmailProperty;
using backupgen::kAbPhoneProperty;

// A cell as Deepsift hands it: text with a NUL behind it, big-endian integers, or nothing.
struct Cell {
    std::string bytes;
    bool null = true;
    bool text = false;
};
Cell T(const std::string& text) { return Cell{text, false, true}; }
Cell I(uint64_t value, int width) {
    std::string bytes;
    for (int i = width - 1; i >= 0; --i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
    return Cell{bytes, false, false};
}
Cell N() { return Cell{}; }

// Owns the rows and cells it makes, as the parser does.
class RowMaker {
public:
    DbFileRow* Row(int64_t rowid, const std::vector<Cell>& cells) {
        auto row = std::make_unique<DbFileRow>();
        row->rowid = rowid;
        for (const Cell& c : cells) {
            auto cell = std::make_unique<DbFileCell>();
            if (c.null) {
                cell->data = nullptr;
                cell->length = 0;
            } else {
                buffers_.push_back(c.bytes + (c.text ? std::string(1, '\0') : std::string()));
                cell->data = reinterpret_cast<unsigned char*>(&buffers_.back()[0]);
                cell->length = static_cast<int32_t>(c.bytes.size());
            }
            row->cells.push_back(cell.get());
            cells_.push_back(std::move(cell));
        }
        rows_.push_back(std::move(row));
        return rows_.back().get();
    }
    // An ABPerson row of `count` cells: First 1, Last 2, Department 8, DisplayName 25.
    DbFileRow* PersonRow(int64_t rowid, const std::string& first, const std::string& last = "", size_t count = 27,
                         const std::string& department = "", const std::string& displayName = "") {
        std::vector<Cell> cells(count);
        auto put = [&](size_t at, const std::string& text) {
            if (at < count && !text.empty()) cells[at] = T(text);
        };
        put(1, first);
        put(2, last);
        put(8, department);
        put(25, displayName);
        return Row(rowid, cells);
    }
    // An ABMultiValue row: UID, record_id, property, identifier, label, value.
    DbFileRow* ValueRow(Cell recordId, Cell property, Cell label, const std::string& value) {
        return Row(0, {N(), recordId, property, I(0, 1), label, T(value)});
    }
    // A full-text content row of the iOS 10 layout (docid + 25 columns).
    DbFileRow* SearchRow(int64_t docid, const std::string& first, const std::string& last, const std::string& phone,
                         const std::string& email, size_t count = 26) {
        std::vector<Cell> cells(count);
        auto put = [&](size_t at, const std::string& text) {
            if (at < count && !text.empty()) cells[at] = T(text);
        };
        put(1, first);
        put(2, last);
        put(7, "Org");
        put(9, "Dept");
        put(16, "Shown");
        put(17, phone);
        put(18, email);
        return Row(docid, cells);
    }

private:
    std::deque<std::string> buffers_;
    std::vector<std::unique_ptr<DbFileCell>> cells_;
    std::vector<std::unique_ptr<DbFileRow>> rows_;
};

ContactSearchColumns Ios10Columns() {
    ContactSearchColumns c;
    c.first = 1;
    c.last = 2;
    c.middle = 3;
    c.organization = 7;
    c.department = 9;
    c.displayName = 16;
    c.phone = 17;
    c.email = 18;
    return c;
}

std::vector<std::string> Texts(const CContact* c) {
    std::vector<std::string> out;
    for (const CContactValue* v : c->values) out.push_back(std::to_string(v->kind) + "/" + std::to_string(v->label) + "/" + v->value);
    return out;
}

class ContactDeletedTest : public ContactBackupTest {
protected:
    // A manager without a device, as the restore steps see one.
    CContactManager* Alone(const char* version = "10.0") {
        Reset();
        manager = new CContactManager(nullptr, nullptr, nullptr, version);
        return manager;
    }
    std::vector<CContact*> Named(const std::string& first) {
        std::vector<CContact*> out;
        for (CContact* c : manager->contacts)
            if (c->first == first) out.push_back(c);
        return out;
    }
    RowMaker make;
};

TEST_F(ContactDeletedTest, RestoredPeopleNeedTwentySevenCellsAndTakeTheLowBitsOfTheirRowid) {
    Alone();
    std::vector<DbFileRow*> people = {make.PersonRow(3, "Short", "", 26), nullptr,
                                      make.PersonRow(40, "", "", 27),
                                      make.PersonRow((int64_t{1} << 32) + 5, "Lee", "Park", 51, "Fleet", "Captain")};
    ContactDeletedRows rows;
    rows.people = &people;
    manager->RestoreDeletedContacts(rows, L"", "", true);
    ASSERT_EQ(manager->contacts.size(), 2u);
    EXPECT_EQ(manager->contacts[0]->rowId, 40);
    EXPECT_EQ(manager->contacts[0]->first, "");
    const CContact* lee = manager->contacts[1];
    EXPECT_EQ(lee->rowId, 5);
    EXPECT_EQ(lee->first, "Lee");
    EXPECT_EQ(lee->last, "Park");
    EXPECT_EQ(lee->department, "Fleet");
    EXPECT_EQ(lee->displayName, "Captain");
    for (const CContact* c : manager->contacts) {
        EXPECT_EQ(c->deleted, 1);
        EXPECT_EQ(c->hasLiveValues, 0);
    }
}

TEST_F(ContactDeletedTest, RestoredValuesJoinTheirPersonByRecordIdOnceEach) {
    Alone();
    std::vector<DbFileRow*> people = {make.PersonRow(300, "Wide"), make.PersonRow(77, "Long"),
                                      make.PersonRow(0, "Lost")};
    // Integers in every width SQLite stores: 300 in two bytes, 77 in eight.
    std::vector<DbFileRow*> values = {
        make.ValueRow(I(300, 2), I(kAbPhoneProperty, 1), I(2, 1), "+1 555 0300"),
        make.ValueRow(I(300, 2), I(kAbEmailProperty, 1), N(), "second@example.com"),
        make.ValueRow(I(300, 4), I(22, 1), N(), "https://example.com/third"),
        make.ValueRow(I(77, 8), I(9, 1), N(), "other value"),
        make.ValueRow(I(9, 1), N(), N(), "nobody's"),
        make.ValueRow(N(), I(kAbPhoneProperty, 1), N(), "+1 555 0000"),
        make.Row(0, {N(), I(77, 1), I(3, 1), I(0, 1), N()}),  // five cells: dropped
    };
    ContactDeletedRows rows;
    rows.people = &people;
    rows.values = &values;
    manager->RestoreDeletedContacts(rows, L"", "", true);

    ASSERT_EQ(manager->contacts.size(), 7u);
    // Without a live label table no number is known: a label is a custom one.
    EXPECT_EQ(Texts(manager->contacts[0]), std::vector<std::string>{"1/7/+1 555 0300"});
    EXPECT_EQ(Texts(manager->contacts[1]), std::vector<std::string>{"5/0/other value"});
    // A rowid that was not recovered takes no value, not even one whose record id is missing.
    EXPECT_TRUE(manager->contacts[2]->values.empty());
    const std::vector<std::vector<std::string>> unknown = {{"2/0/second@example.com"},
                                                           {"3/0/https://example.com/third"},
                                                           {"0/0/nobody's"},
                                                           {"1/0/+1 555 0000"}};
    for (size_t i = 0; i < unknown.size(); ++i) {
        const CContact* c = manager->contacts[3 + i];
        EXPECT_EQ(c->first, "Unknown");
        EXPECT_EQ(c->rowId, 0);
        EXPECT_EQ(c->deleted, 1);
        EXPECT_EQ(Texts(c), unknown[i]);
    }
}

// A restored person whose rowid still has values in the live book: a live contact of the same names
// means it was rewritten, not deleted (from iOS 10 on); earlier readers keep it.
TEST_F(ContactDeletedTest, APersonWithLiveValuesAndALiveNamesakeIsDroppedFromIos10On) {
    const std::string book = dir.File("book.sqlitedb");
    backupgen::AddressBookPlan plan;
    plan.people = {Person(7, "Kim", {Value(kAbPhoneProperty, "_$!<Mobile>!$_", "+1 555 0107"),
                                     Value(kAbEmailProperty, "_$!<Work>!$_", "kim@example.com")})};
    std::string error;
    ASSERT_TRUE(backupgen::WriteAddressBook(book, plan, &error)) << error;
    // The label numbers as the book holds them: "_$!<Mobile>!$_" is row 1, "_$!<Work>!$_" row 2.
    for (bool ios10 : {true, false}) {
        SCOPED_TRACE(ios10);
        Alone(ios10 ? "10.0" : "9.0");
        auto* live = new CContact();
        live->first = "Kim";
        manager->contacts.push_back(live);
        std::vector<DbFileRow*> people = {make.PersonRow(7, "Kim")};
        std::vector<DbFileRow*> values = {make.ValueRow(I(7, 1), I(kAbEmailProperty, 1), I(2, 1), "old@example.com")};
        ContactDeletedRows rows;
        rows.people = &people;
        rows.values = &values;
        manager->RestoreDeletedContacts(rows, Utf8ToWide(book), "", ios10);
        // The restored value of a person with live values is not its own: an "Unknown" with the book's label.
        const CContact* last = manager->contacts.back();
        EXPECT_EQ(last->first, "Unknown");
        EXPECT_EQ(Texts(last), std::vector<std::string>{"2/2/old@example.com"});
        if (ios10) {
            EXPECT_EQ(manager->contacts.size(), 2u);
            EXPECT_TRUE(manager->restoredCandidates.empty());
            continue;
        }
        ASSERT_EQ(manager->contacts.size(), 3u);
        const CContact* kim = manager->contacts[1];
        EXPECT_EQ(kim->deleted, 1);
        EXPECT_EQ(kim->hasLiveValues, 1);
        EXPECT_EQ(Texts(kim), (std::vector<std::string>{"1/4/+1 555 0107", "2/2/kim@example.com"}));
    }
}

TEST_F(ContactDeletedTest, TwoAddressBooksListEachRestoredPersonOnceWithItsOwnValues) {
    Alone();
    std::vector<DbFileRow*> first = {make.PersonRow(5, "Ann")};
    std::vector<DbFileRow*> second = {make.PersonRow(6, "Bo")};
    std::vector<DbFileRow*> secondValues = {make.ValueRow(I(5, 1), I(kAbPhoneProperty, 1), N(), "+1 555 0005")};
    ContactDeletedRows rows;
    rows.people = &first;
    manager->RestoreDeletedContacts(rows, L"", "", false);
    rows.people = &second;
    rows.values = &secondValues;
    manager->RestoreDeletedContacts(rows, L"", "", false);
    EXPECT_EQ(Named("Ann").size(), 1u);
    EXPECT_EQ(Named("Bo").size(), 1u);
    // Record id 5 of the second book is no value of the first book's person 5.
    EXPECT_TRUE(Named("Ann")[0]->values.empty());
    ASSERT_EQ(Named("Unknown").size(), 1u);
    EXPECT_EQ(manager->contacts.size(), 3u);
    EXPECT_EQ(manager->restoredCandidates.size(), 2u);
}

TEST_F(ContactDeletedTest, FullTextRowsAreRestoredUnlessTheirLiveRowIsTheSame) {
    Alone();
    manager->liveSearchTexts = {{8, "KimLee+1 555 0108 +15550108"}, {9, "BoRay"}};
    std::vector<DbFileRow*> search = {
        make.SearchRow(8, "Kim", "Lee", "+1 555 0108 +15550108", ""),  // the live row again: not restored
        make.SearchRow(9, "Bo", "Ray", "", "bo@example.com ray@example.com"),  // no phone: never taken as live
        make.SearchRow(10, "Cy", "", "555 0110  0111", "", 26),
        make.SearchRow(11, "Short", "", "+1 555", "", 25),
        nullptr,
    };
    manager->GetDeletedContactFromFullTextSearch(manager->contacts, &search, Ios10Columns());
    ASSERT_EQ(manager->contacts.size(), 2u);
    const CContact* bo = manager->contacts[0];
    EXPECT_EQ(bo->rowId, 9);
    EXPECT_EQ(bo->first, "Bo");
    EXPECT_EQ(bo->last, "Ray");
    EXPECT_EQ(bo->organization, "Org");
    EXPECT_EQ(bo->department, "Dept");
    EXPECT_EQ(bo->displayName, "Shown");
    EXPECT_EQ(bo->deleted, 1);
    EXPECT_EQ(Texts(bo), (std::vector<std::string>{"2/6/bo@example.com", "2/6/ray@example.com"}));
    // Plain numbers in ascending order; the empty word between two blanks is no number.
    EXPECT_EQ(Texts(manager->contacts[1]), (std::vector<std::string>{"1/6/0110", "1/6/0111", "1/6/555"}));

    // Columns the table does not have leave their fields empty.
    Alone();
    ContactSearchColumns missing;
    missing.first = 1;
    missing.phone = 40;
    std::vector<DbFileRow*> one = {make.SearchRow(12, "Dee", "", "+1 555 0112", "")};
    manager->GetDeletedContactFromFullTextSearch(manager->contacts, &one, missing);
    ASSERT_EQ(manager->contacts.size(), 1u);
    EXPECT_EQ(manager->contacts[0]->first, "Dee");
    EXPECT_TRUE(manager->contacts[0]->values.empty());
    EXPECT_EQ(manager->contacts[0]->organization, "");
}

TEST(ContactTextsTest, PhoneSetsAndWords) {
    struct Case {
        const char* phone;
        std::set<std::string> numbers;
    };
    for (const Case& c : {Case{"+4 123 +4123", {"+4123"}},  // +4 is short and holds "+", 123 lies in +4123
                          Case{"+4123 123 789", {"789"}},   // the longest enters only when nothing else does
                          Case{"555 0100 0199", {"0100", "0199", "555"}},
                          Case{"+1 555 0199 +15550199", {"+15550199"}}}) {
        SCOPED_TRACE(c.phone);
        EXPECT_EQ(RestoredPhoneTexts(c.phone), c.numbers);
    }
    EXPECT_EQ(SplitWords("a  b"), (std::set<std::string>{"", "a", "b"}));
    EXPECT_EQ(SplitWords(" a"), (std::set<std::string>{"", "a"}));
    EXPECT_EQ(SplitWords("a b "), (std::set<std::string>{"a", "b"}));
    EXPECT_EQ(SplitWords("ab"), (std::set<std::string>{"ab"}));
    EXPECT_TRUE(SplitWords("").empty());
    EXPECT_TRUE(IsVariantOfKept({"+4123"}, "412"));
    EXPECT_TRUE(IsVariantOfKept({}, "+44"));
    EXPECT_FALSE(IsVariantOfKept({}, "+4412"));
    EXPECT_FALSE(IsVariantOfKept({"+4123"}, "789"));
}

TEST(ContactTextsTest, FindSameNameComparesFirstMiddleAndLast) {
    CContact a, b, probe;
    a.first = "Kim";
    a.last = "Lee";
    b.first = "Kim";
    b.middle = "J";
    b.last = "Lee";
    probe.first = "Kim";
    probe.middle = "J";
    probe.last = "Lee";
    const std::vector<CContact*> list = {&a, nullptr, &b};
    EXPECT_EQ(FindSameName(list.begin(), list.end(), &probe), list.begin() + 2);
    probe.middle.clear();
    EXPECT_EQ(FindSameName(list.begin(), list.end(), &probe), list.begin());
    probe.first = "kim";
    EXPECT_EQ(FindSameName(list.begin(), list.end(), &probe), list.end());
}

// ---- People really deleted from generated address books ---------------------------------------------

std::string FirstLineWith(const std::string& text, const std::string& needle) {
    const size_t at = text.find(needle);
    if (at == std::string::npos) return std::string();
    const size_t start = text.rfind('\n', at) + 1;
    return text.substr(start, text.find('\n', at) - start);
}

// The content table the recovery reads, as iOS writes it: its CREATE text on iOS 15, and up to iOS 9
// the older column list without OrganizationPhonetic.
TEST_F(ContactDeletedTest, TheFullTextTableHasTheLayoutOfItsIosVersion) {
    const std::string schema =
        testsupport::ReadText(std::string(RAVELBOX_SOURCE_DIR) + "/tests/data/ios-schemas/ios15-AddressBook.sqlitedb.sql");
    const std::string expected = FirstLineWith(schema, "CREATE TABLE 'ABPersonFullTextSearch_content'");
    ASSERT_FALSE(expected.empty());
    for (int major : {15, 9}) {
        SCOPED_TRACE(major);
        backupgen::AddressBookPlan plan;
        plan.iosMajor = major;
        plan.people = {Person(1, "Kim")};
        const std::string path = dir.File("book" + std::to_string(major));
        ASSERT_TRUE(backupgen::WriteAddressBook(path, plan));
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        std::string sql;
        std::vector<std::string> columns;
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, "SELECT sql FROM sqlite_master WHERE name='ABPersonFullTextSearch_content'", -1, &stmt,
                           nullptr);
        if (sqlite3_step(stmt) == SQLITE_ROW) sql = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        sqlite3_finalize(stmt);
        sqlite3_prepare_v2(db, "PRAGMA table_info('ABPersonFullTextSearch_content')", -1, &stmt, nullptr);
        while (sqlite3_step(stmt) == SQLITE_ROW) columns.push_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)));
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        if (major >= 10) {
            EXPECT_EQ(sql + ";", expected);
            continue;
        }
        ASSERT_EQ(columns.size(), 25u);
        EXPECT_EQ(columns[7], "c6Organization");
        EXPECT_EQ(columns[8], "c7Department");
        EXPECT_EQ(columns[16], "c15Phone");
        EXPECT_EQ(columns[17], "c16Email");
        EXPECT_EQ(columns[24], "c23SupplementalCompositeNameTerms");
    }
}

TEST_F(ContactDeletedTest, APersonDeletedFromAGeneratedAddressBookComesBack) {
    for (const char* version : {"11.4", "9.3.5"}) {
        SCOPED_TRACE(version);
        Reset();
        Write(backupgen::SampleContactsBackup(std::atoi(version)));
        const auto before = contacttest::FolderBytes(Root());
        Load(version);
        EXPECT_EQ(loadResult, 0);
        EXPECT_EQ(contacttest::LiveCount(manager), 3);
        std::vector<CContact*> friends = Named("Old");
        ASSERT_FALSE(friends.empty());
        // Live people come first, then the restored ones.
        for (size_t i = 0; i < manager->contacts.size(); ++i)
            EXPECT_EQ(manager->contacts[i]->deleted, i < 3 ? 0 : 1) << i;
        EXPECT_EQ(friends[0]->last, "Friend");
        EXPECT_EQ(friends[0]->deleted, 1);
        // Sam's deleted number is no live contact and never one of Sam's own values.
        for (const CContact* c : manager->contacts)
            for (const CContactValue* v : c->values)
                if (v->value == "+1 555 0177") {
                    EXPECT_EQ(c->first, "Unknown");
                }
        if (std::atoi(version) >= 10) {
            // The live rows of the index, joined as the live check compares them.
            EXPECT_EQ(manager->liveSearchTexts.size(), 3u);
            EXPECT_EQ(manager->liveSearchTexts[12], "AnnSmithLee+86 138 0000 0000 +8613800000000ann@example.com");
            // From the full-text row, which keeps the number as iOS indexes it.
            EXPECT_EQ(Texts(friends[0]), (std::vector<std::string>{"1/6/+15550199", "2/6/old.friend@example.com"}));
        } else {
            EXPECT_TRUE(manager->liveSearchTexts.empty());
            // The number joins the person when its rowid was recovered, else it stands alone.
            bool found = false;
            for (const CContact* c : manager->contacts)
                for (const CContactValue* v : c->values)
                    if (v->value == "+1 555 0199") {
                        found = true;
                        EXPECT_TRUE(c->first == "Unknown" || (c == friends[0] && c->rowId == 15)) << c->first;
                        EXPECT_EQ(v->kind, kContactKindPhone);
                        EXPECT_EQ(v->label, kContactLabelHome);
                    }
            EXPECT_TRUE(found);
        }
        EXPECT_EQ(contacttest::FolderBytes(Root()), before);
    }
}

}  // namespace
