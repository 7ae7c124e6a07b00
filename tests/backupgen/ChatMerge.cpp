// Chat databases for the merge tests (see ChatMerge.h).
#include "backupgen/ChatMerge.h"

#include <sqlite3.h>

#include <cstdio>
#include <functional>

#include "backupgen/Wal.h"

namespace backupgen {

namespace {

// The four tables of a real store, in its own column order.
const char* const kChatStorageTables[] = {
    "CREATE TABLE ZWACHATSESSION ( Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZARCHIVED INTEGER, ZCONTACTABID INTEGER, ZFLAGS INTEGER, ZHIDDEN INTEGER, ZIDENTITYVERIFICATIONEPOCH INTEGER, ZIDENTITYVERIFICATIONSTATE INTEGER, ZMESSAGECOUNTER INTEGER, ZREMOVED INTEGER, ZSESSIONTYPE INTEGER, ZSPOTLIGHTSTATUS INTEGER, ZUNREADCOUNT INTEGER, ZGROUPINFO INTEGER, ZLASTMESSAGE INTEGER, ZPROPERTIES INTEGER, ZLASTMESSAGEDATE TIMESTAMP, ZLOCATIONSHARINGENDDATE TIMESTAMP, ZCONTACTIDENTIFIER VARCHAR, ZCONTACTJID VARCHAR, ZETAG VARCHAR, ZLASTMESSAGETEXT VARCHAR, ZPARTNERNAME VARCHAR, ZSAVEDINPUT VARCHAR );",
    "CREATE TABLE ZWAMESSAGE ( Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZCHILDMESSAGESDELIVEREDCOUNT INTEGER, ZCHILDMESSAGESPLAYEDCOUNT INTEGER, ZCHILDMESSAGESREADCOUNT INTEGER, ZDATAITEMVERSION INTEGER, ZDOCID INTEGER, ZENCRETRYCOUNT INTEGER, ZFILTEREDRECIPIENTCOUNT INTEGER, ZFLAGS INTEGER, ZGROUPEVENTTYPE INTEGER, ZISFROMME INTEGER, ZMESSAGEERRORSTATUS INTEGER, ZMESSAGESTATUS INTEGER, ZMESSAGETYPE INTEGER, ZSORT INTEGER, ZSPOTLIGHTSTATUS INTEGER, ZSTARRED INTEGER, ZCHATSESSION INTEGER, ZGROUPMEMBER INTEGER, ZLASTSESSION INTEGER, ZMEDIAITEM INTEGER, ZMESSAGEINFO INTEGER, ZPARENTMESSAGE INTEGER, ZMESSAGEDATE TIMESTAMP, ZSENTDATE TIMESTAMP, ZFROMJID VARCHAR, ZMEDIASECTIONID VARCHAR, ZPHASH VARCHAR, ZPUSHNAME VARCHAR, ZSTANZAID VARCHAR, ZTEXT VARCHAR, ZTOJID VARCHAR );",
    "CREATE TABLE ZWAMEDIAITEM ( Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZCLOUDSTATUS INTEGER, ZFILESIZE INTEGER, ZMEDIAORIGIN INTEGER, ZMOVIEDURATION INTEGER, ZMESSAGE INTEGER, ZASPECTRATIO FLOAT, ZHACCURACY FLOAT, ZLATITUDE FLOAT, ZLONGITUDE FLOAT, ZMEDIAURLDATE TIMESTAMP, ZAUTHORNAME VARCHAR, ZCOLLECTIONNAME VARCHAR, ZMEDIALOCALPATH VARCHAR, ZMEDIAURL VARCHAR, ZTHUMBNAILLOCALPATH VARCHAR, ZTITLE VARCHAR, ZVCARDNAME VARCHAR, ZVCARDSTRING VARCHAR, ZXMPPTHUMBPATH VARCHAR, ZMEDIAKEY BLOB, ZMETADATA BLOB );",
    "CREATE TABLE Z_PRIMARYKEY (Z_ENT INTEGER PRIMARY KEY, Z_NAME VARCHAR, Z_SUPER INTEGER, Z_MAX INTEGER);",
};

// Z_PRIMARYKEY's entity numbers of a real store for the tables written here.
struct EntityRow {
    int ent;
    const char* name;
    const char* table;
};
const EntityRow kEntities[] = {{4, "WAChatSession", "ZWACHATSESSION"}, {8, "WAMediaItem", "ZWAMEDIAITEM"},
                               {9, "WAMessage", "ZWAMESSAGE"}};

bool Fail(sqlite3* db, std::string* error) {
    if (error && error->empty()) *error = db ? sqlite3_errmsg(db) : "cannot open";
    sqlite3_close(db);
    return false;
}

// Opens a new database at `path`, runs `fill` inside one transaction and leaves it in WAL mode.
bool WriteDatabase(const std::string& path, const std::function<bool(sqlite3*)>& fill, std::string* error) {
    std::remove(path.c_str());
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
        return Fail(db, error);
    if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK || !fill(db) ||
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        return Fail(db, error);
    sqlite3_close(db);
    return MakeWalMode(path, error);
}

// Runs a statement with text and integer parameters in order (a text "\x01NULL" binds NULL).
bool Run(sqlite3* db, const char* sql, const std::vector<std::string>& texts, const std::vector<int64_t>& numbers = {}) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) return false;
    int i = 1;
    for (int64_t n : numbers) sqlite3_bind_int64(stmt, i++, n);
    for (const std::string& t : texts) {
        if (t == "\x01NULL") sqlite3_bind_null(stmt, i++);
        else sqlite3_bind_text(stmt, i++, t.c_str(), -1, SQLITE_TRANSIENT);
    }
    const int rc = sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    return rc == SQLITE_DONE;
}

bool FileItem(const std::string& domain, const std::string& relativePath, const std::string& path,
              std::vector<BackupFile>& items) {
    BackupFile item;
    item.domain = domain;
    item.relativePath = relativePath;
    if (!ReadFileBytes(path, item.content)) return false;
    items.push_back(item);
    return true;
}

}  // namespace

// ---- sms.db ----------------------------------------------------------------------------------------

SmsBackupPlan SmsMergeDestination(int iosMajor) { return SampleSmsBackup(iosMajor); }

SmsBackupPlan SmsMergeSource(int iosMajor) {
    const SmsBackupPlan sample = SampleSmsBackup(iosMajor);
    SmsBackupPlan plan;
    plan.sms.iosMajor = iosMajor;
    plan.people = sample.people;
    // The shared handles under other ROWIDs, and one of the source's own first.
    SmsHandleRow own;
    own.rowId = 1;
    own.id = "+15550100777";
    own.service = "SMS";
    SmsHandleRow first = sample.sms.handles[0], second = sample.sms.handles[1];
    first.rowId = 2;
    second.rowId = 3;
    plan.sms.handles = {own, first, second};
    // The shared chats keep their guids under other ROWIDs; the source's own chat comes first.
    SmsChatRow ownChat;
    ownChat.rowId = 1;
    ownChat.chatIdentifier = own.id;
    ownChat.handles = {1};
    SmsChatRow smsChat = sample.sms.chats[0], mailChat = sample.sms.chats[1];
    smsChat.rowId = 2;
    smsChat.handles = {2};
    mailChat.rowId = 3;
    mailChat.handles = {3};
    plan.sms.chats = {ownChat, smsChat, mailChat};

    const int64_t base = 599529600;
    auto message = [&](int64_t rowId, const std::string& guid, int64_t chat, int64_t handle, int64_t minutes,
                       const char* text, bool fromMe) {
        SmsMessageRow m;
        m.rowId = rowId;
        m.guid = guid;
        m.chats = {chat};
        m.handleId = handle;
        m.date = base + minutes * 60;
        m.text = text;
        m.isFromMe = fromMe;
        return m;
    };
    // Two messages the destination holds too (same guid, the sample's generated from its ROWIDs).
    SmsMessageRow sharedFirst = sample.sms.messages[0], sharedLunch = sample.sms.messages[4];
    plan.sms.messages = {
        message(1, "B7C1A0E2-0001-4000-8000-000000000001", 1, 1, 300, "New number, save it.", false),
        message(2, "B7C1A0E2-0001-4000-8000-000000000002", 1, 0, 301, "Saved.", true),
        message(3, "B7C1A0E2-0001-4000-8000-000000000003", 2, 2, 400, "Running late, sorry.", false),
        message(4, "B7C1A0E2-0001-4000-8000-000000000004", 3, 3, 410, "Photo from the trip", false)};
    for (SmsMessageRow* shared : {&sharedFirst, &sharedLunch}) {
        // The guid the sample's rows get from their ROWID in the destination.
        char guid[64];
        std::snprintf(guid, sizeof guid, "5B1E0C6A-0000-4000-8000-%012lld", static_cast<long long>(shared->rowId));
        shared->guid = guid;
        plan.sms.messages.push_back(*shared);
    }
    plan.sms.messages[4].rowId = 5;
    plan.sms.messages[4].chats = {2};
    plan.sms.messages[4].handleId = 2;
    plan.sms.messages[5].rowId = 6;
    plan.sms.messages[5].chats = {3};
    plan.sms.messages[5].handleId = 3;
    plan.sms.messages[3].attachments = {1};
    SmsAttachmentRow picture;
    picture.rowId = 1;
    picture.guid = "at_0_B7C1A0E2-0004-4000-8000-000000000004";
    picture.createdDate = base + 410 * 60;
    picture.startDate = picture.createdDate;
    picture.filename = "~/Library/SMS/Attachments/0b/11/" + picture.guid + "/IMG_0410.JPG";
    picture.transferName = "IMG_0410.JPG";
    picture.content = std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11) + std::string(64, '\x33') + "\xFF\xD9";
    plan.sms.attachments = {picture};
    return plan;
}

// ---- ChatStorage.sqlite ----------------------------------------------------------------------------

bool WriteChatStorage(const std::string& path, const ChatStoragePlan& plan, std::string* error) {
    return WriteDatabase(
        path,
        [&](sqlite3* db) {
            for (const char* sql : kChatStorageTables)
                if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return false;
            int64_t session = plan.firstPk - 1, message = plan.firstPk - 1, media = plan.firstPk - 1;
            const double date = 600000000.0;
            for (const WaSession& s : plan.sessions) {
                ++session;
                int64_t last = 0;
                for (size_t i = 0; i < s.messages.size(); ++i) {
                    const WaMessage& m = s.messages[i];
                    ++message;
                    last = message;
                    const int64_t mediaPk = m.mediaPath.empty() ? 0 : ++media;
                    if (!Run(db,
                             "INSERT INTO ZWAMESSAGE (Z_PK, Z_ENT, Z_OPT, ZISFROMME, ZMESSAGETYPE, ZSORT, ZCHATSESSION, "
                             "ZMEDIAITEM, ZMESSAGEDATE, ZFROMJID, ZSTANZAID, ZTEXT) VALUES (?1, 9, 1, ?2, ?3, ?4, ?5, "
                             "NULLIF(?6, 0), ?7, ?8, ?9, ?10)",
                             {s.jid, m.stanzaId, m.text},
                             {message, static_cast<int64_t>(i % 2), m.mediaPath.empty() ? 0 : 1,
                              static_cast<int64_t>(i + 1), session, mediaPk, static_cast<int64_t>(date + message * 60)}))
                        return false;
                    if (mediaPk &&
                        !Run(db,
                             "INSERT INTO ZWAMEDIAITEM (Z_PK, Z_ENT, Z_OPT, ZFILESIZE, ZMESSAGE, ZMEDIALOCALPATH) "
                             "VALUES (?1, 8, 1, 2048, ?2, ?3)",
                             {m.mediaPath}, {mediaPk, message}))
                        return false;
                }
                if (!Run(db,
                         "INSERT INTO ZWACHATSESSION (Z_PK, Z_ENT, Z_OPT, ZMESSAGECOUNTER, ZSESSIONTYPE, ZLASTMESSAGE, "
                         "ZCONTACTJID, ZPARTNERNAME) VALUES (?1, 4, 1, ?2, 0, NULLIF(?3, 0), ?4, ?5)",
                         {s.jid, s.partner}, {session, static_cast<int64_t>(s.messages.size()), last}))
                    return false;
            }
            const int64_t maxes[] = {session, media, message};
            for (size_t i = 0; i < 3; ++i)
                if (!Run(db, "INSERT INTO Z_PRIMARYKEY (Z_ENT, Z_NAME, Z_SUPER, Z_MAX) VALUES (?1, ?3, 0, ?2)",
                         {kEntities[i].name}, {kEntities[i].ent, maxes[i]}))
                    return false;
            return true;
        },
        error);
}

ChatStoragePlan ChatStorageDestination() {
    ChatStoragePlan plan;
    plan.sessions = {{"15550100199@s.whatsapp.net",
                      "Alex",
                      {{"3EB0A1B2C3D4E5F60001", "Hi Alex", ""}, {"3EB0A1B2C3D4E5F60002", "Photo", "Media/a/photo.jpg"}}},
                     {"15550100288@s.whatsapp.net", "Sam", {{"3EB0A1B2C3D4E5F60101", "Only here", ""}}}};
    return plan;
}

ChatStoragePlan ChatStorageSource() {
    ChatStoragePlan plan;
    plan.firstPk = 5;
    plan.sessions = {{"15550100377@s.whatsapp.net", "Kim", {{"3EB0A1B2C3D4E5F60201", "From the old phone", "Media/k/voice.opus"}}},
                     {"15550100199@s.whatsapp.net",
                      "Alex",
                      {{"3EB0A1B2C3D4E5F60001", "Hi Alex", ""}, {"3EB0A1B2C3D4E5F60003", "See you", "Media/a/clip.mp4"}}}};
    return plan;
}

// ---- WeChat ----------------------------------------------------------------------------------------

bool WeChatAccountItems(const std::string& account, int side, std::vector<BackupFile>& items, std::string* error) {
    ScratchFolder scratch("backupgen-wechat");
    if (!scratch.ok()) return false;
    const std::string prefix = "Documents/" + account + "/";
    const std::string own = side == 0 ? "wxid_dest" : "wxid_source";
    const std::string mm = scratch.path() + "/MM.sqlite";
    const std::string contact = scratch.path() + "/WCDB_Contact.sqlite";
    const std::string session = scratch.path() + "/session.db";
    const char* chatTable =
        "CREATE TABLE Chat_8c5a1b2d (TableVer INTEGER DEFAULT 1, MesLocalID INTEGER PRIMARY KEY AUTOINCREMENT, "
        "MesSvrID INTEGER DEFAULT 0, CreateTime INTEGER DEFAULT 0, Message TEXT, Status INTEGER DEFAULT 0, "
        "ImgStatus INTEGER DEFAULT 0, Type INTEGER, Des INTEGER)";
    const bool ok =
        WriteDatabase(
            mm,
            [&](sqlite3* db) {
                if (sqlite3_exec(db, chatTable, nullptr, nullptr, nullptr) != SQLITE_OK) return false;
                // A chat only this side has, as its own table.
                const std::string ownTable = "CREATE TABLE Chat_" + std::string(side == 0 ? "d0d0d0d0" : "50505050") +
                                             " (MesLocalID INTEGER PRIMARY KEY AUTOINCREMENT, MesSvrID INTEGER, "
                                             "CreateTime INTEGER, Message TEXT, Type INTEGER, Des INTEGER)";
                if (sqlite3_exec(db, ownTable.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return false;
                const std::string ownInsert = "INSERT INTO Chat_" + std::string(side == 0 ? "d0d0d0d0" : "50505050") +
                                              " (MesSvrID, CreateTime, Message, Type, Des) VALUES (?1, ?2, ?3, 1, 0)";
                return Run(db, "INSERT INTO Chat_8c5a1b2d (MesSvrID, CreateTime, Message, Type, Des) VALUES (?1, ?2, ?3, 1, 0)",
                           {"shared hello"}, {9001, 1600000000}) &&
                       Run(db, "INSERT INTO Chat_8c5a1b2d (MesSvrID, CreateTime, Message, Type, Des) VALUES (?1, ?2, ?3, 1, 1)",
                           {side == 0 ? "only in the destination" : "only in the source"},
                           {side == 0 ? 9100 : 9200, 1600000100 + side}) &&
                       Run(db, ownInsert.c_str(), {"own chat of " + own}, {side == 0 ? 9300 : 9400, 1600000200});
            },
            error) &&
        WriteDatabase(
            contact,
            [&](sqlite3* db) {
                return sqlite3_exec(db,
                                    "CREATE TABLE Friend (userName TEXT PRIMARY KEY, type INTEGER DEFAULT 0, "
                                    "certificationFlag INTEGER DEFAULT 0, imgStatus INTEGER DEFAULT 0, "
                                    "encodeUserName TEXT, dbContactRemark BLOB)",
                                    nullptr, nullptr, nullptr) == SQLITE_OK &&
                       Run(db, "INSERT INTO Friend (userName, type) VALUES (?1, 3)", {"wxid_shared"}) &&
                       Run(db, "INSERT INTO Friend (userName, type) VALUES (?1, 3)", {own});
            },
            error) &&
        WriteDatabase(
            session,
            [&](sqlite3* db) {
                return sqlite3_exec(db,
                                    "CREATE TABLE SessionAbstract (UsrName TEXT UNIQUE, CreateTime INTEGER, "
                                    "UnreadCount INTEGER DEFAULT 0, ConStrRes1 TEXT)",
                                    nullptr, nullptr, nullptr) == SQLITE_OK &&
                       Run(db, "INSERT INTO SessionAbstract (UsrName, CreateTime) VALUES (?1, 1600000000)", {"wxid_shared"}) &&
                       Run(db, "INSERT INTO SessionAbstract (UsrName, CreateTime) VALUES (?1, 1600000200)", {own});
            },
            error);
    return ok && FileItem(kWeChatDomain, prefix + "DB/MM.sqlite", mm, items) &&
           FileItem(kWeChatDomain, prefix + "DB/WCDB_Contact.sqlite", contact, items) &&
           FileItem(kWeChatDomain, prefix + "session/session.db", session, items);
}

}  // namespace backupgen
