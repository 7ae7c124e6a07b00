// SMS and iMessage records: a conversation (CSmsThread) holds its messages (CSms), a message its
// attachments (SmsAttachment), an attachment the backup files of its content (SmsAttachmentFile).
// Only the manager makes them and owns them until its Release; the host reads them through the
// interfaces and, for the fields without an operation, through the layout below, which is fixed.
// The message and conversation classes are exported so a host may name their types when it reads
// those fields.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "ravelbox/RavelboxFactory.h"

struct SmsAttachmentFile {
    SmsAttachmentFile() = default;
    SmsAttachmentFile(const SmsAttachmentFile&) = delete;
    SmsAttachmentFile& operator=(const SmsAttachmentFile&) = delete;

    int32_t reserved0 = 0;
    std::string fileId;     // file id of the backup file (wipe mode only)
    std::string localPath;  // the content: the backup file, or its working copy in wipe mode; empty: not found
    std::string fileName;   // last component of the file's relative path (wipe mode only)
    int64_t size = 0;       // size from the index (wipe mode only)
    uint8_t flagA = 1;
    uint8_t flagB = 0;
};

struct SmsAttachment {
    SmsAttachment() = default;
    ~SmsAttachment();  // deletes its files
    SmsAttachment(const SmsAttachment&) = delete;
    SmsAttachment& operator=(const SmsAttachment&) = delete;

    std::vector<SmsAttachmentFile*> files;
    int32_t reserved0 = 0;
    int32_t attachmentKind = 3;
    int32_t reserved1[2] = {0, 0};
    std::string guid;
    int64_t createdDate = 0;  // as stored
    std::string reservedPath;
    std::string fileName;     // the attachment's path on the device
    uint8_t present = 1;
    int32_t messageRowId = 0;
    int64_t rowId = 0;
    int64_t startDate = 0;    // as stored
    std::string mimeType;
};

class RAVELBOX_API ISms {
public:
    virtual void SetReservedText(std::string text) = 0;
    virtual void SetDate(int64_t date) = 0;
    virtual void SetIsFromMe(int32_t isFromMe) = 0;
    virtual void SetAuxText(std::string text) = 0;
    virtual void SetText(std::string text) = 0;
    virtual std::string GetReservedText() = 0;
    virtual int64_t GetDate() = 0;        // seconds since 2001-01-01 00:00 UTC
    virtual int32_t GetIsFromMe() = 0;
    virtual std::string GetAuxText() = 0; // date_read as decimal text
    virtual std::string GetText() = 0;    // UTF-8
    virtual int32_t IsDeleted() = 0;      // 1 for a message restored from free space
    virtual int64_t GetRowId() = 0;       // 0 for a restored message

protected:
    ~ISms() = default;  // owned by the manager
};

class RAVELBOX_API ISmsThread {
public:
    virtual int32_t GetCount() = 0;                 // number of messages
    virtual ISms* GetMessage(int32_t index) = 0;    // null outside 0 .. count - 1
    virtual std::string GetIdentifier() = 0;        // phone number, e-mail address or group name
    virtual std::string GetService() = 0;           // "SMS", "iMessage", ...

protected:
    ~ISmsThread() = default;  // owned by the manager
};

class RAVELBOX_API CSms final : public ISms {
public:
    CSms() = default;
    ~CSms();  // deletes its attachments
    CSms(const CSms&) = delete;
    CSms& operator=(const CSms&) = delete;

    void SetReservedText(std::string text) override;
    void SetDate(int64_t date) override;
    void SetIsFromMe(int32_t isFromMe) override;
    void SetAuxText(std::string text) override;
    void SetText(std::string text) override;
    std::string GetReservedText() override;
    int64_t GetDate() override;
    int32_t GetIsFromMe() override;
    std::string GetAuxText() override;
    std::string GetText() override;
    int32_t IsDeleted() override;
    int64_t GetRowId() override;

    std::vector<SmsAttachment*> attachments;  // filled only when hasAttachment is 1
    uint8_t hasAttachment = 0;
    uint8_t reservedByte = 0;
    std::string reservedText;
    int64_t date = 0;
    int32_t isFromMe = 0;
    std::string auxText;
    std::string text;
    int64_t rowId = 0;
    int32_t deleted = 0;
    int32_t reservedWords[6] = {0, 0, 0, 0, 0, 0};
    std::string subject;
};

class RAVELBOX_API CSmsThread final : public ISmsThread {
public:
    CSmsThread() = default;
    ~CSmsThread();  // deletes its messages
    CSmsThread(const CSmsThread&) = delete;
    CSmsThread& operator=(const CSmsThread&) = delete;

    int32_t GetCount() override;
    ISms* GetMessage(int32_t index) override;
    std::string GetIdentifier() override;
    std::string GetService() override;
    void SetIdentifier(std::string value);

    int64_t chatRowId = -1;  // chat row the conversation was made from (synthetic for restored ones)
    int64_t handleKey = -1;  // handle of restored messages without a chat, else -1
    std::string identifier;
    int32_t reservedWords[4] = {0, 0, 0, 0};
    std::string guid;
    std::string photoPath;   // the peer's contact photo file, or empty
    std::string reservedText1;
    std::string reservedText2;
    std::string service = "SMS";
    std::set<int64_t> chatRowIds;  // every chat row merged into this conversation
    std::vector<CSms*> messages;   // newest first after the load
};
