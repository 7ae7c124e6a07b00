// Writes sms.db with the tables, column order and date units that iOS itself uses: the iOS 9 attachment
// table (no hide_attachment) for majors up to 9, the iOS 10+ one with it, nanosecond dates from iOS 11.
// Rows can be written and then deleted, so their bytes stay in the file's free space as on a device.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "backupgen/AddressBook.h"
#include "backupgen/BackupGen.h"

namespace backupgen {

inline const std::string kSmsDbDomain = "HomeDomain";
inline const std::string kSmsDbRelativePath = "Library/SMS/sms.db";
inline const std::string kSmsMediaDomain = "MediaDomain";

struct SmsHandleRow {
    int64_t rowId = 0;
    std::string id;                // "+8613800000000", "a@b.com"
    std::string service = "SMS";
    std::string uncanonicalizedId;  // empty: NULL
    std::string country = "us";
    bool deleted = false;
};

struct SmsChatRow {
    int64_t rowId = 0;
    std::string guid;              // empty: "<service>;-;<identifier>"
    std::string chatIdentifier;
    std::string serviceName = "SMS";  // empty: NULL
    std::string roomName;          // empty: NULL
    std::string displayName;
    std::vector<int64_t> handles;  // chat_handle_join rows
    bool deleted = false;
};

struct SmsAttachmentRow {
    int64_t rowId = 0;
    std::string guid;
    int64_t createdDate = 0;        // stored as given
    int64_t startDate = 0;
    std::string filename;           // "~/Library/SMS/Attachments/ab/11/<folder>/IMG_0001.JPG"; empty: NULL
    std::string mimeType = "image/jpeg";
    std::string transferName;
    std::string content;            // bytes of the MediaDomain file; empty: no backup file
};

struct SmsMessageRow {
    int64_t rowId = 0;
    std::string guid;               // empty: generated from the rowid
    std::string text;
    bool textNull = false;
    int64_t handleId = 0;
    std::string subject;            // empty: NULL
    std::string service = "SMS";
    int64_t date = 0;               // Apple seconds; written in nanoseconds from iOS 11 (see rawDate)
    bool rawDate = false;           // true: `date` is written exactly as given
    int64_t dateRead = 0;
    bool isFromMe = false;
    std::string cacheRoomnames;     // empty: NULL
    int itemType = 0;
    std::string groupTitle;         // empty: NULL
    std::vector<int64_t> chats;         // chat_message_join rows
    std::vector<int64_t> attachments;   // message_attachment_join rows; sets cache_has_attachments
    bool deleted = false;
};

struct SmsDbPlan {
    int iosMajor = 10;
    std::vector<SmsHandleRow> handles;
    std::vector<SmsChatRow> chats;
    std::vector<SmsMessageRow> messages;
    std::vector<SmsAttachmentRow> attachments;
};

// The stored form of an Apple-seconds date for a given iOS major.
int64_t SmsStoredDate(int64_t appleSeconds, int iosMajor);

// Writes (replaces) the database at `path`, in WAL mode as the phone keeps it (everything
// checkpointed). False with `error` filled when SQLite fails.
bool WriteSmsDb(const std::string& path, const SmsDbPlan& plan, std::string* error = nullptr);

// The MediaDomain relative path of an attachment's file ("Library/SMS/Attachments/..."), from its
// filename; empty when the filename holds no "Library/".
std::string SmsAttachmentRelativePath(const SmsAttachmentRow& attachment);

// A backup holding the SMS side: sms.db, optionally the address books, and the attachment files.
struct SmsBackupPlan {
    SmsDbPlan sms;
    std::vector<AbPerson> people;  // empty: no address book files
    bool withSmsDb = true;
    std::string productVersion;    // empty: "9.3.5", "10.3.1" or "<major>.0" from sms.iosMajor
    // Commits that stay in sms.db's log, which the backup then indexes as a file of its own
    // ("Library/SMS/sms.db-wal"), as newer iOS versions back it up. Empty: no log.
    std::string walSql;
};

// The backup's files, appended to `items`: sms.db and the address books in HomeDomain, attachments
// with content in MediaDomain.
bool SmsBackupItems(const SmsBackupPlan& plan, std::vector<BackupFile>& items, std::string* error = nullptr);

// A small plausible set: one-to-one chats over SMS and iMessage (two of them with one identifier),
// a named group chat, a picture attachment, a deleted message, contacts with a photo.
SmsBackupPlan SampleSmsBackup(int iosMajor);

// Writes the whole backup folder with its plists: up to iOS 9 the files flat with Manifest.mbdb,
// from iOS 10 in "xx/" sub-folders with Manifest.db.
bool WriteSmsBackup(const std::string& folder, const SmsBackupPlan& plan, std::string* error = nullptr);

}  // namespace backupgen
