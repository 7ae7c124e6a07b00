// The write-back registry over generated backups of both index layouts: every register operation,
// the entry dictionaries, copies by file id, notes files, path moves and the find operations.
#include "ravelbox/ConfigureTool.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "Common/GeneralFunction.h"
#include "Win32Compat.h"
#include "mbdb/RegistryFixture.h"

namespace {

using backupgen::FileId;
using registrytest::Item;
using registrytest::Layout;
using Dictionary = std::map<std::string, boost::any>;

// The notes lookups use this domain from iOS 9 on; below that they look in HomeDomain.
constexpr const char* kNotesDomain = "AppDomainGroup-group.com.apple.notes";
constexpr const char* kWeChat = "AppDomain-com.tencent.xin";

// Every database a register operation looks for, each after a file its lookup must pass over.
std::vector<backupgen::BackupFile> RegistryFiles() {
    // Some neighbours contain the wanted name: "MM.sqlite-wal" starts with "MM.sqlite", and
    // "CloudRecordings.db" ends in "Recordings.db". A looser match would register them, and the
    // tests would see a wrong id or one entry too many.
    return {Item("HomeDomain", "Library/Calendar/Calendar.sqlitedb"),
            Item("HomeDomain", "Library/Safari/Bookmarks.db"),
            Item("WirelessDomain", "Library/CallHistory/call_history.db"),
            Item("HomeDomain", "Library/CallHistoryDB/CallHistory.storedata"),
            Item("HomeDomain", "Library/AddressBook/AddressBookImages.sqlitedb"),
            Item("HomeDomain", "Library/AddressBook/AddressBook.sqlitedb"),
            Item("HomeDomain", "Library/Notes/notes.sqlite"),
            Item(kNotesDomain, "NoteStore.sqlite"),
            Item("HomeDomain", "Library/SMS/sms.db"),
            Item(kWeChat, "Documents/0123abcd/DB/MM.sqlite-wal"),
            Item(kWeChat, "Documents/0123abcd/DB/MM.sqlite"),
            Item(kWeChat, "Documents/4567ef01/DB/MM.sqlite"),
            Item("MediaDomain", "Media/Recordings/CloudRecordings.db"),
            Item("MediaDomain", "Media/Recordings/Recordings.db"),
            Item("AppDomain-com.apple.mobilesafari", "Library/Safari/History.db"),
            Item("AppDomainGroup-group.viber.share.container", "com.viber/database/Contacts.data"),
            Item("AppDomainGroup-group.net.whatsapp.WhatsApp.shared", "ChatStorage.sqlite"),
            Item("AppDomainGroup-group.com.kik.chat", "cores/private/abc123/kik.sqlite"),
            Item("AppDomainGroup-group.com.linecorp.line",
                 "Library/Application Support/PrivateStore/P_u1/Messages/Line.sqlite")};
}

using RegisterOp = bool (ConfigureTool::*)();

// The expected key is not stored but computed from domain and relativePath with FileId. fullName
// is kept apart because the registry does not always use the same form: for the calendar it is the
// bare file name, for the voice memos the whole relative path.
struct RegisterCase {
    const char* name;
    RegisterOp op;
    uint32_t iosMajor;
    const char* domain;
    const char* relativePath;  // of the file that must be found
    const char* fullName;
};

// Call history and notes appear twice, once on each side of the version where their database
// moved: 7 and 8 for the calls, 8 and 9 for the notes. SMS and WeChat are tested separately, since
// the SMS key does not come from the index and WeChat makes two entries.
const RegisterCase kRegisterCases[] = {
    {"calendar", &ConfigureTool::RegisterCalendarDb, 10, "HomeDomain", "Library/Calendar/Calendar.sqlitedb",
     "Calendar.sqlitedb"},
    {"calendar delete", &ConfigureTool::RegisterCalendarDbSelected, 10, "HomeDomain",
     "Library/Calendar/Calendar.sqlitedb", "Calendar.sqlitedb"},
    {"bookmarks", &ConfigureTool::RegisterBookmarksDb, 10, "HomeDomain", "Library/Safari/Bookmarks.db", "Bookmarks.db"},
    {"call history iOS 7", &ConfigureTool::RegisterCallHistoryDb, 7, "WirelessDomain",
     "Library/CallHistory/call_history.db", "call_history.db"},
    {"call history iOS 8", &ConfigureTool::RegisterCallHistoryDb, 8, "HomeDomain",
     "Library/CallHistoryDB/CallHistory.storedata", "CallHistory.storedata"},
    {"address book", &ConfigureTool::RegisterAddressBookDb, 10, "HomeDomain",
     "Library/AddressBook/AddressBook.sqlitedb", "AddressBook.sqlitedb"},
    {"notes iOS 8", &ConfigureTool::RegisterNotesDb, 8, "HomeDomain", "Library/Notes/notes.sqlite", "notes.sqlite"},
    {"notes iOS 9", &ConfigureTool::RegisterNotesDb, 9, kNotesDomain, "NoteStore.sqlite", "NoteStore.sqlite"},
    {"voice memos", &ConfigureTool::RegisterRecordingsDb, 10, "MediaDomain", "Media/Recordings/Recordings.db",
     "Media/Recordings/Recordings.db"},
    {"safari history", &ConfigureTool::RegisterSafariHistoryDb, 10, "AppDomain-com.apple.mobilesafari",
     "Library/Safari/History.db", "Library/Safari/History.db"},
    {"viber", &ConfigureTool::RegisterViberContactsDb, 10, "AppDomainGroup-group.viber.share.container",
     "com.viber/database/Contacts.data", "Contacts.data"},
    {"whatsapp", &ConfigureTool::RegisterWhatsAppDb, 10, "AppDomainGroup-group.net.whatsapp.WhatsApp.shared",
     "ChatStorage.sqlite", "ChatStorage.sqlite"},
    {"kik", &ConfigureTool::RegisterKikDb, 10, "AppDomainGroup-group.com.kik.chat", "cores/private/abc123/kik.sqlite",
     "kik.sqlite"},
    {"line", &ConfigureTool::RegisterLineDb, 10, "AppDomainGroup-group.com.linecorp.line",
     "Library/Application Support/PrivateStore/P_u1/Messages/Line.sqlite", "Line.sqlite"},
};

// Used where each operation must find nothing, so SMS and WeChat belong here too. A new register
// operation has to be added by hand, or that test passes without trying it.
const RegisterOp kAllRegisterOps[] = {
    &ConfigureTool::RegisterCalendarDb,     &ConfigureTool::RegisterCalendarDbSelected,
    &ConfigureTool::RegisterBookmarksDb,    &ConfigureTool::RegisterCallHistoryDb,
    &ConfigureTool::RegisterAddressBookDb,  &ConfigureTool::RegisterNotesDb,
    &ConfigureTool::RegisterSmsDb,          &ConfigureTool::RegisterWeChatDb,
    &ConfigureTool::RegisterRecordingsDb,   &ConfigureTool::RegisterSafariHistoryDb,
    &ConfigureTool::RegisterViberContactsDb, &ConfigureTool::RegisterWhatsAppDb,
    &ConfigureTool::RegisterKikDb,          &ConfigureTool::RegisterLineDb,
};

// The reference points into the tool's own entries, so the tool must outlive it. An unknown key or
// a value of another type throws, so check that the key exists first where a clear failure
// matters.
const Dictionary& EntryOf(const ConfigureTool& tool, const std::string& key) {
    return boost::any_cast<const Dictionary&>(tool.entries.at(key));
}

// The cast needs exactly a std::string; a value stored as a character pointer would throw.
std::string Text(const Dictionary& d, const std::string& key) { return boost::any_cast<std::string>(d.at(key)); }

// The dictionary of a plain registration: the six keys, execute type 0, no parent.
void ExpectRegistered(const ConfigureTool& tool, const std::string& key, const std::string& domain,
                      const std::string& fullName) {
    // ASSERT_EQ leaves this helper before EntryOf would throw on a missing key. It does not end
    // the calling test.
    ASSERT_EQ(tool.entries.count(key), 1u) << key;
    const Dictionary& d = EntryOf(tool, key);
    // The six keys are each read below, so this size also proves that there is no "Parent" key.
    EXPECT_EQ(d.size(), 6u);
    EXPECT_EQ(boost::any_cast<int>(d.at("ExecuteType")), 0);
    EXPECT_EQ(Text(d, "Description"), "");
    EXPECT_EQ(Text(d, "Note"), "No note");
    EXPECT_EQ(Text(d, "Domain"), domain);
    EXPECT_EQ(Text(d, "FullName"), fullName);
    EXPECT_FALSE(boost::any_cast<bool>(d.at("Result")));
}

class ConfigureToolTest : public registrytest::RegistryTest {
protected:
    // A registry over the backup, with the fixture's index unless told another.
    ConfigureTool Tool(uint32_t iosMajor, MbdbIndex* over = nullptr) {
        // The tool is returned by value but holds the index by pointer, so an index passed in must
        // outlive it. parentFileId stays unset; the SMS test sets it itself.
        ConfigureTool tool;
        tool.iosMajor = iosMajor;
        tool.backupFolder = backup;
        tool.workFolder = work;
        tool.keepFolder = keep;
        tool.index = over ? over : &index;
        return tool;
    }
};

TEST_F(ConfigureToolTest, EveryRegisterOperationOverBothLayouts) {
    for (Layout layout : {Layout::kManifestDb, Layout::kManifestMbdb}) {
        SCOPED_TRACE(registrytest::LayoutName(layout));
        // The other layout must not be written over the first one, or files of both would lie in
        // the same folder.
        std::filesystem::remove_all(backup);
        WriteBackup(layout, RegistryFiles());
        // A new index for each layout keeps records loaded from the first from answering for the
        // second. Within a layout it is shared, so the later operations also run over an index
        // that is already loaded.
        MbdbIndex fresh;
        fresh.manifestPath = index.manifestPath;
        for (const RegisterCase& c : kRegisterCases) {
            SCOPED_TRACE(c.name);
            // A new tool for each row, so that the count of one entry below speaks for this
            // operation alone.
            ConfigureTool tool = Tool(c.iosMajor, &fresh);
            EXPECT_TRUE((tool.*c.op)());
            EXPECT_EQ(tool.entries.size(), 1u);
            // The key is computed here from domain and path, which ties the entry to the right
            // file and not merely to one with the same name.
            ExpectRegistered(tool, FileId(c.domain, c.relativePath), c.domain, c.fullName);
        }

        ConfigureTool wechat = Tool(10, &fresh);
        EXPECT_TRUE(wechat.RegisterWeChatDb());  // one MM.sqlite per account, the log beside it passed over
        EXPECT_EQ(wechat.entries.size(), 2u);
        ExpectRegistered(wechat, FileId(kWeChat, "Documents/0123abcd/DB/MM.sqlite"), kWeChat, "MM.sqlite");
        ExpectRegistered(wechat, FileId(kWeChat, "Documents/4567ef01/DB/MM.sqlite"), kWeChat, "MM.sqlite");

        // Forty times "a" is the id of no file written here, so finding it as the key shows that
        // it was taken from parentFileId and not looked up.
        for (const std::string& parent : {std::string(40, 'a'), std::string()}) {
            ConfigureTool sms = Tool(10, &fresh);
            sms.parentFileId = parent;
            EXPECT_TRUE(sms.RegisterSmsDb());
            EXPECT_EQ(sms.entries.size(), 1u);
            ExpectRegistered(sms, parent, "HomeDomain", "SMS/sms.db");  // the host's id, not the index's
        }
    }
}

TEST_F(ConfigureToolTest, NothingToRegisterWithoutIndexOrMatch) {
    // The index is valid and has a record, so a miss in the second round comes from the lookup and
    // not from an empty backup.
    WriteBackup(Layout::kManifestDb, {Item("HomeDomain", "Library/Preferences/other.plist")});
    for (bool withIndex : {false, true}) {
        SCOPED_TRACE(withIndex ? "index without the databases" : "no index");
        // 7 and 10 lie on either side of the version switches for call history and notes, so both
        // branches of each are asked.
        for (uint32_t major : {7u, 10u}) {
            ConfigureTool tool = Tool(major);
            if (!withIndex) tool.index = nullptr;
            // One tool runs all the operations, so the check for no entries at the end covers
            // every one of them.
            for (RegisterOp op : kAllRegisterOps) EXPECT_FALSE((tool.*op)());
            // No file has a negative size, so finding -5 again shows that a failed copy leaves the
            // caller's variable alone.
            int64_t size = -5;
            EXPECT_EQ(tool.CopyNotesFile("NoteStore.sqlite", size), "");
            EXPECT_EQ(size, -5);
            // The empty string proves little here, since a successful registration returns it too;
            // the check on entries below is the one that counts.
            EXPECT_EQ(tool.RegisterNotesFile("NoteStore.sqlite"), "");
            EXPECT_TRUE(tool.FindRecordsContaining("Library/SMS").empty());
            EXPECT_TRUE(tool.FindSmsAttachments("IMG").empty());
            EXPECT_TRUE(tool.entries.empty());
        }
    }
}

TEST_F(ConfigureToolTest, FirstRegistrationWinsAndParentIsOptional) {
    // No index and no folders are set: making and adding entries needs neither.
    ConfigureTool tool;
    // The caller owns what MakeEntry returns. AddEntry is only lent the pointer, so the same
    // object can be changed and added again below.
    std::unique_ptr<ConfigureEntry> entry(tool.MakeEntry("id-1", 1));
    EXPECT_EQ(entry->fileId, "id-1");
    EXPECT_EQ(entry->executeType, 1);
    EXPECT_EQ(entry->description, "");
    EXPECT_EQ(entry->note, "No note");
    entry->domain = "HomeDomain";
    entry->fullName = "first";
    tool.AddEntry(entry.get());
    // Changing the entry after it was added must not reach the registry, which keeps its own copy
    // of the values.
    entry->fullName = "second";
    entry->parent = "parent-id";
    tool.AddEntry(entry.get());  // same id: dropped
    tool.AddEntry(nullptr);
    ASSERT_EQ(tool.entries.size(), 1u);
    // Still six keys: the refused second entry had a parent, and nothing of it may be merged into
    // the first.
    EXPECT_EQ(EntryOf(tool, "id-1").size(), 6u);
    EXPECT_EQ(Text(EntryOf(tool, "id-1"), "FullName"), "first");
    EXPECT_EQ(boost::any_cast<int>(EntryOf(tool, "id-1").at("ExecuteType")), 1);

    // A new id is enough for the same object to be accepted. It still has the parent set above,
    // which now becomes the seventh key.
    entry->fileId = "id-2";
    entry->note = "kept for later";
    tool.AddEntry(entry.get());
    const Dictionary& withParent = EntryOf(tool, "id-2");
    EXPECT_EQ(withParent.size(), 7u);
    EXPECT_EQ(Text(withParent, "Parent"), "parent-id");
    EXPECT_EQ(Text(withParent, "Note"), "kept for later");
}

TEST_F(ConfigureToolTest, CopyByFileIdFollowsTheLayoutAndRefusesWhatIsNotAFile) {
    const std::string present = FileId("HomeDomain", "Library/SMS/sms.db");
    struct Case {
        const char* name;
        // The layout on disk and the version given to the tool are separate, so that they can
        // disagree.
        Layout layout;
        uint32_t iosMajor;
        std::string fileId;
        bool staleDestination;
        bool copied;
    };
    // In the third case the version asks for the sub-folder while the file lies flat, and it must
    // be found all the same. Keep a flat layout in the last case: the checks after the loop use
    // the backup it leaves behind.
    for (const Case& c : {Case{"iOS 9, flat", Layout::kManifestMbdb, 9, present, false, true},
                          Case{"iOS 10, in the id's sub-folder", Layout::kManifestDb, 10, present, false, true},
                          Case{"iOS 10 registry over a flat folder", Layout::kManifestMbdb, 10, present, false, true},
                          Case{"stale destination replaced", Layout::kManifestDb, 10, present, true, true},
                          Case{"missing source", Layout::kManifestDb, 10, FileId("HomeDomain", "none"), false, false},
                          Case{"hostile id", Layout::kManifestMbdb, 9, "../outside", false, false},
                          Case{"upper-case id", Layout::kManifestMbdb, 9, "3D0D7E5FB2CE288813306E4D4636395E047A3D28",
                               false, false}}) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(backup);
        // Without this, a copy from an earlier case would still lie there and break the check that
        // a refused copy leaves no file.
        std::filesystem::remove_all(work);
        const std::string root = work + "/in";
        std::filesystem::create_directories(root);
        WriteBackup(c.layout, {Item("HomeDomain", "Library/SMS/sms.db", "sms bytes")});
        testsupport::WriteText(dir.File("outside"), "outside");
        // The old text is longer than the nine bytes of "sms bytes", so overwriting without
        // cutting the file off would leave a visible tail.
        if (c.staleDestination) testsupport::WriteText(root + "/" + c.fileId, "stale and longer than the file");
        // Taken before the copy and compared after it in each case, because the backup is only
        // read from here.
        const auto before = registrytest::Snapshot(backup);
        ConfigureTool tool = Tool(c.iosMajor);
        const std::string copy = tool.CopyFileToDevicesDirectory(root, c.fileId);
        if (c.copied) {
            EXPECT_EQ(copy, JoinPath(root, c.fileId));  // always flat in the root folder
            EXPECT_EQ(testsupport::ReadText(NativePath(copy)), "sms bytes");
        } else {
            EXPECT_EQ(copy, "");
            // The folder "in" still exists at this point, so the snapshot counts files and not
            // folders. No half-written copy may remain either.
            EXPECT_TRUE(registrytest::Snapshot(work).empty());
        }
        EXPECT_EQ(registrytest::Snapshot(backup), before);
    }

    // Version 9 fits the flat backup left by the last case of the loop, where sms.db lies directly
    // in the folder.
    ConfigureTool tool = Tool(9);
    // A link left at the destination is replaced, not written through.
    std::filesystem::create_symlink(dir.File("elsewhere"), work + "/" + present);
    EXPECT_EQ(tool.CopyFileToDevicesDirectory(work, present), JoinPath(work, present));
    // The link pointed to a file that does not exist, so writing through it would have created
    // that file.
    EXPECT_FALSE(std::filesystem::exists(dir.File("elsewhere")));
    EXPECT_FALSE(std::filesystem::is_symlink(work + "/" + present));
    EXPECT_EQ(tool.CopyFileToDevicesDirectory("w", present), "");  // a root of fewer than two characters
    // In a flat backup the source and the destination are the same path here. Replacing the
    // destination first would destroy the only copy, and the next check reads the bytes to show
    // they are still there.
    EXPECT_EQ(tool.CopyFileToDevicesDirectory(backup, present), "");  // would replace the backup's own file
    EXPECT_EQ(testsupport::ReadText(backup + "/" + present), "sms bytes");
}

TEST_F(ConfigureToolTest, NotesFileIsCopiedIntoBothFoldersOrRegisteredForRemoval) {
    for (Layout layout : {Layout::kManifestDb, Layout::kManifestMbdb}) {
        SCOPED_TRACE(registrytest::LayoutName(layout));
        std::filesystem::remove_all(backup);
        WriteBackup(layout, {Item(kNotesDomain, "Accounts/LocalAccount/Media/abc/Preview.png", "png bytes")});
        // Each layout has its own index, and both tools below share it, so the older version fails
        // over records that include the file.
        MbdbIndex fresh;
        fresh.manifestPath = index.manifestPath;
        const std::string id = FileId(kNotesDomain, "Accounts/LocalAccount/Media/abc/Preview.png");
        ConfigureTool tool = Tool(layout == Layout::kManifestDb ? 10 : 9, &fresh);
        int64_t size = -1;
        const std::string copy = tool.CopyNotesFile("Preview.png", size);
        EXPECT_EQ(copy, JoinPath(work, id));
        // The size is not always the length of the copy: "png bytes" has nine bytes and the flat
        // layout reports 9, while Manifest.db reports 1 for the same content.
        EXPECT_EQ(size, layout == Layout::kManifestDb ? 1 : 9);
        EXPECT_EQ(testsupport::ReadText(NativePath(copy)), "png bytes");
        // The second copy goes to the keep folder under the same id, but only the path in the work
        // folder is returned.
        EXPECT_EQ(testsupport::ReadText(keep + "/" + id), "png bytes");

        // The result is empty on success as well, so the entry itself has to be checked.
        EXPECT_EQ(tool.RegisterNotesFile("Preview.png"), "");
        ASSERT_EQ(tool.entries.count(id), 1u);
        // Databases are registered with execute type 0, a notes file with 1; mixing them up would
        // change what is asked for the file.
        EXPECT_EQ(boost::any_cast<int>(EntryOf(tool, id).at("ExecuteType")), 1);
        EXPECT_EQ(Text(EntryOf(tool, id), "Domain"), kNotesDomain);
        EXPECT_EQ(Text(EntryOf(tool, id), "FullName"), "Preview.png");

        ConfigureTool old = Tool(8, &fresh);  // below iOS 9 notes files are looked for in HomeDomain
        EXPECT_EQ(old.CopyNotesFile("Preview.png", size), "");
        old.RegisterNotesFile("Preview.png");
        EXPECT_TRUE(old.entries.empty());
    }
}

TEST_F(ConfigureToolTest, FilePathIsTakenAsWrittenOrMovedIntoTheBackup) {
    // One file exists only in the backup and one only in the work folder, so each answer below can
    // come from just one place.
    std::filesystem::create_directories(backup + "/ab");
    testsupport::WriteText(backup + "/ab/only-in-backup", "b");
    testsupport::WriteText(work + "/in-work", "w");
    ConfigureTool tool = Tool(10);
    // A path that exists is returned exactly as given, so it is compared without normalizing.
    EXPECT_EQ(tool.GetFilePath(work + "/in-work"), work + "/in-work");  // unchanged, slashes kept
    // Nothing lies at this path, so the work folder at its start is exchanged for the backup
    // folder and the rest, "/ab/only-in-backup", is kept.
    const std::string moved = tool.GetFilePath(work + "/ab/only-in-backup");
    std::string expected = backup + "/ab/only-in-backup";
    // A moved path comes back normalized, unlike one taken as written, so the expected path needs
    // the same treatment.
    NormalizePath(expected);
    EXPECT_EQ(moved, expected);
    EXPECT_EQ(testsupport::ReadText(NativePath(moved)), "b");
    // Missing in both folders, so the answer is empty and not a path that leads nowhere.
    EXPECT_EQ(tool.GetFilePath(work + "/nowhere"), "");
    tool.workFolder.clear();  // nothing to move from
    EXPECT_EQ(tool.GetFilePath(work + "/ab/only-in-backup"), "");
}

TEST_F(ConfigureToolTest, FindsLoadTheIndexThemselves) {
    for (Layout layout : {Layout::kManifestDb, Layout::kManifestMbdb}) {
        SCOPED_TRACE(registrytest::LayoutName(layout));
        std::filesystem::remove_all(backup);
        // Each of the other records breaks one condition of the attachment search: 0b is a folder,
        // 0c is in another domain and 0d has another name. sms.db is no attachment at all.
        WriteBackup(layout, {Item("MediaDomain", "Library/SMS/Attachments/0a/00/IMG_0001.JPG", "jpeg"),
                             Item("MediaDomain", "Library/SMS/Attachments/0b", "", backupgen::kFlagDirectory),
                             Item("HomeDomain", "Library/SMS/Attachments/0c/IMG_0001.JPG", "elsewhere"),
                             Item("MediaDomain", "Library/SMS/Attachments/0d/00/IMG_0002.JPG", "other"),
                             Item("HomeDomain", "Library/SMS/sms.db", "db")});
        MbdbIndex fresh;
        fresh.manifestPath = index.manifestPath;
        ConfigureTool tool = Tool(10, &fresh);
        // Guards the purpose of the test: if the index were already loaded, the finds below would
        // not show that they load it.
        ASSERT_TRUE(fresh.entries.empty());  // no lookup has loaded it yet
        // The pointers are not freed here, and the index has to outlive the list.
        const std::vector<MbdbEntry*> attachments = tool.FindSmsAttachments("IMG_0001");
        ASSERT_EQ(attachments.size(), 1u);
        EXPECT_EQ(attachments[0]->relativePath, "Library/SMS/Attachments/0a/00/IMG_0001.JPG");
        std::vector<std::string> paths;
        // This search is not bound to a domain, so 0c from HomeDomain appears. The path of 0b
        // contains the text too, so it is missing only because it is a folder.
        for (const MbdbEntry* e : tool.FindRecordsContaining("Library/SMS/")) paths.push_back(e->relativePath);
        // The comparison includes the order, so records written in another sequence may need
        // another list here.
        EXPECT_EQ(paths, (std::vector<std::string>{"Library/SMS/Attachments/0a/00/IMG_0001.JPG",
                                                   "Library/SMS/Attachments/0c/IMG_0001.JPG",
                                                   "Library/SMS/Attachments/0d/00/IMG_0002.JPG", "Library/SMS/sms.db"}));
    }
}

}  // namespace
