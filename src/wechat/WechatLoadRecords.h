// The working records of a WeChat load: the chat tables found, the contacts and listed conversations,
// and what a conversation file holds. They belong to the load and never reach the host.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One chat table of an MM.sqlite.
struct WechatChatTable {
    std::string name;
    std::wstring databasePath;  // the file it was found in
};

// One contact of the contact database, or one conversation listed in the session database.
struct WechatFriend {
    std::string userName;
    int32_t type = 0;  // the contact's type; 4 for a listed conversation
    std::string displayName;
    std::string headImageUrl;
    std::vector<std::string> members;  // a group's member user names
    std::string tableName;  // "Chat_" + the MD5 of userName in lower-case hex
};

// What one conversation file of the session folder holds.
struct WechatDeletedSession {
    std::string userName;
    std::string wechatId;
    std::string nickname;
    std::string remarkName;
    std::string headImageUrl;
    int32_t lastMessageTime = 0;
    std::string fromId;
    std::string toId;
    std::string lastMessage;
};
