// The contacts manager's slots: index bounds, the folder of photos, a manager without a device, and
// records freed once at Release.
#include "messages/ContactTestFixture.h"

namespace {

using contacttest::ContactBackupTest;

class ContactManagerTest : public ContactBackupTest {};

TEST_F(ContactManagerTest, SlotsAnswerWithinBounds) {
    Open("10.3.1");
    EXPECT_EQ(manager->GetCount(), 0);
    EXPECT_EQ(manager->GetContactByIndex(-1), nullptr);
    EXPECT_EQ(manager->GetContactByIndex(0), nullptr);
    auto* contact = new CContact();
    manager->contacts.push_back(contact);
    EXPECT_EQ(manager->GetContactByIndex(0), contact);
    EXPECT_EQ(manager->GetContactByIndex(1), nullptr);
    EXPECT_EQ(manager->DeleteSeletedRecord({contact}, nullptr), nullptr);
    EXPECT_EQ(manager->GetCount(), 1);  // the selection's records stay the manager's
    EXPECT_EQ(manager->backupRoots, std::vector<std::wstring>{Utf8ToWide(Root())});
    // Made even when nothing is loaded.
    EXPECT_NE(manager->photoFolder.find("contactImage"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_directory(NativePath(manager->photoFolder)));
}

TEST_F(ContactManagerTest, AManagerWithoutADeviceReadsTheFoldersItIsGiven) {
    Write(backupgen::SampleContactsBackup(10));
    auto* alone = new CContactManager(nullptr, nullptr, nullptr, "9.0");
    EXPECT_TRUE(alone->backupRoots.empty());
    EXPECT_EQ(alone->iosMajor, 9);
    EXPECT_EQ(alone->LoadContact(), 0);
    EXPECT_EQ(alone->GetCount(), 0);
    alone->Release();

    alone = new CContactManager(nullptr, nullptr, nullptr, "9.0");
    alone->AddBackupFolder(Utf8ToWide(Root()));
    EXPECT_EQ(alone->LoadContact(), 0);
    EXPECT_EQ(contacttest::LiveCount(alone), 3);  // the iOS 9 reader finds the sub-folder layout too
    alone->Release();
}

TEST_F(ContactManagerTest, ARecordListedTwiceIsFreedOnce) {
    Open("10.3.1");
    auto* contact = new CContact();
    contact->values = {new CContactValue(), new CContactValue()};
    manager->contacts = {contact, contact};
    manager->restoredCandidates = {contact, new CContact()};
    manager->Release();  // the sanitizer build reports a record freed twice or not at all
    manager = nullptr;
}

}  // namespace
