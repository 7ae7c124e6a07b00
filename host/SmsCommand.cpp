// `ravelbox sms` (see SmsCommand.h): runs the SMS manager's load task the way any host would and
// reads the records by count and index.
#include "SmsCommand.h"

#include <cstdint>
#include <ctime>

#include "Command.h"
#include "ConsoleCallback.h"
#include "DecryptCommand.h"
#include "OpenedBackup.h"
#include "Printers.h"
#include "ravelbox/Ravelbox.h"
#include "ravelbox/SmsRecords.h"

namespace {

// The attachment as the user knows it: its name on the device, and where the backup holds it.
std::string AttachmentName(const SmsAttachment* a) {
    size_t slash = a->fileName.find_last_of('/');
    return slash == std::string::npos ? a->fileName : a->fileName.substr(slash + 1);
}

std::string AttachmentPath(const SmsAttachment* a) {
    return a->files.empty() ? std::string() : Slashes(a->files.front()->localPath);
}

}  // namespace

int PrintSms(IDevice* device, bool messages, bool json, FILE* out, std::string (*escape)(const char*)) {
    ISmsManager* manager = nullptr;
    device->GetSmsManager(&manager, nullptr);
    if (!manager) {
        std::fprintf(stderr, "ravelbox: no SMS manager\n");
        return 2;
    }
    // The load hands its callback to the deleted-row recovery; a negative answer means a database
    // of the backup was there but could not be read.
    ConsoleCallback progress(stderr);
    if (manager->LoadSms(&progress) < 0) {
        std::fprintf(stderr, "ravelbox: the SMS database cannot be read (damaged, cut short or not a database)\n");
        manager->Release();
        return 2;
    }
    int total = 0;
    for (int t = 0; t < manager->GetCount(); ++t) {
        ISmsThread* thread = manager->GetThreadByIndex(t);
        if (!thread) continue;
        const int count = thread->GetCount();
        int deleted = 0;
        for (int m = 0; m < count; ++m) deleted += thread->GetMessage(m)->IsDeleted() ? 1 : 0;
        total += count;
        if (json) {
            std::fprintf(out, "{\"identifier\": %s, \"service\": %s, \"messages\": %d, \"deleted\": %d",
                         escape(thread->GetIdentifier().c_str()).c_str(), escape(thread->GetService().c_str()).c_str(),
                         count, deleted);
        } else {
            std::fprintf(out, "%s\t%s\t%d message%s", thread->GetIdentifier().c_str(), thread->GetService().c_str(),
                         count, count == 1 ? "" : "s");
            if (deleted) std::fprintf(out, " (%d restored)", deleted);
            std::fprintf(out, "\n");
        }
        if (messages && json) std::fprintf(out, ", \"items\": [");
        for (int m = 0; messages && m < count; ++m) {
            // The attachments have no operation; the host reads them from the record's layout.
            // Operations go through the interface: the library exports only its factory.
            ISms* message = thread->GetMessage(m);
            const CSms* sms = static_cast<const CSms*>(message);
            if (json) {
                std::fprintf(out, "%s{\"date\": %s, \"from_me\": %s, \"text\": %s, \"deleted\": %s, \"attachments\": [",
                             m ? ", " : "", escape(IsoUtc(message->GetDate()).c_str()).c_str(),
                             message->GetIsFromMe() ? "true" : "false", escape(message->GetText().c_str()).c_str(),
                             message->IsDeleted() ? "true" : "false");
                for (size_t a = 0; a < sms->attachments.size(); ++a) {
                    const SmsAttachment* att = sms->attachments[a];
                    std::fprintf(out, "%s{\"name\": %s, \"mime_type\": %s, \"path\": %s}", a ? ", " : "",
                                 escape(AttachmentName(att).c_str()).c_str(), escape(att->mimeType.c_str()).c_str(),
                                 escape(AttachmentPath(att).c_str()).c_str());
                }
                std::fprintf(out, "]}");
            } else {
                std::fprintf(out, "  %s  %s%s  %s", IsoUtc(message->GetDate()).c_str(), message->GetIsFromMe() ? "sent" : "received",
                             message->IsDeleted() ? " (restored)" : "", message->GetText().c_str());
                for (const SmsAttachment* att : sms->attachments) {
                    std::string path = AttachmentPath(att);
                    std::fprintf(out, "  [%s%s%s]", AttachmentName(att).c_str(), path.empty() ? "" : " ",
                                 path.empty() ? "" : path.c_str());
                }
                std::fprintf(out, "\n");
            }
        }
        if (json) std::fprintf(out, "%s}\n", messages ? "]" : "");
    }
    if (!json) std::fprintf(out, "%d conversation%s, %d message%s\n", manager->GetCount(),
                            manager->GetCount() == 1 ? "" : "s", total, total == 1 ? "" : "s");
    manager->Release();
    return 0;
}

namespace {

int RunSms(Invocation& call) {
    OpenedBackup opened;
    if (!OpenBackup(call.operands[0], opened, call.err) || !HasDecryptedCopy(*opened.host, call.err)) return kExitBad;
    return PrintSms(opened.device, call.Flag("--messages"), call.Flag("--json"), call.out, JsonText);
}

}  // namespace

extern const Command kSmsCommand = {
    "sms",
    "list the SMS and iMessage conversations",
    "BACKUP_DIR [--messages] [--json]",
    {{"--messages", "also every message of each conversation, newest first"},
     {"--json", "one JSON object per conversation and line"}},
    {{kExitDone, "listed"},
     {kExitBad, "bad arguments, not a backup folder, an sms.db that cannot be read, an encrypted backup not "
                "decrypted yet"}},
    "sms ~/Backups/00008030-001A2B3C4D5E6F70 --messages",
    "none; the backup is only read",
    &RunSms,
};
