// WhatsApp's two databases as the app group keeps them: ChatStorage.sqlite with every table and index of
// iOS 15 (and an older message table of 30 columns), and Contacts.sqlite, both in WAL mode; the sample
// conversations cover what the reader tells apart (contacts' names, groups, status JIDs, captions, cards,
// locations, media with and without thumbnails, equal and fractional dates) and messages deleted with
// secure_delete off; the media files, thumbnails and profile pictures the index lists.
#pragma once

#include <string>
#include <vector>

#include "backupgen/AppStore.h"

namespace backupgen {

inline const std::string kWhatsAppGroupDomain = "AppDomainGroup-group.net.whatsapp.WhatsApp.shared";
inline const std::string kChatStoragePath = "ChatStorage.sqlite";
inline const std::string kWhatsAppContactsPath = "Contacts.sqlite";
inline const std::string kWhatsAppDeletedMarker = "wa-deleted-marker";

// The message table's generation: 34 columns as iOS 15 has it, or the older 30.
enum class WhatsAppLayout { Current, Older };

// ChatStorage.sqlite's tables and indexes in the device's order (Core Data's own three tables aside,
// which StoreDatabase adds), and its entity numbers.
std::vector<std::string> ChatStorageSchema(WhatsAppLayout layout = WhatsAppLayout::Current);
std::vector<StoreEntity> ChatStorageEntities();

struct WhatsAppPlan {
    WhatsAppLayout layout = WhatsAppLayout::Current;
    bool sample = true;              // the sample conversations below; false: only extraRows
    std::vector<std::string> extraRows;     // more INSERTs into ChatStorage.sqlite
    std::vector<std::string> extraDeletes;  // more rows deleted afterwards
    std::string walSql;              // commits left in ChatStorage.sqlite's indexed log
    bool contacts = true;            // Contacts.sqlite beside it
    bool contactsTable = true;       // false: a Contacts.sqlite without ZWACONTACT
    bool mediaFiles = true;          // the media files, thumbnails and profile pictures in the index
};

// The sample (see WhatsApp.cpp for every row):
//  contacts  Ann Berg (ab 12, 4915112345678), Carl Dunn (ab 34, two phones: 15550100, 15550101),
//            Eve Null (ab 56, no phone), Empty Id (ab 78, empty ZWHATSAPPID), No Book (no ab id, 447700900)
//  sessions  1 Ann (ab 12; text, image with caption, equal dates), 2 group "Climbing" (ZGROUPINFO 1,
//            creator Carl, members Carl, Eve), 3 group "Family" (ZGROUPINFO 2, creator No Book, member
//            Kim), 4 "0@status", 5 "status@broadcast", 6 "4915199999999@status", 7 without JID and
//            partner (card, location, plain), 200 "Two Hundred", 1001 "Thousand One" (media without
//            thumbnail, thumbnail path ending in "/", media no index entry knows)
//  deleted   a message of session 3 (one-byte key, whole-second date), of session 200 (two-byte key,
//            fractional date), of unknown session 999 with a sender, of unknown session 998 without one
AppStore WhatsAppChatStore(const WhatsAppPlan& plan);
AppDatabase WhatsAppContactsDatabase(const WhatsAppPlan& plan);

// Media paths of the sample, as ZMEDIALOCALPATH / ZXMPPTHUMBPATH hold them.
std::string WhatsAppMediaPath(int mediaId);
std::string WhatsAppThumbPath(int mediaId);

// Every backup file of the plan: ChatStorage.sqlite (and its log), Contacts.sqlite, the media files
// ("Message/" + local path), thumbnails and the profile picture. Appended.
bool WhatsAppBackupFiles(const WhatsAppPlan& plan, std::vector<BackupFile>& files, std::string* error = nullptr);
bool WriteWhatsAppBackup(const std::string& folder, const std::string& productVersion, const WhatsAppPlan& plan,
                         std::string* error = nullptr);

}  // namespace backupgen
