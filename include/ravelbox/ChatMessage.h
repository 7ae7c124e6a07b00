// One message of a WhatsApp conversation or a Kik chat. The thread that lists it made it with new and
// frees it; the host reads the fields directly, so this is a plain record whose field order and widths
// stay as they are.
#pragma once

#include <cstdint>
#include <string>

struct ChatMessage {
    std::string timeText;      // the stored time as text
    int32_t isFromMe = 0;      // 1: sent by the device's user
    int32_t status = 0;        // the app's status or state value, as stored
    int32_t type = 0;          // the app's message type, as stored
    std::string body;          // the message text
    std::string reservedText;  // never written; keeps the later fields in place
    int32_t deleted = 0;       // 1: restored from the database's free space
    void* attachment = nullptr;  // the app's attachment record, or null; owned by the manager, not the message
    std::string detailText;    // WhatsApp: the sender's push name; Kik: the user's picture file
    int64_t date = 0;          // whole seconds of timeText, in the app's own epoch
};
