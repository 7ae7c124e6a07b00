// Core Data stores of the chat apps (see AppStore.h).
#include "backupgen/AppStore.h"

#include <cctype>
#include <filesystem>
#include <map>
#include <regex>
#include <set>

#include "backupgen/PlistBytes.h"
#include "backupgen/WhatsApp.h"

namespace backupgen {

namespace {

// Turns an app's Core Data store description into a database description and supplies small sample
// stores. SampleChatStore fills an AppStore with a schema, rows and deletions; StoreDatabase then
// adds Core Data's bookkeeping tables and rows, and AppStoreFile passes the result on to become a
// backup item. Entity numbers come from the store itself or, when it gives none, from
// StoreEntities, which reads them out of the join table columns. The order is load-bearing: app
// rows first, then the entity rows that measure them, and the deletions last. This UUID goes into
// both the Z_UUID column and the metadata plist, which have to agree.
const char* const kStoreUuid = "5A1E7C2B-9D3F-4E60-8B71-2C4D6E8F0A13";

// The cast to unsigned char is needed because toupper is undefined for negative values, which a
// plain char above 127 can be.
std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The size test comes first because size() - end.size() would wrap around for a text shorter than
// the ending. A text equal to the ending counts as a match.
bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The metadata plist Core Data keeps in Z_METADATA, as a blob literal.
std::string MetadataPlist() {
    BplistBytes plist;
    // Takes the root's place first, with a placeholder, because the dictionary refers to its keys
    // and values by the numbers Add returns. Set puts the real dictionary there once those numbers
    // are known.
    const uint64_t root = plist.Add(std::string());
    const uint64_t typeKey = plist.Add(BplistBytes::Ascii("NSStoreType"));
    const uint64_t uuidKey = plist.Add(BplistBytes::Ascii("NSStoreUUID"));
    const uint64_t type = plist.Add(BplistBytes::Ascii("SQLite"));
    const uint64_t uuid = plist.Add(BplistBytes::Ascii(kStoreUuid));
    plist.Set(root, plist.Dict({typeKey, uuidKey}, {type, uuid}));
    static const char* hex = "0123456789ABCDEF";
    std::string literal = "X'";
    // Reading into unsigned char keeps both indexes within 0 to 15: the byte 0xAB gives c >> 4 =
    // 10 and c & 15 = 11, so "AB". A signed char could give a negative index.
    for (unsigned char c : plist.Build()) {
        literal += hex[c >> 4];
        literal += hex[c & 15];
    }
    return literal + "'";
}

}  // namespace

// Works in three passes: it sorts the CREATE texts into entity tables and join table hints, gives
// hinted numbers to tables whose names end in the hinted word, then numbers the rest. With the kik
// sample, Z_4CHAT gives 4 to ZKIKCHAT and Z_6MESSAGES gives 6 to ZKIKMESSAGE, while ZKIKATTACHMENT
// and ZKIKUSER take 1 and 2. Statements that create no table, such as indexes, are passed over.
std::vector<StoreEntity> StoreEntities(const std::vector<std::string>& schema) {
    static const std::regex table(R"(CREATE\s+TABLE\s+(?:IF\s+NOT\s+EXISTS\s+)?["\[`]?(\w+))", std::regex::icase);
    // Unlike the table pattern this one is case-sensitive, so a join column has to start with an
    // upper-case "Z_". The letter required after the digits keeps the number and the relation word
    // apart.
    static const std::regex joinColumn(R"(\bZ_(\d+)([A-Za-z]\w*))");
    std::vector<std::string> tables;       // entity tables in schema order
    std::map<std::string, int> numbered;   // table -> number a join table implies
    std::vector<std::pair<int, std::string>> implied;
    for (const std::string& sql : schema) {
        std::smatch match;
        if (!std::regex_search(sql, match, table)) continue;
        const std::string name = match[1];
        if (Upper(name).compare(0, 2, "Z_") == 0) {
            // The columns only: the join table's own name ("Z_4MESSAGES") implies nothing.
            const auto columns = sql.begin() + static_cast<std::ptrdiff_t>(match.position(0) + match.length(0));
            // The PRIMARY KEY clause repeats the column names, so a hint is usually collected
            // twice. The repeat does no harm, as the number is already in taken when it comes up
            // again.
            for (std::sregex_iterator it(columns, sql.end(), joinColumn), end; it != end; ++it)
                implied.emplace_back(std::stoi((*it)[1]), Upper((*it)[2]));
        } else if (Upper(name)[0] == 'Z') {
            tables.push_back(name);
        }
    }
    std::set<int> taken;
    // Hints are handled in the order they were found, and an earlier one keeps its table and
    // number if a later one would claim either.
    for (const auto& [number, relation] : implied) {
        // "MESSAGES" names the entity "...MESSAGE" as well as "...MESSAGES".
        for (const std::string& end : {relation, EndsWith(relation, "S") ? relation.substr(0, relation.size() - 1) : relation}) {
            // There is no break, yet one hint numbers at most one table: once the number is in
            // taken, the remaining tables fail the test. When several names share the ending, the
            // first in schema order gets it. The full word is tried on all tables before the form
            // without its "S".
            for (const std::string& name : tables)
                if (!numbered.count(name) && !taken.count(number) && EndsWith(Upper(name), end)) {
                    numbered[name] = number;
                    taken.insert(number);
                }
        }
    }
    std::vector<StoreEntity> entities;
    // The search for free numbers starts at 1 and skips the implied ones. It never needs to step
    // back, because each number handed out joins taken.
    int next = 1;
    for (const std::string& name : tables) {
        int number = 0;
        if (numbered.count(name)) {
            number = numbered[name];
        } else {
            while (taken.count(next)) ++next;
            number = next;
            taken.insert(number);
        }
        // The result keeps schema order, not number order. Dropping the first character turns
        // ZKIKCHAT into the entity name KIKCHAT.
        entities.push_back({number, name.substr(1), name});
    }
    return entities;
}

// Copies the store and appends to the copy, so the caller's store stays as it was and can be used
// again.
AppDatabase StoreDatabase(const AppStore& store) {
    AppDatabase database;
    database.domain = store.domain;
    database.relativePath = store.relativePath;
    database.schema = store.schema;
    // These CREATE statements have no IF NOT EXISTS, so a store schema that already holds one of
    // the three tables makes the statement fail.
    database.schema.push_back("CREATE TABLE Z_PRIMARYKEY (Z_ENT INTEGER PRIMARY KEY, Z_NAME VARCHAR, Z_SUPER INTEGER, Z_MAX INTEGER)");
    database.schema.push_back("CREATE TABLE Z_METADATA (Z_VERSION INTEGER PRIMARY KEY, Z_UUID VARCHAR(255), Z_PLIST BLOB)");
    database.schema.push_back("CREATE TABLE Z_MODELCACHE (Z_CONTENT BLOB)");
    database.rows = store.rows;
    // Z_MAX is the highest key ever given: taken before the deletions, as Core Data never lowers it.
    const std::vector<StoreEntity> entities = store.entities.empty() ? StoreEntities(store.schema) : store.entities;
    // The subquery runs when the database is built, after the app's rows, and ifnull turns an
    // empty table into 0. In the samples the message table gets Z_MAX 3, although only keys 1 and
    // 2 survive the deletion. Names are pasted in without escaping, so entities given by hand need
    // plain names and a table that the schema creates.
    for (const StoreEntity& entity : entities)
        database.rows.push_back("INSERT INTO Z_PRIMARYKEY VALUES (" + std::to_string(entity.number) + ", '" + entity.name +
                                "', 0, (SELECT ifnull(max(Z_PK), 0) FROM " + entity.table + "))");
    database.rows.push_back("INSERT INTO Z_METADATA VALUES (1, '" + std::string(kStoreUuid) + "', " + MetadataPlist() + ")");
    database.deleteAfter = store.deleteAfter;
    database.walSql = store.walSql;
    database.wal = true;
    return database;
}

// Meant for a store whose walSql is empty, since the result is a single item. A store with log
// commits has to pass StoreDatabase's result to AppDatabaseFiles, which also adds the log.
bool AppStoreFile(const AppStore& store, BackupFile& file, std::string* error) {
    return AppDatabaseFile(StoreDatabase(store), file, error);
}

// Takes the id ready-made instead of hashing a domain and path, and leaves the backup's index
// alone. For the id "3a9f" the place is "3a9f" up to version 9 and "3a/3a9f" from 10.
bool WriteAtFileId(const std::string& folder, const std::string& productVersion, const std::string& fileId,
                   const std::string& bytes) {
    const std::string place = folder + "/" + (MajorOfVersion(productVersion) <= 9 ? fileId : fileId.substr(0, 2) + "/" + fileId);
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(place).parent_path(), ec);
    // The error code is tested rather than the return value, because create_directories also
    // returns false when the folder is already there.
    return !ec && WriteFileBytes(place, bytes);
}

// ---- Samples ----------------------------------------------------------------------------------------------

namespace {

// ChatStorage.sqlite as iOS 15 keeps it (every table and index), with the app's entity numbers.
void WhatsAppSample(AppStore& store) {
    store.domain = "AppDomainGroup-group.net.whatsapp.WhatsApp.shared";
    store.relativePath = "ChatStorage.sqlite";
    store.schema = ChatStorageSchema();
    store.entities = ChatStorageEntities();
    store.rows = {
        "INSERT INTO ZWACHATSESSION (Z_PK, Z_ENT, Z_OPT, ZCONTACTABID, ZSESSIONTYPE, ZLASTMESSAGEDATE, ZCONTACTJID, "
        "ZPARTNERNAME) VALUES (1, 4, 3, 12, 0, 513722800.5, '4915112345678@s.whatsapp.net', 'Ann')",
        "INSERT INTO ZWAMESSAGE (Z_PK, Z_ENT, Z_OPT, ZISFROMME, ZMESSAGESTATUS, ZMESSAGETYPE, ZCHATSESSION, ZMESSAGEDATE, "
        "ZFROMJID, ZPUSHNAME, ZTEXT) VALUES (1, 9, 2, 0, 8, 0, 1, 513722734, '4915112345678@s.whatsapp.net', 'Ann', "
        "'see you at eight')",
        "INSERT INTO ZWAMESSAGE (Z_PK, Z_ENT, Z_OPT, ZISFROMME, ZMESSAGESTATUS, ZMESSAGETYPE, ZCHATSESSION, ZMESSAGEDATE, "
        "ZTOJID, ZTEXT) VALUES (2, 9, 2, 1, 5, 0, 1, 513722800.5, '4915112345678@s.whatsapp.net', 'on my way')",
        "INSERT INTO ZWAMESSAGE (Z_PK, Z_ENT, Z_OPT, ZISFROMME, ZMESSAGESTATUS, ZMESSAGETYPE, ZCHATSESSION, ZMESSAGEDATE, "
        "ZTOJID, ZTEXT) VALUES (3, 9, 2, 1, 5, 0, 1, 513722760.25, '4915112345678@s.whatsapp.net', "
        "'wa-deleted-marker: the old address')",
    };
    // Message 3 has the highest key but a time between those of messages 1 and 2. The chat's
    // last-message date belongs to message 2, so the chat row stays consistent after the deletion.
    store.deleteAfter = {"DELETE FROM ZWAMESSAGE WHERE Z_PK = 3"};
}

// kik.sqlite with the columns the reader addresses (a message row of 20 cells: state 5, type 7, user 14,
// time 16, body 17; a chat row with its user at 7), Core Data's order: integers, relations, times, texts.
void KikSample(AppStore& store) {
    // Kik keeps its store in its app group, under the account's folder.
    store.domain = "AppDomainGroup-group.com.kik.chat";
    store.relativePath = "cores/private/5f3e1c2a9b7d4e60/kik.sqlite";
    store.schema = {
        "CREATE TABLE ZKIKATTACHMENT ( Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZTYPE INTEGER, "
        "ZMESSAGE INTEGER, ZCONTENT VARCHAR )",
        "CREATE TABLE ZKIKCHAT ( Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZFLAGS INTEGER, "
        "ZUNREADCOUNT INTEGER, ZCURRENTMESSAGE INTEGER, ZLASTMESSAGE INTEGER, ZUSER INTEGER, ZDATEUPDATED TIMESTAMP, "
        "ZDRAFTMESSAGE VARCHAR )",
        "CREATE TABLE ZKIKMESSAGE ( Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZFLAGS INTEGER, "
        "ZRENDERINSTRUCTIONSET INTEGER, ZSTATE INTEGER, ZSYSTEMSTATE INTEGER, ZTYPE INTEGER, ZATTACHMENT INTEGER, "
        "ZCARD INTEGER, ZCHAT INTEGER, ZCONTENTMESSAGE INTEGER, ZGROUPCHAT INTEGER, ZREPLYTO INTEGER, ZUSER INTEGER, "
        "ZRECEIVEDTIMESTAMP TIMESTAMP, ZTIMESTAMP TIMESTAMP, ZBODY VARCHAR, ZSTANZAID VARCHAR, ZUID VARCHAR )",
        "CREATE TABLE ZKIKUSER ( Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZCHATUSER INTEGER, ZTYPE "
        "INTEGER, ZDISPLAYNAME VARCHAR, ZEMAIL VARCHAR, ZGROUPTAG VARCHAR, ZJID VARCHAR, ZLASTNAME VARCHAR, ZUSERNAME "
        "VARCHAR )",
        "CREATE TABLE Z_4MESSAGES ( Z_4CHAT INTEGER, Z_6MESSAGES INTEGER, PRIMARY KEY (Z_4CHAT, Z_6MESSAGES) )",
    };
    // These INSERTs name no columns, so each value goes in by position. Adding or moving a column
    // in the schema above means changing the rows too. The entity list stays empty here, and the
    // Z_ENT values 4 and 6 of chat and messages match the numbers StoreEntities derives from
    // Z_4CHAT and Z_6MESSAGES.
    store.rows = {
        "INSERT INTO ZKIKUSER VALUES (1, 8, 1, 1, 1, 'Ann B', NULL, NULL, 'ann_b4@talk.kik.com', 'B', 'ann_b4')",
        "INSERT INTO ZKIKCHAT VALUES (1, 4, 2, 0, 0, 2, 2, 1, 513722800, NULL)",
        "INSERT INTO ZKIKMESSAGE VALUES (1, 6, 1, 0, NULL, 4, 0, 1, NULL, NULL, 1, NULL, NULL, NULL, 1, 513722735, "
        "513722734.9, 'hello there', 's1', 'u1')",
        "INSERT INTO ZKIKMESSAGE VALUES (2, 6, 1, 0, NULL, 4, 0, 2, NULL, NULL, 1, NULL, NULL, NULL, 1, 513722801, "
        "513722800, 'fine, thanks', 's2', 'u2')",
        "INSERT INTO ZKIKMESSAGE VALUES (3, 6, 1, 0, NULL, 4, 0, 1, NULL, NULL, 1, NULL, NULL, NULL, 1, 513722761, "
        "513722760.25, 'kik-deleted-marker: meet at the station', 's3', 'u3')",
        "INSERT INTO Z_4MESSAGES VALUES (1, 1), (1, 2), (1, 3)",
    };
    // Message 3 is also listed in the join table, so both rows go and no live row refers to the
    // deleted message.
    store.deleteAfter = {"DELETE FROM Z_4MESSAGES WHERE Z_6MESSAGES = 3", "DELETE FROM ZKIKMESSAGE WHERE Z_PK = 3"};
}

// Line.sqlite with the columns its readers name, a deleted message row of 14 cells (content type 3,
// time 6 in milliseconds, chat 7, sender 8, text 13), and the chat-member join table.
void LineSample(AppStore& store) {
    store.domain = "AppDomainGroup-group.com.linecorp.line";
    store.relativePath = "Library/Application Support/PrivateStore/P_u423af962f1456db6cba8465cf82bb91b/Messages/Line.sqlite";
    store.schema = {
        "CREATE TABLE ZCHAT ( Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZTYPE INTEGER, ZLASTMESSAGE "
        "INTEGER, ZLASTUPDATED INTEGER, ZMID VARCHAR )",
        "CREATE TABLE ZGROUP ( Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZISVIEWED INTEGER, ZID VARCHAR, "
        "ZNAME VARCHAR, ZPICTURESTATUS VARCHAR )",
        "CREATE TABLE ZMESSAGE ( Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZCONTENTTYPE INTEGER, "
        "ZMESSAGETYPE VARCHAR, ZSENDSTATUS INTEGER, ZTIMESTAMP INTEGER, ZCHAT INTEGER, ZSENDER INTEGER, ZREADCOUNT "
        "INTEGER, ZLATITUDE FLOAT, ZLONGITUDE FLOAT, ZID VARCHAR, ZTEXT VARCHAR )",
        "CREATE TABLE ZUSER ( Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZADDRESSBOOKNAME VARCHAR, ZMID "
        "VARCHAR, ZNAME VARCHAR, ZPICTUREURL VARCHAR )",
        "CREATE TABLE Z_1MEMBERS ( Z_1CHATS INTEGER, Z_12MEMBERS INTEGER, PRIMARY KEY (Z_1CHATS, Z_12MEMBERS) )",
    };
    // The numbers are given by hand because the join table cannot supply them all: Z_1CHATS leads
    // to ZCHAT, but no table name ends in MEMBERS or MEMBER, so 12 would never reach ZUSER.
    // Derived numbers would be 1 to 4 and would not fit the Z_ENT values 7 and 12 in the rows.
    store.entities = {{1, "Chat", "ZCHAT"}, {4, "Group", "ZGROUP"}, {7, "Message", "ZMESSAGE"}, {12, "User", "ZUSER"}};
    // Times here are Unix milliseconds, while the other two samples count seconds from 2001.
    // Message 2 at 1492030000000 is the same moment as 513722800 there, since 513722800 +
    // 978307200 = 1492030000.
    store.rows = {
        "INSERT INTO ZUSER VALUES (1, 12, 1, 'Ann', 'u5f2a90c1d4e3b6a7c8d9e0f1a2b3c4d5', 'Ann', NULL)",
        "INSERT INTO ZCHAT VALUES (1, 1, 2, 0, 2, 1492030000000, 'u5f2a90c1d4e3b6a7c8d9e0f1a2b3c4d5')",
        "INSERT INTO ZMESSAGE VALUES (1, 7, 1, 0, 'R', 1, 1492029934000, 1, 1, 0, NULL, NULL, '611', 'morning')",
        "INSERT INTO ZMESSAGE VALUES (2, 7, 1, 0, 'S', 3, 1492030000000, 1, NULL, 0, NULL, NULL, '612', 'see you')",
        "INSERT INTO ZMESSAGE VALUES (3, 7, 1, 0, 'S', 3, 1492029960250, 1, NULL, 0, NULL, NULL, '613', "
        "'line-deleted-marker: the code is 4711')",
        "INSERT INTO Z_1MEMBERS VALUES (1, 1)",
    };
    store.deleteAfter = {"DELETE FROM ZMESSAGE WHERE Z_PK = 3"};
}

}  // namespace

bool SampleChatStore(const std::string& app, AppStore& store) {
    // Clearing first means nothing from an earlier sample is left over, and an unknown name
    // returns false with an empty store. Names are compared exactly, in lower case.
    store = AppStore();
    if (app == "whatsapp") {
        WhatsAppSample(store);
        return true;
    }
    if (app == "kik") {
        KikSample(store);
        return true;
    }
    if (app == "line") {
        LineSample(store);
        return true;
    }
    return false;
}

}  // namespace backupgen
