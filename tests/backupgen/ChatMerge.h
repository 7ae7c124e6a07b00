// Pairs of chat databases that share some conversations, for the merge tests: two sms.db, two
// WhatsApp ChatStorage.sqlite (the Core Data tables of a real store, WAL mode) and one WeChat account
// (MM.sqlite, WCDB_Contact.sqlite, session/session.db).
#pragma once

#include <string>
#include <vector>

#include "backupgen/BackupGen.h"
#include "backupgen/SmsDb.h"

namespace backupgen {

inline const std::string kChatStorageRelativePath = "ChatStorage.sqlite";
inline const std::string kWeChatDomain = "AppDomain-com.tencent.xin";

// The destination's sms.db is the sample one; the source shares its first two chats (same guids,
// other ROWIDs), holds two of their messages too, adds messages to them and a chat of its own with a
// new handle and an attachment. The group chat is the destination's alone.
SmsBackupPlan SmsMergeDestination(int iosMajor);
SmsBackupPlan SmsMergeSource(int iosMajor);

struct WaMessage {
    std::string stanzaId;
    std::string text;
    std::string mediaPath;  // non-empty: the message has a media item with this local path
};
struct WaSession {
    std::string jid;
    std::string partner;
    std::vector<WaMessage> messages;
};
struct ChatStoragePlan {
    std::vector<WaSession> sessions;
    int64_t firstPk = 1;  // Z_PK of the first row of each entity (another store numbers differently)
};

// Writes ChatStorage.sqlite with Z_PRIMARYKEY counting the rows; WAL mode, checkpointed.
bool WriteChatStorage(const std::string& path, const ChatStoragePlan& plan, std::string* error = nullptr);
// The destination's and the source's stores: one session in both (with one shared message), one each.
ChatStoragePlan ChatStorageDestination();
ChatStoragePlan ChatStorageSource();

// One WeChat account's three databases in AppDomain-com.tencent.xin under Documents/<account>/:
// contacts by userName, messages by MesLocalID's table per chat, sessions by userName. `side` 0 or 1
// gives rows shared by both and rows of its own.
bool WeChatAccountItems(const std::string& account, int side, std::vector<BackupFile>& items,
                        std::string* error = nullptr);

}  // namespace backupgen
