// `ravelbox contacts` (see ContactsCommand.h): runs the contacts manager's load task the way any host
// would and reads the records by count and index.
#include "ContactsCommand.h"

#include "Command.h"
#include "DecryptCommand.h"
#include "OpenedBackup.h"
#include "Printers.h"
#include "ravelbox/ContactRecords.h"
#include "ravelbox/Ravelbox.h"

namespace {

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

std::string Trimmed(const std::string& text) {
    size_t begin = text.find_first_not_of(' ');
    if (begin == std::string::npos) return std::string();
    return text.substr(begin, text.find_last_not_of(' ') - begin + 1);
}

// The name as a person reads it: the composed first and last names (the last one already holds the
// middle name), single blanks between.
std::string DisplayedName(const CContact* c) {
    std::string first = Trimmed(c->first), last = Trimmed(c->last);
    if (first.empty() || last.empty()) return first + last;
    return first + " " + last;
}

void PrintJson(const CContact* c, int index, FILE* out, std::string (*escape)(const char*)) {
    std::fprintf(out,
                 "{\"index\": %d, \"row_id\": %d, \"first\": %s, \"middle\": %s, \"last\": %s, \"organization\": %s, "
                 "\"department\": %s, \"display_name\": %s, \"job_title\": %s, \"image\": %s, \"deleted\": %s, "
                 "\"values\": [",
                 index, static_cast<int>(c->rowId), escape(c->first.c_str()).c_str(), escape(c->middle.c_str()).c_str(),
                 escape(c->last.c_str()).c_str(), escape(c->organization.c_str()).c_str(),
                 escape(c->department.c_str()).c_str(), escape(c->displayName.c_str()).c_str(),
                 escape(c->jobTitle.c_str()).c_str(), escape(Slashes(c->imagePath).c_str()).c_str(),
                 c->deleted ? "true" : "false");
    for (size_t v = 0; v < c->values.size(); ++v) {
        const CContactValue* value = c->values[v];
        std::fprintf(out, "%s{\"kind\": \"%s\", \"label\": \"%s\", \"value\": %s}", v ? ", " : "", KindName(value->kind),
                     LabelName(value->label), escape(value->value.c_str()).c_str());
    }
    std::fprintf(out, "]}\n");
}

void PrintText(const CContact* c, int index, FILE* out) {
    const std::string name = DisplayedName(c);
    std::fprintf(out, "%d  %s", index, name.c_str());
    // A contact named after its organisation shows it once.
    if (!c->organization.empty() && c->organization != name) std::fprintf(out, "  %s", c->organization.c_str());
    std::fprintf(out, "%s\n", c->deleted ? " (restored)" : "");
    for (const CContactValue* value : c->values) {
        const char* label = LabelName(value->label);
        std::fprintf(out, "    %s %s%s%s\n", KindName(value->kind), label, *label ? " " : "", value->value.c_str());
    }
}

}  // namespace

int PrintContacts(IDevice* device, const std::string& folder, bool json, FILE* out, FILE* err,
                  std::string (*escape)(const char*)) {
    IContactManager* manager = nullptr;
    device->GetContactManager(&manager, nullptr);
    if (!manager) {
        std::fprintf(err, "ravelbox: no contacts manager\n");
        return 2;
    }
    int loaded = 0;
    if (ITask* load = manager->CreateLoadTask()) {
        loaded = load->Dowork();
        delete load;
    }
    if (loaded < 0) {
        std::fprintf(err, "ravelbox: the address book could not be read (damaged, locked or not a database): %s\n",
                     folder.c_str());
        manager->Release();
        return 2;
    }
    int restored = 0;
    for (int i = 0; i < manager->GetCount(); ++i) {
        const CContact* contact = manager->GetContactByIndex(i);
        if (!contact) continue;
        restored += contact->deleted ? 1 : 0;
        if (json)
            PrintJson(contact, i, out, escape);
        else
            PrintText(contact, i, out);
    }
    const int count = manager->GetCount();
    if (!json) std::fprintf(out, "%d contact%s (%d restored)\n", count, count == 1 ? "" : "s", restored);
    manager->Release();
    return 0;
}

namespace {

int RunContacts(Invocation& call) {
    const std::string& folder = call.operands[0];
    OpenedBackup opened;
    if (!OpenBackup(folder, opened, call.err) || !HasDecryptedCopy(*opened.host, call.err)) return kExitBad;
    if (const char* cards = call.Value("--protocol-backup")) opened.host->contactsBackup = Utf8ToWideHost(cards);
    return PrintContacts(opened.device, folder, call.Flag("--json"), call.out, call.err, JsonText);
}

}  // namespace

extern const Command kContactsCommand = {
    "contacts",
    "list the contacts of the address book (or of a folder of vCard files)",
    "BACKUP_DIR [--protocol-backup DIR] [--json]",
    {{"--protocol-backup DIR", "list the vCard files (3.0, 4.0) of DIR instead of the address book"},
     {"--json", "one JSON object per contact and line"}},
    {{kExitDone, "listed"},
     {kExitBad, "bad arguments, not a backup folder, an address book that cannot be read, an encrypted backup "
                "not decrypted yet"}},
    "contacts ~/Backups/00008030-001A2B3C4D5E6F70",
    "the photo of each contact, in temp/appIconTemp/contactImage/ beside the program",
    &RunContacts,
};
