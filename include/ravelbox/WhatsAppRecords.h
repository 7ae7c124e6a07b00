// WhatsApp records: a conversation (CWhatsAppSmsThread) holds its messages (ChatMessage) and, for a
// group, its group record (WhatsAppSessionInfo); every live message points to a media record
// (WhatsAppMediaItem), which holds the parsed contact card of a card message (WhatsAppVCard). The
// manager makes them and owns the conversations, contacts and media records until its Release (or
// ReleaseThread / ReleaseContact of their index); the host reads the fields directly, so their order
// and widths are fixed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ravelbox/ChatMessage.h"
#include "ravelbox/RavelboxFactory.h"

// A parsed contact card; owned by the media record that holds it.
struct WhatsAppVCard {
    std::string name;
    std::string phone;
};

// One entry of WhatsApp's own contacts (Contacts.sqlite); owned by the manager.
struct WhatsAppContact {
    std::string fullName;     // ZFULLNAME
    std::string phone;        // ZPhone
    int32_t abId = 0;         // ZABUSERID; 0 when empty
    std::string whatsAppId;   // ZWHATSAPPID
    std::string reservedText;
};

// The details of a group conversation; owned by its thread.
struct WhatsAppSessionInfo {
    std::string creatorName;               // full name of the contact matched to the creator, or empty
    std::string creationDate;              // ZCREATIONDATE as the database prints it
    std::string creatorJid;                // ZCREATORJID
    std::vector<std::string> memberNames;  // ZCONTACTNAME of each member, in query order
};

// The media of one live message (mediaId 0 when it has none); owned by the manager.
struct WhatsAppMediaItem {
    WhatsAppMediaItem() = default;
    ~WhatsAppMediaItem() { delete vcard; }
    WhatsAppMediaItem(const WhatsAppMediaItem&) = delete;
    WhatsAppMediaItem& operator=(const WhatsAppMediaItem&) = delete;

    std::string reservedText;
    int32_t mediaId = 0;         // ZWAMEDIAITEM Z_PK
    int64_t fileSize = 0;        // ZFILESIZE
    std::string localPath;       // ZMEDIALOCALPATH, inside the app's container
    std::string thumbPath;       // ZXMPPTHUMBPATH, inside the app's container
    std::string fileName;        // after the last "/" of the media path
    std::string fileId;          // backup file id of the media file (write-back mode only)
    std::string filePath;        // the media file on disk: in the backup, or its working copy in write-back mode
    std::string thumbFilePath;   // the thumbnail in the backup (read mode only)
    std::string vcardText;       // ZVCARDSTRING
    std::string timeText;        // the message's timeText
    WhatsAppVCard* vcard = nullptr;  // the card of a contact message (type 4), else null; owned here
    double longitude = 0.0;      // of a location message (type 5)
    double latitude = 0.0;
};

class RAVELBOX_API IWhatsAppSmsThread {
public:
    virtual int GetCount() = 0;                     // number of messages
    virtual ChatMessage* GetMessage(int index) = 0;  // null outside 0 .. count - 1

protected:
    ~IWhatsAppSmsThread() = default;  // owned by the manager
};

class RAVELBOX_API CWhatsAppSmsThread final : public IWhatsAppSmsThread {
public:
    CWhatsAppSmsThread() = default;
    ~CWhatsAppSmsThread();  // frees its messages and its group record, never their media records
    CWhatsAppSmsThread(const CWhatsAppSmsThread&) = delete;
    CWhatsAppSmsThread& operator=(const CWhatsAppSmsThread&) = delete;

    int GetCount() override;
    ChatMessage* GetMessage(int index) override;

    int32_t reserved0 = 0;
    std::string threadName;       // contact's full name, else the partner's name, else the JID, else "broadcast"
    std::string phone;            // the matched contact's phone
    int64_t sessionId = 0;        // ZWACHATSESSION Z_PK; from 1001 for a conversation of restored messages
    int32_t reserved1 = 0;
    int32_t reserved2 = 0;
    int32_t nameNotFromContacts = 0;  // 1 when no contact matched the address-book id
    std::string avatarPath;       // the profile picture file in the backup, or empty
    WhatsAppSessionInfo* groupInfo = nullptr;  // a group's details, else null; owned here
    std::string jid;              // ZCONTACTJID, cut before its first "@" once the picture was looked up
    int64_t abId = 0;             // ZCONTACTABID
    std::vector<ChatMessage*> messages;  // newest first after the load; owned here
};
