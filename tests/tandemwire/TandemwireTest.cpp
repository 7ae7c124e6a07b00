// Tandemwire's vCard reader: versions 3.0 and 4.0, structured names and organisations, value types
// and Apple's grouped labels, folded lines and escapes, and what it refuses.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/TestSupport.h"
#include "tandemwire/Tandemwire.h"

namespace {

// The tests write small vCard files, hand a folder or a file to TranslateToContactData and inspect
// the contacts it appends to a list. The first test covers a folder with two card files and a file
// of another type, and checks how names, labels, folded lines and escapes come out. The second
// covers a single file, a card cut short and paths that yield nothing. The contacts are heap
// objects that pass to the caller, so both tests keep the list in a holder that deletes them.
std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// Owns the contacts through its destructor, so they are freed as well when an ASSERT leaves the
// test early.
struct Cards {
    std::vector<CContact*> list;
    ~Cards() {
        for (CContact* c : list) delete c;
    }
};

// Keeps the order of the values, so comparing the pairs also checks that they follow the lines of
// the card.
std::vector<std::pair<int, int>> KindsAndLabels(const CContact* c) {
    std::vector<std::pair<int, int>> out;
    for (const CContactValue* v : c->values) out.emplace_back(v->kind, v->label);
    return out;
}

TEST(TandemwireTest, ReadsTheCardsOfAFolderInNameOrder) {
    testsupport::TempDir dir;
    // Written first and with an upper-case extension, yet it must be read, and after a.vcf. Its
    // lines end in CRLF, those of a.vcf in LF.
    testsupport::WriteText(dir.File("b.VCF"),
                           "BEGIN:VCARD\r\n"
                           "VERSION:4.0\r\n"
                           "N:Smith;Ann;Lee;Dr;Jr\r\n"
                           "FN:Dr Ann Lee Smith\\, Jr\r\n"
                           "ORG:Acme;Research\r\n"
                           "TITLE:Chem\r\n"
                           " ist\r\n"
                           "TEL;TYPE=\"cell,voice\";VALUE=uri:tel:+86 138 0000 0000\r\n"
                           "EMAIL;TYPE=work:ann@example.com\r\n"
                           "item1.URL:https://example.com/ann\r\n"
                           "item1.X-ABLabel:_$!<HomePage>!$_\r\n"
                           "item2.X-ABLabel:Gym\r\n"
                           "item2.TEL:+1 555 0109\r\n"
                           "END:VCARD\r\n");
    testsupport::WriteText(dir.File("a.vcf"),
                           "BEGIN:VCARD\n"
                           "VERSION:3.0\n"
                           "N:;;;;\n"
                           "ORG:Harbor Books;\n"
                           "TEL;TYPE=MAIN:+1 555 0100\n"
                           "TEL;TYPE=HOME;TYPE=pref:+1 555 0101\n"
                           "TEL;type=IPHONE:+1 555 0102\n"
                           "EMAIL;TYPE=INTERNET:shop@example.com\n"
                           "TEL;TYPE=OTHER:+1 555 0103\n"
                           "TEL;TYPE=X-SHOP:+1 555 0104\n"
                           "END:VCARD\n"
                           "BEGIN:VCARD\nVERSION:3.0\nN:;Sam;;;\nEND:VCARD\n");
    // The extension alone keeps this card out; its content would otherwise add a fifth entry.
    testsupport::WriteText(dir.File("notes.txt"), "BEGIN:VCARD\nN:;Ignored;;;\nEND:VCARD\n");
    Cards cards;
    cards.list.push_back(new CContact());  // appended after what the list holds
    ASSERT_TRUE(TranslateToContactData(Wide(dir.path()), cards.list));
    // One contact from before the call, two from a.vcf and one from b.VCF, at indexes 0, 1 to 2
    // and 3.
    ASSERT_EQ(cards.list.size(), 4u);

    const CContact* shop = cards.list[1];
    // N has empty parts and there is no FN, so the organisation stands in as the first name.
    EXPECT_EQ(shop->first, "Harbor Books");
    EXPECT_EQ(shop->organization, "Harbor Books");
    EXPECT_EQ(KindsAndLabels(shop),
              (std::vector<std::pair<int, int>>{{kContactKindPhone, kContactLabelMain}, {kContactKindPhone, kContactLabelHome},
                                                {kContactKindPhone, kContactLabelIPhone}, {kContactKindEmail, kContactLabelNone},
                                                {kContactKindPhone, kContactLabelOther}, {kContactKindPhone, kContactLabelCustom}}));
    EXPECT_EQ(cards.list[2]->first, "Sam");
    EXPECT_TRUE(cards.list[2]->values.empty());

    const CContact* ann = cards.list[3];
    // N lists family, given, additional, prefix and suffix. The prefix goes before the given name,
    // giving "Dr Ann"; the additional name "Lee" fills middle and also leads last, which ends with
    // the suffix.
    EXPECT_EQ(ann->first, "Dr Ann");
    EXPECT_EQ(ann->middle, "Lee");
    EXPECT_EQ(ann->last, "Lee Smith Jr");
    EXPECT_EQ(ann->displayName, "Dr Ann Lee Smith, Jr");
    EXPECT_EQ(ann->organization, "Acme");
    EXPECT_EQ(ann->department, "Research");
    // A line that begins with a blank continues the one before: the break and that blank go, so
    // "Chem" and "ist" join without a gap.
    EXPECT_EQ(ann->jobTitle, "Chemist");
    EXPECT_EQ(ann->rowId, 0);
    EXPECT_EQ(ann->deleted, 0);
    // The item1 label follows its URL while the item2 label precedes its phone number, so a group
    // has to be matched in either order. "Gym" is no built-in label and becomes a custom one.
    EXPECT_EQ(KindsAndLabels(ann),
              (std::vector<std::pair<int, int>>{{kContactKindPhone, kContactLabelMobile}, {kContactKindEmail, kContactLabelWork},
                                                {kContactKindUrl, kContactLabelHomePage}, {kContactKindPhone, kContactLabelCustom}}));
    EXPECT_EQ(ann->values[0]->value, "+86 138 0000 0000");
    EXPECT_EQ(ann->values[2]->value, "https://example.com/ann");
}

TEST(TandemwireTest, OneFileNothingAndHalfCards) {
    testsupport::TempDir dir;
    testsupport::WriteText(dir.File("one.vcf"),
                           "BEGIN:VCARD\nN:Wu;Mei;;;\nEND:VCARD\nBEGIN:VCARD\nN:Cut;Off;;;\nTEL:+1 555 0000\n");
    Cards cards;
    EXPECT_TRUE(TranslateToContactData(Wide(dir.File("one.vcf")), cards.list));
    ASSERT_EQ(cards.list.size(), 1u);  // a card without its end is not taken
    EXPECT_EQ(cards.list[0]->last, "Wu");
    EXPECT_FALSE(TranslateToContactData(Wide(dir.File("missing")), cards.list));
    EXPECT_FALSE(TranslateToContactData(L"", cards.list));
    EXPECT_EQ(cards.list.size(), 1u);
}

}  // namespace
