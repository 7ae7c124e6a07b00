// `ravelbox sms` (see SmsCommand.h): runs the SMS manager's load the way any host would and reads the
// records by count and index.
#include "SmsCommand.h"

#include "Command.h"
#include "ConsoleCallback.h"
#include "Listing.h"
#include "OpenedBackup.h"
#include "Printers.h"
#include "ravelbox/Ravelbox.h"
#include "ravelbox/SmsRecords.h"

namespace {

// Lists the conversations of a backup from the records the SMS manager has loaded, as text lines
// or as one JSON object per conversation. RunSms opens the backup and passes its device and host
// to PrintSms, which does the rest and can equally serve a caller that has opened them itself. A
// backup without the database is told apart from one whose database cannot be read, and this
// source description serves both reports.
const ListingSource kSmsSource = {
    "SMS database (sms.db)", "the SMS database", {{"3d0d7e5fb2ce288813306e4d4636395e047a3d28", "sms.db"}}};

// The attachment as the user knows it: its name on the device, and where the backup holds it.
std::string AttachmentName(const SmsAttachment* a) {
    // "Attachments/ab/IMG_1.jpg" gives "IMG_1.jpg", and a name without a slash is returned whole.
    size_t slash = a->fileName.find_last_of('/');
    return slash == std::string::npos ? a->fileName : a->fileName.substr(slash + 1);
}

std::string AttachmentPath(const SmsAttachment* a) {
    // Uses the first file when there are several. An empty result means the attachment has no file
    // listed, and the test must come first because front() on an empty list is undefined.
    return a->files.empty() ? std::string() : Slashes(a->files.front()->localPath);
}

std::string Plural(int count, const char* noun) {
    // Just 1 is singular, so zero gives "0 messages".
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// The attachments have no operation; the host reads them from the record's layout.
const CSms* Record(ISms* message) { return static_cast<const CSms*>(message); }

std::string JsonMessage(ISms* message) {
    std::vector<std::string> attachments;
    // Record uses a static_cast, which checks nothing at run time, so the message passed in must
    // really be a CSms.
    for (const SmsAttachment* a : Record(message)->attachments)
        attachments.push_back(JsonObject()
                                  .Text("name", AttachmentName(a))
                                  .Text("mime_type", a->mimeType)
                                  .Text("path", AttachmentPath(a))
                                  .Json());
    return JsonObject()
        .Date("date", message->GetDate(), true)
        .Bool("from_me", message->GetIsFromMe())
        .Text("text", message->GetText())
        .Bool("deleted", message->IsDeleted())
        .Raw("attachments", JsonArray(attachments))
        .Json();
}

void PrintTextMessage(ISms* message, FILE* out) {
    // Built first because its length is the indent given to IndentedText for the message text that
    // follows it.
    const std::string head = "  " + IsoUtc(message->GetDate()) + "  " + (message->GetIsFromMe() ? "sent" : "received") +
                             (message->IsDeleted() ? " (restored)" : "") + "  ";
    std::string line = head + IndentedText(message->GetText(), head.size());
    for (const SmsAttachment* a : Record(message)->attachments) {
        const std::string path = AttachmentPath(a);
        // Shows "[IMG_1.jpg path]", or just "[IMG_1.jpg]" when there is no file to point to.
        line += "  [" + OneLine(AttachmentName(a)) + (path.empty() ? "" : " " + path) + "]";
    }
    // The line goes through "%s" because message text may itself contain percent signs.
    std::fprintf(out, "%s\n", line.c_str());
}

}  // namespace

// The device and host are borrowed and stay open. The manager is obtained here and has to be
// released on every way out once it exists, including after a failed load.
int PrintSms(IDevice* device, const FolderHost& host, bool messages, bool json, FILE* out, FILE* err) {
    // Tested before loading, so that a missing database gets its own exit code and is not taken
    // for a failed load.
    if (HoldsNone(host, kSmsSource)) return ReportAbsent(kSmsSource.noun, err);
    ISmsManager* manager = nullptr;
    device->GetSmsManager(&manager, nullptr);
    if (!manager) {
        std::fprintf(err, "ravelbox: no SMS manager\n");
        return kExitBad;
    }
    // The load hands its callback to the deleted-row recovery; a negative answer means a database
    // of the backup was there but could not be read.
    ConsoleCallback progress(err);
    if (manager->LoadSms(&progress) < 0) {
        manager->Release();
        return ReportUnreadable(kSmsSource, host, err);
    }
    int total = 0;
    // The index t is the position in the manager. A null thread is skipped without renumbering the
    // later ones, so the printed numbers still lead back to the same threads.
    for (int t = 0; t < manager->GetCount(); ++t) {
        ISmsThread* thread = manager->GetThreadByIndex(t);
        if (!thread) continue;
        const int count = thread->GetCount();
        int deleted = 0;
        // Counted in a pass of its own because the conversation's line, which shows the number, is
        // printed before its messages.
        for (int m = 0; m < count; ++m) deleted += thread->GetMessage(m)->IsDeleted() ? 1 : 0;
        // Restored messages are included in the total.
        total += count;
        if (json) {
            JsonObject conversation;
            conversation.Int("index", t)
                .Text("identifier", thread->GetIdentifier())
                .Text("service", thread->GetService())
                .Int("messages", count)
                .Int("deleted", deleted);
            // In the JSON "messages" is always the count, so the messages themselves go under
            // "items" and only on request.
            if (messages) {
                std::vector<std::string> items;
                for (int m = 0; m < count; ++m) items.push_back(JsonMessage(thread->GetMessage(m)));
                conversation.Raw("items", JsonArray(items));
            }
            PrintJsonLine(out, conversation);
            continue;
        }
        PrintRecordLine(out, t,
                        OneLine(thread->GetIdentifier()) + "  " + OneLine(thread->GetService()) + "  " +
                            Plural(count, "message") + (deleted ? " (" + std::to_string(deleted) + " restored)" : ""));
        for (int m = 0; messages && m < count; ++m) PrintTextMessage(thread->GetMessage(m), out);
    }
    // The closing totals belong to the text form. In JSON they would break the rule of one
    // conversation per line.
    if (!json)
        std::fprintf(out, "%s, %s\n", Plural(manager->GetCount(), "conversation").c_str(), Plural(total, "message").c_str());
    manager->Release();
    return kExitDone;
}

namespace {

int RunSms(Invocation& call) {
    // Must stay alive until PrintSms returns, since the device and host passed on are reached
    // through it.
    OpenedBackup opened;
    if (!OpenToRead(call.operands[0], opened, call.err)) return kExitBad;
    return PrintSms(opened.device, *opened.host, call.Flag("--messages"), call.Flag("--json"), call.out, call.err);
}

}  // namespace

extern const Command kSmsCommand = {
    "sms",
    "list the SMS and iMessage conversations",
    "BACKUP_DIR [--messages] [--json]",
    {{"--messages", "also every message of each conversation, newest first, under it"},
     {"--json", "JSON Lines: one object per conversation (\"index\", \"identifier\", \"service\", \"messages\", "
                "\"deleted\", with --messages \"items\")"}},
    {{kExitDone, "listed"},
     {kExitNothing, "the backup holds no sms.db"},
     {kExitBad, "bad arguments, not a backup folder, an sms.db that cannot be read, an encrypted backup not "
                "decrypted yet"}},
    "sms ~/Backups/00008030-001A2B3C4D5E6F70 --messages",
    "none; the backup is only read",
    &RunSms,
};
