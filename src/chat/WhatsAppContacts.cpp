// WhatsApp's own contacts (Contacts.sqlite, one contact per contact and phone row), the two lookups the
// conversation reader names conversations and group creators with, and the contact-card parser.
#include <sqlite3.h>

#include <cstdlib>
#include <memory>

#include "Common/GeneralFunction.h"
#include "chat/WhatsAppManager.h"

namespace {

const char* const kSource = "WhatsAppManager";
const LogPlace kContactsPlace{"CWhatsAppManager::GetWhatsAppContect", kSource};
const LogPlace kContactsPlace10{"CWhatsAppManager::GetWhatsAppContectiOS10", kSource};

const char* const kContactsName = "Contacts.sqlite";
// The LEFT JOIN keeps a contact that has no phone row, with a NULL phone; one with two phone rows
// comes back twice. ReadContacts reads the columns by position, so their order here must match its
// indexes 0 to 3.
const char* const kContactsSql =
    "SELECT ZFULLNAME,ZABUSERID,ZPhone,ZWHATSAPPID FROM ZWACONTACT LEFT JOIN zwaphone on ZWACONTACT.Z_PK = ZCONTACT;";
const char* const kBeginLine = "[Ravelbox] : CWhatsAppManager GetSmsContect";
const char* const kEndLine = "[Ravelbox] : CWhatsAppManager GetSmsContect end";

}  // namespace

// A stop set beforehand skips even the log lines here. The iOS 10 variant has no such check: it
// still looks for and opens the database, but the row loop then ends before its first step.
void CWhatsAppManager::GetWhatsAppContect(const std::wstring& root) {
    if (stop) return;
    ReadContacts(root, true);
}

void CWhatsAppManager::GetWhatsAppContectiOS10(const std::wstring& root) { ReadContacts(root, false); }

void CWhatsAppManager::ReadContacts(const std::wstring& root, bool flat) {
    const LogPlace& place = flat ? kContactsPlace : kContactsPlace10;
    FrameLog(place, __LINE__, kBeginLine);
    FoundDatabase found;
    // The flat layout keeps an empty file's bytes in ".mddata" beside it.
    if (!FindDatabase(root, kWhatsAppContactsFileId, flat, found, place, nullptr)) return;
    {
        FrameReading reading(loadTally, place, kContactsName);
        sqlite3_stmt* statement = nullptr;
        if (reading.Open(found, root) == ReadResult::Read && reading.Prepare(kContactsSql, &statement) == SQLITE_OK) {
            int rc = SQLITE_DONE;
            while (!stop && (rc = sqlite3_step(statement)) == SQLITE_ROW) {
                std::unique_ptr<WhatsAppContact> contact(new WhatsAppContact());
                std::string text;
                if (!(text = WhatsAppColumnText(statement, 0)).empty()) contact->fullName = text;
                // An empty column leaves the field as the constructor set it. The id is the text's
                // leading decimal number: "12" gives 12, and text without digits gives 0, which
                // FindContactByAbId never matches.
                if (!(text = WhatsAppColumnText(statement, 1)).empty())
                    contact->abId = static_cast<int32_t>(std::strtoll(text.c_str(), nullptr, 10));
                if (!(text = WhatsAppColumnText(statement, 2)).empty()) contact->phone = text;
                if (!(text = WhatsAppColumnText(statement, 3)).empty()) contact->whatsAppId = text;
                // Rows are appended and the list is not cleared, so contacts read earlier come
                // first in both lookups.
                contacts.push_back(contact.release());
            }
            // After a stop rc may still be SQLITE_ROW or its initial SQLITE_DONE, which says
            // nothing about how the reading ended, so it is not noted.
            if (!stop) reading.NoteStepEnd(rc);
        }
        // Finalizing null does nothing, so this one call also covers a failed open or prepare. It
        // runs before reading is destroyed at the end of the block.
        sqlite3_finalize(statement);
    }
    FrameLog(place, __LINE__, kEndLine);
}

WhatsAppContact* CWhatsAppManager::FindContactByJid(const std::string& jid) const {
    for (WhatsAppContact* contact : contacts)
        // An empty id occurs in every JID: such a contact names no creator.
        if (contact && !contact->whatsAppId.empty() && jid.find(contact->whatsAppId) != std::string::npos)
            return contact;
    return nullptr;
}

WhatsAppContact* CWhatsAppManager::FindContactByAbId(int64_t abId) const {
    // 0 is what an empty id reads as, on both sides: it names no one.
    if (abId == 0) return nullptr;
    // The stored id is widened to 64 bits rather than the wanted one cut to 32, so a value beyond
    // the 32-bit range finds no one.
    for (WhatsAppContact* contact : contacts)
        if (contact && static_cast<int64_t>(contact->abId) == abId) return contact;
    return nullptr;
}

WhatsAppVCard* CWhatsAppManager::ParseVCard(const std::string& card) {
    // The leading line break ties the key to the start of a line; a bare "N:" would also be found
    // inside "FN:".
    std::string name = GetStringBetween(card, "\nN:", "\n", 0);
    const std::string fullName = GetStringBetween(card, "\nFN:", "\n", 0);
    const std::string phone = GetStringBetween(card, "type=VOICE:", "\n", 0);
    ReplaceSubstring(name, ";", "");
    // The caller owns the result, which is never null. N, with its semicolon separators treated
    // first, is used only when FN is empty.
    auto* parsed = new WhatsAppVCard();
    parsed->phone = phone;
    parsed->name = fullName.empty() ? name : fullName;
    return parsed;
}
