// WeChat conversations (CWechatThread, read through IWechatThread and field by field), their messages
// (WechatMessage) and each message's parsed content (WechatMessageContent). The manager owns its
// conversations, a conversation its messages, a message its content records; the host only reads them,
// so the field order and widths below are part of the host interface and stay as they are.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ravelbox/RavelboxFactory.h"  // RAVELBOX_API

class CWechatThread;

// One piece of a message's parsed content: a location, a card, an article, a link, a payment.
struct WechatMessageContent {
    std::string text;          // the main text
    int32_t transferKind = 0;  // money transfer: the kind of transfer
    std::string transferNote;  // money transfer: the note shown with it
    std::string url;           // article: its link
    std::string imageUrl;      // article cover, card head image, link thumbnail address and keys
    std::string reserved;      // never written; keeps the later fields in place
    std::string detail;        // single article's digest, location label, card alias
    std::string statusText;    // split bill: its state
    int32_t noEnvelopeType = 1;  // red envelope: 0 when the envelope names its type
    int32_t awaitingPayment = 0;  // split bill: 1 while money is still due
    int32_t transferPhase = 0;   // money transfer: 1 sent, 2 pending
};

// One message. A plain record without virtual operations; its conversation made it with new and frees
// it, and destroying it frees each of its content records.
struct RAVELBOX_API WechatMessage {
    WechatMessage() = default;
    ~WechatMessage();
    WechatMessage(const WechatMessage&) = delete;
    WechatMessage& operator=(const WechatMessage&) = delete;

    int32_t direction = 0;           // 0 sent by the account's owner, 1 received
    int32_t type = 0;                // WeChat's message type, or the internal code parsing gave it
    int64_t time = 0;                // seconds since 2001-01-01 UTC
    std::string text;                // the message text, or the display text parsing produced
    std::string senderName;          // a recovered conversation's name, on its message
    int32_t deleted = 0;             // 1: recovered from free space or from a conversation file
    std::string localId;             // MesLocalID of a live message, as text
    std::string attachmentPath;      // the attachment's file in the backup
    std::string videoThumbnailPath;  // a video's thumbnail file in the backup
    CWechatThread* thread = nullptr;  // the conversation that holds it; not owned; null when recovered from free space
    int64_t serverId = 0;            // MesSvrID of a live message
    int32_t selected = 1;            // 1: deleted with its conversation; the host sets 0 to keep it
    std::string senderHeadImageUrl;  // head image of a group message's sender
    std::string reservedText1;       // never written
    std::string reservedText2;       // never written
    std::string emojiUrl;            // an emoji message's address
    std::vector<WechatMessageContent*> contents;  // parsed content in the order made; owned
    std::string fileExtension;       // a file message's extension
};

class RAVELBOX_API IWechatThread {
public:
    virtual int32_t GetCount() = 0;                        // number of messages
    virtual WechatMessage* GetMessage(int32_t index) = 0;  // null outside 0 .. count - 1
    virtual int Release() = 0;                             // frees the conversation and its messages

protected:
    ~IWechatThread() = default;  // ended with Release, ReleaseThread or the manager
};

// One conversation. The host reads the fields after the interface pointer directly.
class RAVELBOX_API CWechatThread final : public IWechatThread {
public:
    CWechatThread() = default;
    ~CWechatThread();  // frees every message
    CWechatThread(const CWechatThread&) = delete;
    CWechatThread& operator=(const CWechatThread&) = delete;

    int32_t GetCount() override;
    WechatMessage* GetMessage(int32_t index) override;
    // Also empties this conversation's entry in the list that owns it, so the list's owner never frees
    // it a second time.
    int Release() override;

    std::string userHash;       // the chat table's name after "Chat_", or the partner of a recovered one
    int32_t kind = 4;           // 2 a group, else the contact's type
    std::string displayName;
    std::string userName;       // the partner's WeChat user name
    std::string tableName;      // the chat table the messages come from
    std::string headImageUrl;
    std::string reservedText;   // never written
    std::vector<WechatMessage*> messages;  // owned
    std::wstring databasePath;  // the MM.sqlite file that holds tableName
    std::vector<std::string> members;  // a group's member user names
    std::vector<CWechatThread*>* ownerList = nullptr;  // the manager's list holding it; not read by the host
};
