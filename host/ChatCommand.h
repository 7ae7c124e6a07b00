// `ravelbox APP BACKUP_DIR [--messages] [--json]` for the chat apps (whatsapp, kik, line, viber, skype,
// qq): one printer for all of them, fed by a view that each app builds over its manager. It keeps the
// rules of every listing (Listing.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

// Fields an app adds to a conversation or a message: a snake_case key and its value already written
// as JSON.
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

// What loading an app's data came to.
enum class ChatLoad {
    Loaded,
    Absent,      // the backup holds none of the app's databases
    Unreadable,  // a database of the app is there but cannot be read
};

// What the printer reads of an app's manager.
class ChatSource {
public:
    virtual ~ChatSource() = default;
    // Loads the manager. For Absent and Unreadable, error may hold the line to print; left empty, the
    // printer says "no APP data in this backup", or that it cannot be read with the reason the
    // library's log line gives.
    virtual ChatLoad Load(std::string& error) = 0;
    // Conversations in the manager's index order, released entries counted.
    virtual int Count() = 0;
    // False for a released entry, which is not printed.
    virtual bool Read(int index, ChatConversation& out) = 0;
};

// Text: "INDEX  NAME  N messages (M restored)" per conversation, with `messages` a line per message
// under it ("  DATE  sent|received|-  [restored]  TEXT", a text's further lines indented under its
// first), then "X conversations, Y messages". JSON: one object per conversation and line ("index",
// "app", "thread", "messages", "deleted", the extras, "items" last and only with `messages`). The
// index is the manager's. The exit code: 0; 1 when the backup holds none of the app's data; 2 when
// it cannot be read (one line on err).
int PrintChat(const std::string& app, ChatSource& source, bool messages, bool json, FILE* out, FILE* err);
