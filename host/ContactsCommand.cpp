// `ravelbox contacts` (see ContactsCommand.h): runs the contacts manager's load task the way any host
// would and reads the records by count and index.
#include "ContactsCommand.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "Command.h"
#include "Listing.h"
#include "OpenedBackup.h"
#include "Printers.h"
#include "ravelbox/ContactRecords.h"
#include "ravelbox/Ravelbox.h"

namespace {

// Used twice in PrintContacts: for the check that the backup holds the address book at all, and
// for the report when loading it fails.
const ListingSource kAddressBook = {
    "address book", "the address book", {{"31bb7ba8914766d4ba40d6dfb6113c8b614be442", "AddressBook.sqlitedb"}}};

// A kind not listed here is printed as "other", so the value itself is still shown.
const char* KindName(int kind) {
    switch (kind) {
        case kContactKindPhone: return "phone";
        case kContactKindEmail: return "email";
        case kContactKindUrl: return "url";
        default: return "other";
    }
}

// Empty for a value without label.
const char* LabelName(int label) {
    // PrintText tests for the empty result to leave out the blank after the label; PrintJson
    // writes it as an empty text.
    switch (label) {
        case kContactLabelHome: return "home";
        case kContactLabelWork: return "work";
        case kContactLabelIPhone: return "iphone";
        case kContactLabelMobile: return "mobile";
        case kContactLabelMain: return "main";
        case kContactLabelOther: return "other";
        case kContactLabelCustom: return "custom";
        case kContactLabelHomePage: return "homepage";
        default: return "";
    }
}

// Removes blanks at both ends but not tabs or newlines: "  Ann  " has its first letter at 2 and
// its last at 4, so 3 characters are kept. A text of blanks alone becomes empty.
std::string Trimmed(const std::string& text) {
    size_t begin = text.find_first_not_of(' ');
    if (begin == std::string::npos) return std::string();
    return text.substr(begin, text.find_last_not_of(' ') - begin + 1);
}

// The name as a person reads it: the composed first and last names (the last one already holds the
// middle name), single blanks between; a card that names its person only by its full name, or whose
// composed name is only its organisation's, shows that full name.
std::string DisplayedName(const CContact* c) {
    const std::string first = Trimmed(c->first), last = Trimmed(c->last);
    // With one part empty the plain concatenation is just the other part, so no stray blank
    // appears.
    const std::string composed = first.empty() || last.empty() ? first + last : first + " " + last;
    const std::string full = Trimmed(c->displayName);
    // "Ann" and "Lee" give "Ann Lee" even if the full name differs. If the composed name is
    // "Corner Bakery" and so is the organisation, a full name of "Ann Lee" is shown instead.
    if (!full.empty() && (composed.empty() || composed == Trimmed(c->organization))) return full;
    return composed;
}

// The photo copied into the folder the user named ("12.jpg"), or empty when the contact has none.
struct Photos {
    std::string folder;  // empty: photos not asked for
    // Once set, Copy makes no further attempt; PrintContacts reports it after the listing.
    std::string error;   // why a photo could not be written

    // The type of the image bytes, for the copy's name.
    static const char* Extension(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        char head[12] = {0};
        in.read(head, sizeof head);
        // Keeps just the bytes that were read, so a short or unreadable file is not matched
        // against the zeros in head.
        const std::string bytes(head, static_cast<size_t>(in.gcount()));
        if (bytes.compare(0, 3, "\xFF\xD8\xFF") == 0) return ".jpg";
        if (bytes.compare(0, 4, "\x89PNG") == 0) return ".png";
        if (bytes.compare(0, 4, "GIF8") == 0) return ".gif";
        // The size test must come first: compare throws when its start lies beyond the end of the
        // string. "ftyp" is looked for at byte 4 because a four-byte length comes before it.
        if (bytes.size() >= 12 && bytes.compare(4, 4, "ftyp") == 0) return ".heic";
        return "";
    }

    // Returns the path of the copy, or empty when photos were not asked for, the contact has none,
    // its file is missing, or an earlier copy failed. The contact is listed in each case. The
    // library's own photo files go when the command ends, so the copying has to happen during the
    // listing.
    std::string Copy(const CContact* c) {
        if (folder.empty() || c->imagePath.empty() || !error.empty()) return std::string();
        const std::string from = Slashes(c->imagePath);
        struct stat st;
        if (stat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::string();
        // The type is appended to the library's file name: temp/12 holding a JPEG becomes
        // DIR/12.jpg.
        const std::string to = folder + "/" + std::filesystem::path(from).filename().string() + Extension(from);
        std::error_code ec;
        // Overwriting lets the command be run again into the same folder, and the error_code form
        // reports a failure without throwing.
        std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
        if (ec) {
            error = "cannot write the photo " + to + ": " + ec.message();
            return std::string();
        }
        return to;
    }
};

void PrintJson(const CContact* c, int index, const std::string& photo, FILE* out) {
    std::vector<std::string> values;
    // Each value becomes a finished JSON object first; the array made of them is then added with
    // Raw, not as a quoted text.
    for (const CContactValue* value : c->values)
        values.push_back(JsonObject()
                             .Text("kind", KindName(value->kind))
                             .Text("label", LabelName(value->label))
                             .Text("value", value->value)
                             .Json());
    JsonObject contact;
    contact.Int("index", index)
        .Int("row_id", c->rowId)
        .Text("name", DisplayedName(c))
        .Text("first", c->first)
        .Text("middle", c->middle)
        .Text("last", c->last)
        .Text("organization", c->organization)
        .Text("department", c->department)
        .Text("display_name", c->displayName)
        .Text("job_title", c->jobTitle);
    // A contact without a copied photo still has the "image" key, as null, so readers find the
    // same keys in every record.
    if (photo.empty()) contact.Null("image");
    else contact.Text("image", photo);
    contact.Bool("deleted", c->deleted != 0).Raw("values", JsonArray(values));
    PrintJsonLine(out, contact);
}

void PrintText(const CContact* c, int index, const std::string& photo, FILE* out) {
    const std::string name = DisplayedName(c);
    // Starts from the same displayed name as the JSON record's "name", passed through OneLine
    // because a record takes one line here.
    std::string line = OneLine(name);
    // A contact named after its organisation shows it once.
    if (!c->organization.empty() && c->organization != name) line += "  " + OneLine(c->organization);
    PrintRecordLine(out, index, line + (c->deleted ? " (restored)" : ""));
    for (const CContactValue* value : c->values) {
        const char* label = LabelName(value->label);
        // Gives "phone mobile VALUE", or "phone VALUE" when there is no label.
        std::fprintf(out, "    %s %s%s%s\n", KindName(value->kind), label, *label ? " " : "", OneLine(value->value).c_str());
    }
    if (!photo.empty()) std::fprintf(out, "    photo %s\n", photo.c_str());
}

// stat follows symbolic links, so a link to a folder is accepted as one.
bool IsFolder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int PrintContacts(IDevice* device, FolderHost& host, const char* cards, const char* photosFolder, bool json, FILE* out,
                  FILE* err) {
    // The cheap checks come before the load, so a mistyped folder is reported without waiting for
    // it.
    if (cards && !IsFolder(cards)) {
        std::fprintf(err, "ravelbox: no such folder: %s (--protocol-backup)\n", cards);
        return kExitBad;
    }
    // Skipped when a vCard folder is named, as the address book is not what gets listed then. It
    // comes before the photo folder is made, so a backup without an address book leaves no empty
    // folder behind.
    if (!cards && HoldsNone(host, kAddressBook)) return ReportAbsent(kAddressBook.noun, err);
    Photos photos;
    if (photosFolder) {
        photos.folder = photosFolder;
        while (photos.folder.size() > 1 && photos.folder.back() == '/') photos.folder.pop_back();
        std::error_code ec;
        std::filesystem::create_directories(photos.folder, ec);
        // IsFolder is asked as well as ec, and "not a folder" is the reason printed when ec holds
        // none.
        if (ec || !IsFolder(photos.folder)) {
            std::fprintf(err, "ravelbox: cannot make the photo folder %s: %s\n", photosFolder,
                         ec ? ec.message().c_str() : "not a folder");
            return kExitBad;
        }
    }
    // Set before the manager is asked for, so that it is in place by the time the load task runs.
    if (cards) host.contactsBackup = Utf8ToWideHost(cards);
    IContactManager* manager = nullptr;
    device->GetContactManager(&manager, nullptr);
    if (!manager) {
        std::fprintf(err, "ravelbox: no contacts manager\n");
        return kExitBad;
    }
    // Negative means the load failed; zero and above go on to the listing. The task belongs to the
    // caller and is deleted after it has run.
    int loaded = 0;
    if (ITask* load = manager->CreateLoadTask()) {
        loaded = load->Dowork();
        delete load;
    }
    if (loaded < 0) {
        // From here on each way out has to release the manager first.
        manager->Release();
        return ReportUnreadable(kAddressBook, host, err);
    }
    const int count = manager->GetCount();
    // A folder without vCards counts as nothing found, exit code 1. An address book that loads but
    // is empty goes on to print "0 contacts (0 restored)" and ends with 0.
    if (cards && count == 0) {
        manager->Release();
        std::fprintf(err, "ravelbox: no vCard contacts in %s\n", cards);
        return kExitNothing;
    }
    int restored = 0;
    for (int i = 0; i < count; ++i) {
        const CContact* contact = manager->GetContactByIndex(i);
        // A null entry is skipped without renumbering, so the printed index stays the manager's
        // own.
        if (!contact) continue;
        restored += contact->deleted ? 1 : 0;
        // Copied before the record is printed, because the record names the path of the copy.
        const std::string photo = photos.Copy(contact);
        if (json)
            PrintJson(contact, i, photo, out);
        else
            PrintText(contact, i, photo, out);
    }
    // Left out with --json, where the output must hold nothing but one object per contact.
    if (!json) std::fprintf(out, "%d contact%s (%d restored)\n", count, count == 1 ? "" : "s", restored);
    manager->Release();
    // A failed photo does not cut the listing short: the contacts are already printed, and the
    // exit code then tells that the photos are incomplete.
    if (!photos.error.empty()) {
        std::fprintf(err, "ravelbox: %s\n", photos.error.c_str());
        return kExitBad;
    }
    return kExitDone;
}

namespace {

int RunContacts(Invocation& call) {
    OpenedBackup opened;
    // operands[0] is there because the synopsis names one operand, BACKUP_DIR, and Parse refuses
    // any other number. `opened` has to outlive PrintContacts, which uses its device and host.
    if (!OpenToRead(call.operands[0], opened, call.err)) return kExitBad;
    return PrintContacts(opened.device, *opened.host, call.Value("--protocol-backup"), call.Value("--photos"),
                         call.Flag("--json"), call.out, call.err);
}

}  // namespace

// A const at namespace scope is local to its file by default; extern makes it visible to the table
// in CommandTable.cpp, which would not link without it. The option names must agree with the
// strings RunContacts asks for.
extern const Command kContactsCommand = {
    "contacts",
    "list the contacts of the address book (or of a folder of vCard files)",
    "BACKUP_DIR [--protocol-backup DIR] [--photos DIR] [--json]",
    {{"--protocol-backup DIR", "list the vCard files (3.0, 4.0) of DIR instead of the address book"},
     {"--photos DIR", "write each contact's photo into DIR (made when missing) and print its path"},
     {"--json", "JSON Lines: one object per contact (\"index\", \"name\", the name fields, \"image\", "
                "\"deleted\", \"values\")"}},
    {{kExitDone, "listed"},
     {kExitNothing, "the backup holds no address book (or DIR no vCard contact)"},
     {kExitBad, "bad arguments, not a backup folder, an address book that cannot be read, no such DIR, a photo "
                "that cannot be written, an encrypted backup not decrypted yet"}},
    "contacts ~/Backups/00008030-001A2B3C4D5E6F70 --photos ~/contact-photos",
    "with --photos, the photos in DIR; the backup is only read",
    &RunContacts,
};
