// WhatsApp's own contacts: one contact per contact-and-phone row of Contacts.sqlite (both layouts, the
// ".mddata" of an empty flat file, the iOS 10 path by mode then the other layout), and what they name:
// conversations by address-book id (0 names no one), group creators by JID (an empty id names no one).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Common/GeneralFunction.h"
#include "backupgen/WhatsApp.h"
#include "chat/WhatsAppManager.h"
#include "support/ManagerFixture.h"

namespace {

using Base = testsupport::ManagerBackupTest<CWhatsAppManager, IWhatsAppManager, &IDevice::GetWhatsAppManager>;

// Plain copy of the four contact fields the tests check. Comparing values lets a whole list be
// checked against the expected one, order included.
struct Contact {
    std::string name, phone;
    int32_t abId;
    std::string id;
    bool operator==(const Contact& o) const { return name == o.name && phone == o.phone && abId == o.abId && id == o.id; }
};

// gtest prints a failed comparison through this operator; without it a mismatch would show raw
// bytes instead of the fields.
std::ostream& operator<<(std::ostream& out, const Contact& c) {
    return out << c.name << "|" << c.phone << "|" << c.abId << "|" << c.id;
}

// Expected contacts in load order. Carl Dunn stands twice because he has two phone rows, both with
// address-book id 34. Eve Null has no phone and still gives a contact. The last entry has
// address-book id 0, so a conversation can't find it by number, but a group creator can be found
// through its id.
const std::vector<Contact> kSampleContacts = {
    {"Ann Berg", "+49 151 12345678", 12, "4915112345678"}, {"Carl Dunn", "+1 555 0100", 34, "15550100"},
    {"Carl Dunn", "+1 555 0101", 34, "15550101"},          {"Eve Null", "", 56, ""},
    {"Empty Id", "+33 6 12 34 56 78", 78, ""},              {"No Book", "+44 7700 900000", 0, "447700900"},
};

struct WhatsAppContactsTest : Base {
    // Fills in domain and path and leaves the content empty: that is enough for FilePlace to work
    // out where a version keeps the file. MoveIntoMddata needs the content as well, so the caller
    // adds it first.
    backupgen::BackupFile ContactsFile() const {
        backupgen::BackupFile file;
        file.domain = backupgen::kWhatsAppGroupDomain;
        file.relativePath = backupgen::kWhatsAppContactsPath;
        return file;
    }
    // Passes over null places, since a released contact leaves its place empty instead of
    // shortening the list.
    std::vector<Contact> Contacts() const {
        std::vector<Contact> list;
        for (const WhatsAppContact* c : manager->contacts)
            if (c) list.push_back({c->fullName, c->phone, c->abId, c->whatsAppId});
        return list;
    }
    // Skips conversations made for restored messages. Their keys are counted from 1001 and can
    // equal the key of a live session, so the key alone could give the wrong thread. Gives null
    // when no live session has the key.
    const CWhatsAppSmsThread* Session(int64_t id) const {
        for (const CWhatsAppSmsThread* thread : manager->threads)
            if (thread->sessionId == id && !manager->MadeForRestoredMessages(thread)) return thread;
        return nullptr;
    }
};

TEST_F(WhatsAppContactsTest, EveryContactAndPhoneRowIsAContactWhereverTheBackupKeepsIt) {
    enum class Place { AsWritten, Mddata, OtherLayout };
    struct Case {
        const char* version;
        Place place;
    };
    // 9.3.5 and 10.3.1 stand for the two index generations. The Mddata case empties the flat file
    // of the older one; the last case puts a 15.0 file under its flat name in the root, where that
    // version would not keep it.
    for (const Case& c : {Case{"9.3.5", Place::AsWritten}, Case{"9.3.5", Place::Mddata}, Case{"10.3.1", Place::AsWritten},
                          Case{"15.0", Place::OtherLayout}}) {
        SCOPED_TRACE(std::string(c.version) + " " + std::to_string(static_cast<int>(c.place)));
        WriteWith([&](const std::string& folder, const backupgen::WhatsAppPlan& plan,
                      std::string* error) { return backupgen::WriteWhatsAppBackup(folder, c.version, plan, error); },
                  backupgen::WhatsAppPlan(), "backup");
        const std::string place = Root() + "/" + backupgen::FilePlace(c.version, ContactsFile());
        if (c.place == Place::Mddata) {
            backupgen::BackupFile file = ContactsFile();
            // The bytes have to be read before the move: afterwards the file at this place has
            // size 0, as the assertion below checks.
            file.content = testsupport::ReadText(place);
            ASSERT_FALSE(file.content.empty());
            ASSERT_TRUE(backupgen::MoveIntoMddata(Root(), c.version, file));
            ASSERT_EQ(std::filesystem::file_size(place), 0u);
        } else if (c.place == Place::OtherLayout) {
            std::filesystem::rename(place, Root() + "/" + kWhatsAppContactsFileId);
        }
        // Taken after the file has been moved about, so the comparison at the end of the case
        // covers what the load does and not the set-up.
        const auto before = testsupport::Snapshot(Root());
        testsupport::LogCapture log;
        Open(c.version);
        ASSERT_EQ(manager->LoadSms(nullptr), 0) << log.Text();
        EXPECT_EQ(Contacts(), kSampleContacts);
        // Named by address-book id; 0 (no id on either side) names no one.
        EXPECT_EQ(Session(1)->threadName, "Ann Berg");
        EXPECT_EQ(Session(1)->phone, "+49 151 12345678");
        // Session 200 finds no contact, so it keeps the partner's name and has no phone number.
        EXPECT_EQ(Session(200)->threadName, "Two Hundred");
        EXPECT_EQ(Session(200)->phone, "");
        // The creator by JID, not the earlier contact whose WhatsApp id is empty.
        EXPECT_EQ(Session(3)->groupInfo->creatorName, "No Book");
        // Both Carl Dunn rows carry the same name, so it doesn't matter to the name which of the
        // two phones the creator's JID holds.
        EXPECT_EQ(Session(2)->groupInfo->creatorName, "Carl Dunn");
        EXPECT_EQ(before, testsupport::Snapshot(Root()));
        // The next case writes its backup under the same name, so the manager of this one is let
        // go first.
        Reset();
    }
}

// Tells an absent store from an unreadable one: without the file the load answers 0, with a file
// that lacks the contact table it answers -1. In both cases the conversations must be there with
// the names their own rows carry.
TEST_F(WhatsAppContactsTest, AStoreWithoutContactsLeavesThePartnersNames) {
    struct Case {
        const char* what;
        bool contacts, table;
        int answer;
        const char* logged;
    };
    // A Contacts.sqlite of which nothing can be read is one the load could not read; the conversations
    // are read all the same.
    for (const Case& c : {Case{"no Contacts.sqlite", false, true, 0, nullptr},
                          Case{"no ZWACONTACT", true, false, -1, "Contacts.sqlite has no table ZWACONTACT"}}) {
        SCOPED_TRACE(c.what);
        backupgen::WhatsAppPlan plan;
        // The two switches are separate: the first leaves out the file, the second keeps the file
        // but leaves out ZWACONTACT.
        plan.contacts = c.contacts;
        plan.contactsTable = c.table;
        WriteWith([&](const std::string& folder, const backupgen::WhatsAppPlan& p,
                      std::string* error) { return backupgen::WriteWhatsAppBackup(folder, "15.0", p, error); },
                  plan, "backup");
        testsupport::LogCapture log;
        Open("15.0");
        EXPECT_EQ(manager->LoadSms(nullptr), c.answer);
        EXPECT_EQ(manager->GetContactCount(), 0);
        // Stops here if the conversation is missing, because the next checks go through the
        // pointer.
        ASSERT_NE(Session(1), nullptr);
        // With contacts this session is called "Ann Berg"; "Ann B." is the partner's name from the
        // session row, and the flag below records that origin.
        EXPECT_EQ(Session(1)->threadName, "Ann B.");
        EXPECT_EQ(Session(1)->nameNotFromContacts, 1);
        // A group creator is known by JID alone, so without contacts the name stays empty; the JID
        // is not put in its place.
        EXPECT_EQ(Session(2)->groupInfo->creatorName, "");
        // The first case has no message to look for and leaves this null.
        if (c.logged) {
            EXPECT_NE(log.Text().find(c.logged), std::string::npos) << log.Text();
        }
        Reset();
    }
}

// Needs no backup: the manager is built over nothing and its contact list is set by hand, so the
// result depends on the lookup rules alone.
TEST(WhatsAppLookupTest, ContactsByJidAndByAddressBookId) {
    CWhatsAppManager* bare = new CWhatsAppManager(nullptr, nullptr, "9.0", nullptr);
    auto contact = [](const char* name, int32_t abId, const char* id) {
        auto* made = new WhatsAppContact();
        made->fullName = name;
        made->abId = abId;
        made->whatsAppId = id;
        return made;
    };
    // The null stands first so that both lookups have to step over an emptied place before they
    // reach a match. The contact with an empty id and number 0 comes next, ahead of the ones that
    // should be found.
    bare->contacts = {nullptr, contact("empty id", 0, ""), contact("negative", -5, "4911"), contact("plain", 7, "49111")};
    // Both "4911" and "49111" occur in this JID. The earlier contact wins, although the later one
    // is the exact match.
    EXPECT_EQ(bare->FindContactByJid("49111@s.whatsapp.net")->fullName, "negative") << "first whose id occurs in it";
    // The empty id occurs in any text, so a plain substring search would give the contact "empty
    // id" here.
    EXPECT_EQ(bare->FindContactByJid("12@s.whatsapp.net"), nullptr);
    EXPECT_EQ(bare->FindContactByJid(""), nullptr);
    EXPECT_EQ(bare->FindContactByAbId(-5)->fullName, "negative") << "widened with its sign";
    EXPECT_EQ(bare->FindContactByAbId(7)->fullName, "plain");
    // There is a contact with number 0, yet 0 stands for no number and must give null.
    EXPECT_EQ(bare->FindContactByAbId(0), nullptr);
    // 7 + 2^32 is 4294967303, whose low 32 bits are 7. Cutting the argument to the width of abId
    // would wrongly give "plain".
    EXPECT_EQ(bare->FindContactByAbId(int64_t{7} + (int64_t{1} << 32)), nullptr);
    bare->Release();
}

}  // namespace
