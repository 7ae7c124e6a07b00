// The SMS records' operations: plain setters and getters, and the chain of ownership
// conversation -> message -> attachment -> file.
#include "ravelbox/SmsRecords.h"

SmsAttachment::~SmsAttachment() {
    for (SmsAttachmentFile* file : files) delete file;
}

CSms::~CSms() {
    for (SmsAttachment* attachment : attachments) delete attachment;
}

void CSms::SetReservedText(std::string value) { reservedText = std::move(value); }
void CSms::SetDate(int64_t value) { date = value; }
void CSms::SetIsFromMe(int32_t value) { isFromMe = value; }
void CSms::SetAuxText(std::string value) { auxText = std::move(value); }
void CSms::SetText(std::string value) { text = std::move(value); }
std::string CSms::GetReservedText() { return reservedText; }
int64_t CSms::GetDate() { return date; }
int32_t CSms::GetIsFromMe() { return isFromMe; }
std::string CSms::GetAuxText() { return auxText; }
std::string CSms::GetText() { return text; }
int32_t CSms::IsDeleted() { return deleted; }
int64_t CSms::GetRowId() { return rowId; }

CSmsThread::~CSmsThread() {
    for (CSms* message : messages) delete message;
}

int32_t CSmsThread::GetCount() { return static_cast<int32_t>(messages.size()); }

ISms* CSmsThread::GetMessage(int32_t index) {
    if (index < 0 || static_cast<size_t>(index) >= messages.size()) return nullptr;
    return messages[static_cast<size_t>(index)];
}

std::string CSmsThread::GetIdentifier() { return identifier; }
std::string CSmsThread::GetService() { return service; }
void CSmsThread::SetIdentifier(std::string value) { identifier = std::move(value); }
