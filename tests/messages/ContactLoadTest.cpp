// Loading contacts: names, values and labels of generated address books, where the readers look,
// photos, several roots, the protocol backup short cut, damaged databases and the stop flag.
#include <sqlite3.h>

#include "messages/ContactTestFixture.h"

namespace {

using contacttest::ContactBackupTest;
using contacttest::kBookId;
using contacttest::kImagesId;
using contacttest::Person;
using contacttest::Value;
using backupgen::kAbEmailProperty;
using backupgen::kAbPhoneProperty;
using backupgen::kAbUrlProperty;

// Every test here writes a generated plan with Write, may alter the stored database with Edit, and
// then calls Load, which opens a device over the backup and keeps the return of LoadContact in
// loadResult. The checks read the manager's contacts, photoPaths and photoFolder. A test that runs
// several rounds calls Reset before it writes the next backup, because one fixture object serves
// all of them.
class ContactLoadTest : public ContactBackupTest {
protected:
    // Runs SQL on a generated database, as a device would have left it.
    static void Edit(const std::string& path, const std::string& sql) {
        sqlite3* db = nullptr;
        // Without SQLITE_OPEN_CREATE a wrong path fails here instead of making an empty database.
        // ASSERT_EQ returns from Edit alone, so the calling test still goes on.
        ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        char* error = nullptr;
        // sqlite3_exec runs statements separated by semicolons in turn and stops at the first that
        // fails, so one string can carry a whole series of edits. The message stays null on
        // success.
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
        // The message was allocated by SQLite and has to go back through its own free, which
        // accepts null.
        sqlite3_free(error);
        // Closing the last connection of a WAL database normally folds the log into the main file,
        // so the edit is in place before the load starts.
        sqlite3_close(db);
    }

    // Keeps the order of the contact's values, so comparing with an expected list checks their
    // count and sequence along with the kinds and labels.
    static std::vector<std::pair<int, int>> KindsAndLabels(const CContact* c) {
        std::vector<std::pair<int, int>> out;
        for (const CContactValue* v : c->values) out.emplace_back(v->kind, v->label);
        return out;
    }
};

// Runs the same address book through two versions of the flat layout and two of the sub-folder
// layout, and expects the same contacts from each.
TEST_F(ContactLoadTest, ReadsNamesValuesAndPhotosOfBothLayoutsWithoutWritingIntoTheBackup) {
    for (const char* version : {"8.4", "9.3.5", "10.3.1", "15.1"}) {
        SCOPED_TRACE(version);
        Reset();
        // atoi stops at the first dot, so "10.3.1" gives 10. The sample is built from that major,
        // and the full version string is set on the plan afterwards.
        backupgen::ContactsBackupPlan plan = backupgen::SampleContactsBackup(std::atoi(version));
        plan.productVersion = version;
        Write(plan);
        // Taken after Write and before Load, so that any file the load adds, removes or changes
        // below the root shows up in the comparison at the end of the round.
        const auto before = contacttest::FolderBytes(Root());
        Load(version);
        EXPECT_EQ(loadResult, 0);
        // An ASSERT, because the checks below dereference the contacts at indexes 0 to 2.
        ASSERT_EQ(contacttest::LiveCount(manager), 3);  // restored contacts come after the live ones

        CContact* ann = manager->GetContactByIndex(0);
        EXPECT_EQ(ann->rowId, 12);
        // The prefix goes in front of the first name, while middle name, surname and suffix are
        // joined in last. The middle name therefore appears twice: alone in middle and at the
        // start of last.
        EXPECT_EQ(ann->first, "Dr Ann");
        EXPECT_EQ(ann->middle, "Lee");
        EXPECT_EQ(ann->last, "Lee Smith Jr");
        EXPECT_EQ(ann->organization, "Acme");
        EXPECT_EQ(ann->department, "Research");
        EXPECT_EQ(ann->jobTitle, "Chemist");
        EXPECT_EQ(ann->displayName, "Annie");
        EXPECT_EQ(ann->creationDate, 500000000);
        EXPECT_EQ(ann->deleted, 0);
        // The label rows came after a deleted one: their ROWIDs, not their positions, name them.
        EXPECT_EQ(KindsAndLabels(ann), (std::vector<std::pair<int, int>>{{kContactKindPhone, kContactLabelMobile},
                                                                         {kContactKindEmail, kContactLabelWork},
                                                                         {kContactKindUrl, kContactLabelHomePage}}));
        EXPECT_EQ(ann->values[0]->value, "+86 138 0000 0000");
        EXPECT_EQ(ann->values[2]->value, "https://example.com/ann");
        ASSERT_FALSE(ann->imagePath.empty());
        // The path leads to a file written by the load, and its bytes must equal the photo the
        // plan put into the image database.
        EXPECT_EQ(testsupport::ReadText(NativePath(ann->imagePath)), plan.book.people[0].photo);

        CContact* shop = manager->GetContactByIndex(1);
        EXPECT_EQ(shop->first, "Harbor Books");
        // The second number carries a label whose row matches none of the known label texts, which
        // ContactLabelCode turns into Custom.
        EXPECT_EQ(KindsAndLabels(shop), (std::vector<std::pair<int, int>>{{kContactKindPhone, kContactLabelMain},
                                                                          {kContactKindPhone, kContactLabelCustom}}));
        EXPECT_TRUE(shop->imagePath.empty());
        CContact* sam = manager->GetContactByIndex(2);
        EXPECT_EQ(KindsAndLabels(sam), (std::vector<std::pair<int, int>>{{kContactKindPhone, kContactLabelIPhone},
                                                                         {kContactKindEmail, kContactLabelHome},
                                                                         {kContactKindPhone, kContactLabelOther}}));
        // Both databases are in WAL mode: the read left no log or index beside them.
        EXPECT_EQ(contacttest::FolderBytes(Root()), before);
    }
}

// Lou is written only to the write-ahead log, so a reader that looked at the main file alone would
// count one person instead of two. The reader must take in the log and still leave the folder byte
// for byte as it was.
TEST_F(ContactLoadTest, PeopleThatLiveOnlyInTheIndexedLogAreRead) {
    for (int major : {9, 10}) {
        SCOPED_TRACE(major);
        Reset();
        backupgen::ContactsBackupPlan plan;
        plan.iosMajor = major;
        plan.book.people = {Person(1, "Kim", {Value(kAbPhoneProperty, "iPhone", "+1 555 0101")}),
                            Person(2, "Lou", {Value(kAbEmailProperty, "_$!<Work>!$_", "lou@example.com")})};
        plan.book.people[1].onlyInLog = true;
        Write(plan);
        const auto before = contacttest::FolderBytes(Root());
        // The version given to the device has to agree with the plan's major, since it decides
        // which layout is looked for.
        Load(major == 9 ? "9.3.5" : "10.3.1");
        EXPECT_EQ(loadResult, 0);
        ASSERT_EQ(manager->GetCount(), 2);
        EXPECT_EQ(manager->contacts[1]->first, "Lou");
        ASSERT_EQ(manager->contacts[1]->values.size(), 1u);
        EXPECT_EQ(manager->contacts[1]->values[0]->label, kContactLabelWork);
        EXPECT_EQ(contacttest::FolderBytes(Root()), before);
    }
}

// Covers rows with gaps: a value without a label, one whose property is NULL and one whose text is
// empty. None of them is dropped, and they keep their order.
TEST_F(ContactLoadTest, ValuesWithoutPropertyOrLabelAndOtherProperties) {
    backupgen::ContactsBackupPlan plan;
    plan.book.people = {Person(1, "Kim",
                               {Value(5, "", "no label"), Value(kAbPhoneProperty, "_$!<Work>!$_", "no property"),
                                Value(kAbEmailProperty, "_$!<Home>!$_", "")})};
    Write(plan);
    // The plan holds the property as an int and can't express NULL, so it is set afterwards, with
    // the row picked by its text. The plan keeps its default major, which matches the 10 passed to
    // Stored.
    Edit(Stored(kBookId, 10), "UPDATE ABMultiValue SET property=NULL WHERE value='no property'");
    Load("10.3.1");
    ASSERT_EQ(manager->GetCount(), 1);
    const CContact* kim = manager->contacts[0];
    // A NULL property gives kind None, while property 5 gives Other. NULL must not be read as 0,
    // because ContactKindCode(0) is Other as well.
    EXPECT_EQ(KindsAndLabels(kim), (std::vector<std::pair<int, int>>{{kContactKindOther, kContactLabelNone},
                                                                     {kContactKindNone, kContactLabelWork},
                                                                     {kContactKindEmail, kContactLabelHome}}));
    EXPECT_EQ(kim->values[2]->value, "");
    EXPECT_TRUE(kim->values[0]->extraText.empty());
}

TEST(ContactCodesTest, KindsAndLabelNumbers) {
    // Three property numbers have a kind of their own; the others tried here, 5 and 0, fall
    // through to Other.
    for (auto [property, kind] : {std::pair<int, int>{3, kContactKindPhone}, {4, kContactKindEmail},
                                  {22, kContactKindUrl}, {5, kContactKindOther}, {0, kContactKindOther}})
        EXPECT_EQ(ContactKindCode(property), kind) << property;
    // Only three numbers are set. The rest keep their defaults, which must not be 0, or the last
    // check would find a label for it.
    ContactLabelNumbers numbers;
    numbers.work = 3;
    numbers.mobile = 7;
    numbers.homePage = 9;
    EXPECT_EQ(ContactLabelCode(numbers, 3), kContactLabelWork);
    EXPECT_EQ(ContactLabelCode(numbers, 7), kContactLabelMobile);
    EXPECT_EQ(ContactLabelCode(numbers, 9), kContactLabelHomePage);
    EXPECT_EQ(ContactLabelCode(numbers, 4), kContactLabelCustom);
    // Texts missing from the table match no number, 0 included.
    EXPECT_EQ(ContactLabelCode(numbers, 0), kContactLabelCustom);
}

// ComposeContactName rewrites first and last in place. Prefix and suffix are passed beside the
// contact and end up inside those two fields.
TEST(ContactNameTest, ComposesPrefixMiddleSuffixAndOrganisation) {
    struct Case {
        const char *prefix, *first, *middle, *last, *suffix, *organization;
        const char *wantFirst, *wantLast;
    };
    // The separators depend on which parts exist: a prefix without a first name leaves "Dr " with
    // its trailing space, while "Lee" or "Smith" with "Jr" gets no stray space. The organization
    // stands in for the first name when all name parts are empty, so "Acme" becomes first, but
    // "Bo" with "Acme" stays "Bo".
    for (const Case& c : {Case{"Dr", "", "", "", "", "", "Dr ", ""}, Case{"Dr", "Ann", "", "", "", "", "Dr Ann", ""},
                          Case{"", "", "Lee", "Smith", "Jr", "", "", "Lee Smith Jr"},
                          Case{"", "", "Lee", "", "", "", "", "Lee"}, Case{"", "", "", "Smith", "Jr", "", "", "Smith Jr"},
                          Case{"", "", "", "", "", "Acme", "Acme", ""}, Case{"", "Bo", "", "", "", "Acme", "Bo", ""}}) {
        CContact contact;
        contact.first = c.first;
        contact.middle = c.middle;
        contact.last = c.last;
        contact.organization = c.organization;
        ComposeContactName(contact, c.prefix, c.suffix);
        EXPECT_EQ(contact.first, c.wantFirst) << c.prefix << "|" << c.first << "|" << c.middle << "|" << c.last;
        EXPECT_EQ(contact.last, c.wantLast) << c.prefix << "|" << c.first << "|" << c.middle << "|" << c.last;
        // The middle name is copied into last, not moved, so its own field must be unchanged.
        EXPECT_EQ(contact.middle, c.middle);
    }
}

// Places the same one-person backup in different layouts and checks which combinations of version
// and registry find it. A file that is not found is no error: the result is 0 and the list is
// empty.
TEST_F(ContactLoadTest, LooksWhereTheVersionAndTheRegistryImply) {
    // Flat puts a file directly under the root, Nested in a sub-folder named after the first two
    // characters of its id, and Mddata is the form the plan's mddataTwin flag writes.
    enum Where { Flat, Nested, Mddata };
    struct Case {
        const char* version;
        Where where;
        bool registry;
        bool found;
    };
    int registryStandIn = 0;  // only told apart from null here
    // The address belongs to an int, so the load may only compare this pointer with null. A load
    // path that called into the registry would need a real ConfigureTool here.
    ConfigureTool* registry = reinterpret_cast<ConfigureTool*>(&registryStandIn);
    // Without a registry, 9.3.5 and 10.3.1 are found both flat and nested. With one, 10.3.1 is
    // found only flat, so the nested rows for 10.3.1 and 12.1 expect nothing.
    for (const Case& c : {Case{"9.3.5", Flat, false, true}, Case{"9.3.5", Nested, false, true},
                          Case{"9.3.5", Mddata, false, true}, Case{"8.4", Mddata, true, true},
                          Case{"10.3.1", Nested, false, true}, Case{"10.3.1", Flat, false, true},
                          Case{"10.3.1", Nested, true, false}, Case{"10.3.1", Flat, true, true},
                          Case{"12.1", Nested, true, false}}) {
        SCOPED_TRACE(std::string(c.version) + " where " + std::to_string(c.where) + " registry " +
                     std::to_string(c.registry));
        Reset();
        backupgen::ContactsBackupPlan plan;
        plan.iosMajor = std::atoi(c.version);
        plan.productVersion = c.version;
        plan.book.people = {Person(1, "Kim", {Value(kAbPhoneProperty, "iPhone", "+1 555 0101")})};
        plan.book.people[0].photo = "photo";
        plan.mddataTwin = c.where == Mddata;
        Write(plan);
        // The generator writes flat up to major 9 and nested from 10 on, the same split as in
        // Stored.
        const bool writtenFlat = plan.iosMajor <= 9;
        for (const std::string& id : {kBookId, kImagesId}) {
            const std::string flat = Root() + "/" + id, nested = Root() + "/" + id.substr(0, 2) + "/" + id;
            // rename does not create the target's parent folder, so it is made first; an existing
            // one is no error.
            std::filesystem::create_directories(Root() + "/" + id.substr(0, 2));
            // Files move only when the wanted place differs from the written one: 9.3.5 nested
            // moves in, 10.3.1 flat moves out. Address book and images move together, as the photo
            // is checked too.
            if (c.where == Nested && writtenFlat) std::filesystem::rename(flat, nested);
            if (c.where == Flat && !writtenFlat) std::filesystem::rename(nested, flat);
        }
        Load(c.version, c.registry ? registry : nullptr);
        EXPECT_EQ(loadResult, 0);
        ASSERT_EQ(manager->GetCount(), c.found ? 1 : 0);
        // The list is empty here, so the checks below would index past its end.
        if (!c.found) continue;
        EXPECT_EQ(manager->contacts[0]->first, "Kim");
        ASSERT_EQ(manager->contacts[0]->values.size(), 1u);
        EXPECT_EQ(manager->contacts[0]->values[0]->label, kContactLabelIPhone);
        EXPECT_FALSE(manager->contacts[0]->imagePath.empty());
    }
}

// With the unique index dropped, id 1 has two photo rows, id 2 an empty blob and id 3 a NULL.
TEST_F(ContactLoadTest, PhotosAreWrittenWholeAndTheLastRowOfAnIdWins) {
    backupgen::ContactsBackupPlan plan;
    plan.book.people = {Person(1, "Kim"), Person(2, "Lou"), Person(3, "Max")};
    plan.book.people[0].photo = "first bytes";
    Write(plan);
    // A device's image database keeps one row per id; an older one may not.
    Edit(Stored(kImagesId, 10),
         "DROP INDEX ABFullSizeImageRecordIDIndex;"
         "INSERT INTO ABFullSizeImage (record_id, data) VALUES (1, CAST('second bytes' AS BLOB));"
         "INSERT INTO ABFullSizeImage (record_id, data) VALUES (2, x'');"
         "INSERT INTO ABFullSizeImage (record_id, data) VALUES (3, NULL);");
    Load("10.3.1");
    EXPECT_EQ(loadResult, 0);
    ASSERT_EQ(manager->GetCount(), 3);
    // The id is appended directly to photoFolder, with no separator and no extension, so
    // photoFolder has to end in its own separator.
    const std::string name = manager->photoFolder + "1";
    // Comparing the whole map also shows that the empty and the NULL photo got no entry.
    EXPECT_EQ(manager->photoPaths, (std::map<int, std::string>{{1, name}}));
    EXPECT_EQ(manager->contacts[0]->imagePath, name);
    EXPECT_EQ(testsupport::ReadText(NativePath(name)), "second bytes");
    EXPECT_TRUE(manager->contacts[1]->imagePath.empty());
    EXPECT_TRUE(manager->contacts[2]->imagePath.empty());
    EXPECT_FALSE(std::filesystem::exists(NativePath(manager->photoFolder + "2")));
    EXPECT_FALSE(std::filesystem::exists(NativePath(manager->photoFolder + "3")));
}

// Both books use id 12 on purpose: values or photos matched by id across all roots would land on
// the wrong person.
TEST_F(ContactLoadTest, EachRootsValuesAndPhotosGoToItsOwnContacts) {
    backupgen::ContactsBackupPlan first;
    first.book.people = {Person(12, "Ann", {Value(kAbPhoneProperty, "_$!<Home>!$_", "+1 555 0001")})};
    first.book.people[0].photo = "ann's photo";
    Write(first);
    backupgen::ContactsBackupPlan second;
    second.book.people = {Person(12, "Bea", {Value(kAbEmailProperty, "_$!<Work>!$_", "bea@example.com")})};
    Write(second, "other");
    Open("10.3.1");
    // The second root must be added before LoadContact, since a manager loads only once. That is
    // why this test calls Open and LoadContact itself instead of Load.
    manager->AddBackupFolder(Utf8ToWide(Root("other")));
    EXPECT_EQ(manager->LoadContact(), 0);
    ASSERT_EQ(manager->GetCount(), 2);
    const CContact* ann = manager->contacts[0];
    const CContact* bea = manager->contacts[1];
    EXPECT_EQ(ann->first, "Ann");
    ASSERT_EQ(ann->values.size(), 1u);
    EXPECT_EQ(ann->values[0]->value, "+1 555 0001");
    EXPECT_FALSE(ann->imagePath.empty());
    EXPECT_EQ(bea->first, "Bea");
    ASSERT_EQ(bea->values.size(), 1u);
    EXPECT_EQ(bea->values[0]->value, "bea@example.com");
    EXPECT_EQ(bea->values[0]->label, kContactLabelWork);
    EXPECT_TRUE(bea->imagePath.empty());  // the first root's photo of id 12 is not hers
}

// When the host's data folder exists, its vCards replace the databases: one contact comes back,
// not the sample's three live ones.
TEST_F(ContactLoadTest, AnExistingProtocolBackupIsAllThatIsRead) {
    Write(backupgen::SampleContactsBackup(10));
    const std::string cards = dir.File("cards");
    std::filesystem::create_directories(cards);
    testsupport::WriteText(cards + "/one.vcf",
                           "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Wu;Mei;;;\r\nTEL;TYPE=CELL:+86 139 0000 0000\r\nEND:VCARD\r\n");
    host.dataPath = Utf8ToWide(cards);
    Load("10.3.1");
    EXPECT_EQ(loadResult, 0);
    ASSERT_EQ(manager->GetCount(), 1);
    // The N field lists the family name first, so "Wu;Mei" gives last "Wu" and first "Mei".
    EXPECT_EQ(manager->contacts[0]->first, "Mei");
    EXPECT_EQ(manager->contacts[0]->last, "Wu");
    EXPECT_TRUE(manager->photoPaths.empty());
    // The photo folder is made even so, which lets is_empty look into it; it only has to stay
    // without files.
    EXPECT_TRUE(std::filesystem::is_empty(NativePath(manager->photoFolder)));
    Reset();

    host.dataPath = Utf8ToWide(dir.File("no-such-folder"));  // a folder that is not there is not used
    Load("10.3.1");
    EXPECT_EQ(contacttest::LiveCount(manager), 3);
}

TEST_F(ContactLoadTest, ADatabaseThatCannotBeReadIsReportedAndAMissingOneIsNot) {
    struct Case {
        const char* what;
        const char* sql;     // run on the address book, or null
        const char* bytes;   // replaces it, or null
        int result;
        int count;
    };
    // Without the table of values the result is -1 but the count is 1: people are read first, and
    // Kim is kept when the next step fails.
    for (const Case& c : {Case{"no table of people", "DROP TABLE ABPerson", nullptr, -1, 0},
                          Case{"no table of values", "DROP TABLE ABMultiValue", nullptr, -1, 1},
                          Case{"not a database", nullptr, "this is not a SQLite file at all, not even close", -1, 0},
                          Case{"fine", nullptr, nullptr, 0, 1}}) {
        SCOPED_TRACE(c.what);
        Reset();
        backupgen::ContactsBackupPlan plan;
        plan.book.people = {Person(1, "Kim", {Value(kAbPhoneProperty, "iPhone", "+1 555 0101")})};
        Write(plan);
        if (c.sql) Edit(Stored(kBookId, 10), c.sql);
        if (c.bytes) testsupport::WriteText(Stored(kBookId, 10), c.bytes);
        Load("10.3.1");
        EXPECT_EQ(loadResult, c.result);
        EXPECT_EQ(manager->GetCount(), c.count);
    }
    Reset();
    backupgen::ContactsBackupPlan plan;
    plan.book.people = {Person(1, "Kim")};
    Write(plan);
    // With both files gone the load has nothing to open, which counts as success with no contacts,
    // unlike a file that is there but unreadable.
    std::filesystem::remove(Stored(kBookId, 10));
    std::filesystem::remove(Stored(kImagesId, 10));
    Load("10.3.1");
    EXPECT_EQ(loadResult, 0);
    EXPECT_EQ(manager->GetCount(), 0);
}

// A load stopped before it starts returns 0, not -1, and still sets loaded. Clearing the flag and
// calling again therefore reads nothing.
TEST_F(ContactLoadTest, AStoppedLoadReadsNothingAndIsNotRepeated) {
    Write(backupgen::SampleContactsBackup(10));
    Open("10.3.1");
    manager->stop = true;
    EXPECT_EQ(manager->LoadContact(), 0);
    EXPECT_EQ(manager->GetCount(), 0);
    manager->stop = false;
    EXPECT_EQ(manager->LoadContact(), 0);
    EXPECT_EQ(manager->GetCount(), 0);
    EXPECT_TRUE(manager->loaded);
}

TEST_F(ContactLoadTest, TheLoadTaskRunsTheLoadOnce) {
    Write(backupgen::SampleContactsBackup(10));
    Open("10.3.1");
    ITask* task = manager->CreateLoadTask();
    ASSERT_NE(task, nullptr);
    // The task passes the stop on to its manager's flag.
    task->StopWork();
    EXPECT_TRUE(manager->stop);
    EXPECT_EQ(task->Dowork(), 0);  // clears the stop flag first
    // The total includes restored contacts, so the second run is compared with this number rather
    // than with 3. A repeated load would raise it.
    const int count = manager->GetCount();
    EXPECT_EQ(contacttest::LiveCount(manager), 3);
    EXPECT_EQ(task->Dowork(), 0);
    EXPECT_EQ(manager->GetCount(), count);
    // The caller owns the task and deletes it while the manager still exists.
    delete task;
}

}  // namespace
