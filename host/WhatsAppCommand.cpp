// `ravelbox whatsapp BACKUP_DIR [--messages | --contacts] [--json]`: the WhatsApp manager's conversations
// through the chat printer (ChatCommand.h), or WhatsApp's own contacts. The manager is loaded the way
// any host would load it and read by count and index; the records' fields are read from their layout.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ChatCommand.h"
#include "Command.h"
#include "LibraryLog.h"
#include "Listing.h"
#include "OpenedBackup.h"
#include "Printers.h"
#include "ravelbox/FileLookup.h"
#include "ravelbox/IWhatsAppManager.h"
#include "ravelbox/Ravelbox.h"
#include "ravelbox/WhatsAppRecords.h"

namespace {

// Reads the WhatsApp conversations or contacts of an opened backup and prints them as text or
// JSON. RunWhatsApp chooses the route: PrintContacts walks the manager's contacts itself, while
// WhatsAppSource turns each thread into a ChatConversation for PrintChat. Both routes start at
// LoadManager, which loads the data and checks the index before anything is read by position. The
// manager it hands back belongs to the caller, even after a failure.
const char kApp[] = "whatsapp";
const char kDefaultReason[] = "damaged, cut short or not a database";

// The reason the library gave for the store it could not read: "ChatStorage.sqlite: file is not a
// database", "Contacts.sqlite has no table ZWACONTACT".
std::string StoreFailure() {
    // The first error line that names either store wins. Within one line ChatStorage.sqlite is
    // tried first, wherever the two names stand.
    for (const std::string& line : LibraryErrors()) {
        for (const char* name : {"ChatStorage.sqlite", "Contacts.sqlite"}) {
            const size_t at = line.find(name);
            if (at == std::string::npos) continue;
            std::string reason = line.substr(at);
            const std::string cannot = std::string(name) + " cannot be read: ";
            // Drops wording that the caller's own message already has: "ChatStorage.sqlite cannot
            // be read: file is not a database" becomes "ChatStorage.sqlite: file is not a
            // database". Other wordings, such as a missing table, pass unchanged.
            if (reason.compare(0, cannot.size(), cannot) == 0) reason = std::string(name) + ": " + reason.substr(cannot.size());
            return reason;
        }
    }
    return kDefaultReason;
}

// Loads the manager: false with the one line to print when the data or the index cannot be read.
bool LoadManager(IDevice* device, IWhatsAppManager*& manager, std::string& error) {
    // Cleared first, so a null pointer afterwards means that the device gave no manager.
    manager = nullptr;
    device->GetWhatsAppManager(&manager, nullptr);
    if (!manager) {
        error = "no WhatsApp manager";
        return false;
    }
    // Only a negative result is a failure. It is tested before the index, so when both are damaged
    // the store is the one reported. The manager stays set on this path and still has to be
    // released.
    if (manager->LoadSms(nullptr) < 0) {
        error = "the WhatsApp data cannot be read: " + OneLine(StoreFailure());
        return false;
    }
    // Names, pictures and media are looked up in the index: one read only in part would leave them out.
    if (CheckBackupIndex(device) != 0) {
        error = "the backup index cannot be read whole (damaged or cut short)";
        return false;
    }
    return true;
}

std::string Path(const std::string& path) { return Slashes(path); }

// The whole seconds a stored time text starts with; false for a text that starts with no number.
bool LeadingSeconds(const std::string& text, int64_t& seconds) {
    char* end = nullptr;
    // strtoll leaves end at the start of the text when it finds no digits: "12.5" gives 12 and
    // true, "abc" and "" give 0 and false. A number out of range is clamped and still counts as
    // found.
    seconds = std::strtoll(text.c_str(), &end, 10);
    return end && end != text.c_str();
}

std::string JsonTextOf(const std::string& text) { return JsonText(text.c_str()); }

// The result is finished JSON, to be placed with Raw and not quoted again; a conversation without
// group info gives null.
std::string JsonGroup(const WhatsAppSessionInfo* group) {
    if (!group) return "null";
    std::vector<std::string> members;
    for (const std::string& name : group->memberNames) members.push_back(JsonTextOf(name));
    int64_t created = 0;
    // A date that does not parse leaves created at 0, so dated goes along to tell it from a real
    // zero.
    const bool dated = LeadingSeconds(group->creationDate, created);
    return JsonObject()
        .Text("creator", group->creatorName)
        .Text("creator_jid", group->creatorJid)
        .Date("created", created, dated)
        .Raw("members", JsonArray(members))
        .Json();
}

// A stored real as JSON: null where JSON has no number for it.
std::string JsonNumber(double value) {
    if (!std::isfinite(value)) return "null";
    char text[64];
    // 17 significant digits let a double be read back unchanged, at the price of forms such as
    // 0.10000000000000001 for 0.1.
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

std::string JsonAttachment(const WhatsAppMediaItem* item) {
    if (!item) return "null";
    // Built as JSON beforehand, so that a missing card becomes a bare null and not the quoted text
    // "null".
    const std::string card = item->vcard ? JsonObject().Text("name", item->vcard->name).Text("phone", item->vcard->phone).Json()
                                         : "null";
    return JsonObject()
        .Int("media_id", item->mediaId)
        .Text("name", item->fileName)
        .Text("path", Path(item->filePath))
        .Text("thumb", Path(item->thumbFilePath))
        .Int("size", item->fileSize)
        .Raw("latitude", JsonNumber(item->latitude))
        .Raw("longitude", JsonNumber(item->longitude))
        .Raw("vcard", card)
        .Json();
}

// The manager's conversations as the chat printer reads them.
class WhatsAppSource : public ChatSource {
public:
    // The device is borrowed and has to outlive this object.
    explicit WhatsAppSource(IDevice* device) : device_(device) {}
    ~WhatsAppSource() override {
        // Covers a failed Load too, since the manager may be set although the data or the index
        // could not be read.
        if (manager_) manager_->Release();
    }

    // Call it once per source: LoadManager clears manager_ without releasing what it held.
    ChatLoad Load(std::string& error) override {
        // A backup without WhatsApp lists no conversation.
        return LoadManager(device_, manager_, error) ? ChatLoad::Loaded : ChatLoad::Unreadable;
    }
    int Count() override { return manager_ ? manager_->GetCount() : 0; }
    // Needs a manager from Load, as manager_ is not tested here the way Count tests it. Messages
    // are appended, so out should arrive with no items.
    bool Read(int index, ChatConversation& out) override {
        IWhatsAppSmsThread* entry = manager_->GetThreadByIndex(index);
        if (!entry) return false;
        // The fields are read from the concrete record and the messages through the interface; the
        // cast relies on the manager's threads being CWhatsAppSmsThread.
        const CWhatsAppSmsThread* thread = static_cast<const CWhatsAppSmsThread*>(entry);
        out.name = thread->threadName;
        // The values are JSON already, which is why texts are quoted here and numbers are not.
        out.extras = {{"jid", JsonTextOf(thread->jid)},
                      {"phone", JsonTextOf(thread->phone)},
                      {"session_id", std::to_string(thread->sessionId)},
                      {"ab_id", std::to_string(thread->abId)},
                      {"avatar", JsonTextOf(Path(thread->avatarPath))},
                      {"group", JsonGroup(thread->groupInfo)}};
        for (int m = 0; m < entry->GetCount(); ++m) {
            const ChatMessage* message = entry->GetMessage(m);
            // Skipped messages leave no gap, so a position in out.items can be lower than the
            // manager's m.
            if (!message) continue;
            ChatItem item;
            // Decided by the stored text and not by the number, so a date of 0 differs from no
            // date.
            item.hasDate = !message->timeText.empty();
            item.appleSeconds = message->date;
            item.fromMe = message->isFromMe ? 1 : 0;
            item.text = message->body;
            item.deleted = message->deleted != 0;
            item.extras = {{"type", std::to_string(message->type)},
                           {"status", std::to_string(message->status)},
                           {"push_name", JsonTextOf(message->detailText)},
                           {"attachment", JsonAttachment(static_cast<const WhatsAppMediaItem*>(message->attachment))}};
            out.items.push_back(item);
        }
        return true;
    }

private:
    IDevice* device_;
    IWhatsAppManager* manager_ = nullptr;
};

// `--contacts`: "INDEX  NAME<TAB>PHONE<TAB>AB_ID<TAB>JID" per contact, then "N contacts".
int PrintContacts(IDevice* device, bool json, FILE* out, FILE* err) {
    IWhatsAppManager* manager = nullptr;
    std::string error;
    if (!LoadManager(device, manager, error)) {
        // The index check can fail after a complete load, which leaves a manager to release here.
        if (manager) manager->Release();
        std::fprintf(err, "ravelbox: %s\n", error.c_str());
        return kExitBad;
    }
    int listed = 0;
    // Printed indexes stay the manager's own: if entry 1 of 0 to 2 is null, the lines carry 0 and
    // 2 and the total says 2.
    for (int i = 0; i < manager->GetContactCount(); ++i) {
        const WhatsAppContact* contact = manager->GetContactByIndex(i);
        if (!contact) continue;
        ++listed;
        if (json) {
            PrintJsonLine(out, JsonObject()
                                   .Int("index", i)
                                   .Text("app", kApp)
                                   .Text("contact", contact->fullName)
                                   .Text("phone", contact->phone)
                                   .Int("ab_id", contact->abId)
                                   .Text("jid", contact->whatsAppId));
            continue;
        }
        PrintRecordLine(out, i,
                        OneLine(contact->fullName) + "\t" + OneLine(contact->phone) + "\t" + std::to_string(contact->abId) +
                            "\t" + OneLine(contact->whatsAppId));
    }
    // Left out with --json, where each output line is one contact object.
    if (!json) std::fprintf(out, "%d contacts\n", listed);
    manager->Release();
    return kExitDone;
}

int RunWhatsApp(Invocation& call) {
    // Refused before the backup is opened.
    if (call.Flag("--contacts") && call.Flag("--messages")) return call.UsageError("give --messages or --contacts, not both");
    OpenedBackup opened;
    if (!OpenToRead(call.operands[0], opened, call.err)) return kExitBad;
    if (call.Flag("--contacts")) return PrintContacts(opened.device, call.Flag("--json"), call.out, call.err);
    // Declared after opened, so it is destroyed first and releases the manager while the device is
    // still held.
    WhatsAppSource source(opened.device);
    return PrintChat(kApp, source, call.Flag("--messages"), call.Flag("--json"), call.out, call.err);
}

}  // namespace

// A const at namespace scope is private to its source file by default; extern makes it visible to
// others, and for that it must also stand outside the unnamed namespace.
extern const Command kWhatsAppCommand = {
    "whatsapp",
    "list the WhatsApp conversations (or WhatsApp's contacts)",
    "BACKUP_DIR [--messages | --contacts] [--json]",
    {{"--messages", "also every message of each conversation, newest first, under it"},
     {"--contacts", "WhatsApp's contacts instead: name, phone, address-book id and WhatsApp id"},
     {"--json", "JSON Lines: one object per conversation (\"index\", \"app\", \"thread\", \"messages\", \"deleted\", "
                "\"jid\", \"phone\", \"session_id\", \"ab_id\", \"avatar\", \"group\", with --messages \"items\"), or "
                "per contact (\"index\", \"app\", \"contact\", \"phone\", \"ab_id\", \"jid\")"}},
    {{kExitDone, "listed (a backup without WhatsApp lists nothing)"},
     {kExitBad, "bad arguments, not a backup folder, a WhatsApp store or backup index that cannot be read, an "
                "encrypted backup not decrypted yet"}},
    "whatsapp ~/Backups/00008030-001A2B3C4D5E6F70 --messages",
    "none; the backup is only read",
    &RunWhatsApp,
};
