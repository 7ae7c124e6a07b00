// `ravelbox APP BACKUP_DIR [--messages] [--json]` for the chat apps (whatsapp, kik, line, viber, skype,
// qq): one printer for all of them, fed by a view that each app builds over its manager.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

// Fields an app adds to a conversation or a message: a key and its value already written as JSON.
using ChatExtras = std::vector<std::pair<std::string, std::string>>;

struct ChatItem {
    bool hasDate = false;
    int64_t appleSeconds = 0;  // the app's stored time, converted to seconds since 2001-01-01 UTC
    int fromMe = -1;           // 1 sent, 0 received, -1 the record holds no direction
    std::string text;
    bool deleted = false;      // restored from free space
    ChatExtras extras;
};

struct ChatConversation {
    std::string name;
    std::vector<ChatItem> items;
    ChatExtras extras;
};

// What the printer reads of an app's manager.
class ChatSource {
public:
    virtual ~ChatSource() = default;
    // Loads the manager; false with one line in error when the app's data cannot be read.
    virtual bool Load(std::string& error) = 0;
    // Conversations in the manager's index order, released entries counted.
    virtual int Count() = 0;
    // False for a released entry, which is not printed.
    virtual bool Read(int index, ChatConversation& out) = 0;
};

// Text: "NAME<TAB>N messages (M restored)" per conversation, with `messages` a line per message
// ("  DATE  sent|received|-  [restored]  TEXT"), then "X conversations, Y messages". JSON: one object
// per conversation per line, "items" last and only with `messages`. The exit code: 0, or 2 with one
// line on err when the source does not load.
int PrintChat(const std::string& app, ChatSource& source, bool messages, bool json, FILE* out, FILE* err);
