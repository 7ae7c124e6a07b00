// What the SMS load joins from outside the message rows: attachments with the backup files that hold
// them, contact photos from the address book's image database, and display names of group chats.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <unordered_map>

#include "Common/GeneralFunction.h"
#include "Common/Log.h"
#include "messages/SmsManager.h"

namespace {

const char* const kSource = "SmsManager";

const char* const kAttachmentSqliOS9 =
    "SELECT ROWID,guid,created_date,start_date,filename,mime_type,total_bytes,transfer_name FROM attachment "
    "where ROWID in (select attachment_id from message_attachment_join where message_id=?);";
const char* const kAttachmentSql =
    "SELECT ROWID,guid,created_date,start_date,filename,mime_type,total_bytes,transfer_name,hide_attachment FROM "
    "attachment where ROWID in (select attachment_id from message_attachment_join where message_id=?);";
const char* const kAllAttachmentsSql =
    "SELECT ROWID,message_id,guid,created_date,start_date,filename FROM attachment left join "
    "message_attachment_join  on ROWID =message_attachment_join.attachment_id;";
const char* const kFullSizeImageSql = "SELECT record_id,data FROM ABFullSizeImage";
const char* const kMultiValueSql = "SELECT record_id,value FROM ABMultiValue";
const char* const kUncanonicalizedSql = " select id,uncanonicalized_id from handle where uncanonicalized_id not null";
const char* const kContactNameSql =
    " select  Last,ABMultiValue.value,First,Middle from ABPerson left join ABMultiValue on (ROWID = "
    "ABMultiValue.record_id)";
const char* const kRoomSql =
    " select ROWID,cache_roomnames,item_type,group_title,chat_message_join.chat_id from message  left join "
    "chat_message_join on (chat_message_join.message_id = ROWID)  where cache_roomnames not null";
const char* const kMemberSql =
    " select handle.id,handle.service from chat_handle_join left join handle on (handle.ROWID = handle_id) where "
    "chat_id = ?";

std::string ColumnText(sqlite3_stmt* stmt, int column) {
    const unsigned char* text = sqlite3_column_text(stmt, column);
    int bytes = sqlite3_column_bytes(stmt, column);
    return text && bytes > 0 ? std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(bytes))
                             : std::string();
}

std::string WithoutChar(std::string text, char drop) {
    text.erase(std::remove(text.begin(), text.end(), drop), text.end());
    return text;
}

// A prepared statement finalized when it goes.
struct Statement {
    Statement(sqlite3* db, const char* sql) {
        if (db && sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
            sqlite3_finalize(stmt);
            stmt = nullptr;
        }
    }
    ~Statement() { sqlite3_finalize(stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    sqlite3_stmt* stmt = nullptr;
};

}  // namespace

// Defined beside the device's file index (SmsFileLookup.cpp): the full path of the first indexed file
// of positive size whose relative path holds `text`; false when the device has no index.
bool SmsLookupBackupFile(IDevice* device, const std::string& text, std::wstring& path);

// ---- Attachments ----------------------------------------------------------------------------------

std::vector<SmsAttachment*> CSmsManager::QueryMessageAttachmentJoinTable(sqlite3* db, int32_t messageRowId) {
    std::vector<SmsAttachment*> result;
    if (!db) return result;
    try {
        // Prepared once per open database: a message with attachments is common in a large sms.db.
        if (attachmentQueryDb_ != db) {
            FinishAttachmentQuery();
            if (sqlite3_prepare_v2(db, iosMajor <= 9 ? kAttachmentSqliOS9 : kAttachmentSql, -1, &attachmentQuery_,
                                   nullptr) != SQLITE_OK) {
                sqlite3_finalize(attachmentQuery_);
                attachmentQuery_ = nullptr;
            }
            attachmentQueryDb_ = db;
        }
        sqlite3_stmt* query = attachmentQuery_;
        if (!query) return result;
        sqlite3_reset(query);
        sqlite3_bind_int(query, 1, messageRowId);
        while (!stop && sqlite3_step(query) == SQLITE_ROW) {
            auto* attachment = new SmsAttachment();
            attachment->rowId = sqlite3_column_int64(query, 0);
            attachment->messageRowId = messageRowId;
            attachment->guid = ColumnText(query, 1);
            attachment->createdDate = sqlite3_column_int64(query, 2);
            attachment->startDate = sqlite3_column_int64(query, 3);
            attachment->fileName = ColumnText(query, 4);
            attachment->mimeType = ColumnText(query, 5);
            result.push_back(attachment);
            FindAttachmentFile(attachment);
        }
        sqlite3_reset(query);
    } catch (...) {
        WriteLog(kLogInfo, "CSmsManager::QueryMessageAttachmentJoinTable", kSource, __LINE__,
                 "[Ravelbox] : CSmsManager query attachment exception");
    }
    return result;
}

void CSmsManager::FinishAttachmentQuery() {
    sqlite3_finalize(attachmentQuery_);
    attachmentQuery_ = nullptr;
    attachmentQueryDb_ = nullptr;
}

std::vector<SmsAttachment*> CSmsManager::QuerySMSAttachmentContent() {
    std::vector<SmsAttachment*> result;
    if (backupRoots.empty()) return result;
    try {
        SmsSqlite db(backupRoots.front() + AnsiToWide("/" + kSmsDbFileId));
        if (!db.get()) return result;
        try {
            Statement query(db.get(), kAllAttachmentsSql);
            while (query.stmt && sqlite3_step(query.stmt) == SQLITE_ROW) {
                auto* attachment = new SmsAttachment();
                attachment->rowId = sqlite3_column_int64(query.stmt, 0);
                attachment->messageRowId = static_cast<int32_t>(sqlite3_column_int64(query.stmt, 1));
                attachment->guid = ColumnText(query.stmt, 2);
                attachment->createdDate = sqlite3_column_int64(query.stmt, 3);
                attachment->startDate = sqlite3_column_int64(query.stmt, 4);
                attachment->fileName = ColumnText(query.stmt, 5);
                result.push_back(attachment);
                FindAttachmentFile(attachment);
            }
        } catch (...) {
            WriteLog(kLogInfo, "CSmsManager::QueryMessageAttachmentJoinTable", kSource, __LINE__,
                     "MachAttachmentFile throw execption");
        }
    } catch (...) {
        WriteLog(kLogInfo, "CSmsManager::QuerySMSAttachmentContent", kSource, __LINE__,
                 "[Ravelbox] : CSmsManager Query Attachment Content Exception");
    }
    return result;
}

int CSmsManager::FindAttachmentFile(SmsAttachment* attachment) {
    if (!attachment || attachment->guid.empty()) return -1;
    if (registry) return FindAttachmentFilesInRegistry(attachment);
    if (!device) return 0;
    std::wstring path;
    if (!SmsLookupBackupFile(device, attachment->guid, path)) return 0;
    auto* file = new SmsAttachmentFile();
    attachment->files.push_back(file);
    file->localPath = WideToUtf8(path);
    size_t sms = attachment->fileName.find("SMS");
    if (file->localPath.empty() && sms != std::string::npos &&
        SmsLookupBackupFile(device, attachment->fileName.substr(sms), path))
        file->localPath = WideToUtf8(path);
    return 0;
}

// ---- Contact photos -------------------------------------------------------------------------------

namespace {

// A name prefix that no other photo run shares, in this process or in any other running one: the
// photo folder is one per host installation, and the record ids of two backups (or of two roots of
// one manager) overlap, so plain ids would let one backup's photos overwrite another's.
std::string PhotoRunPrefix() {
    static std::atomic<unsigned> runs{0};
    return FormatString("%ld-%u-", static_cast<long>(getpid()), ++runs);
}

}  // namespace

void CSmsManager::GetSmsContactFullSizeImage(std::wstring root, int major) {
    const char* tag = "CSmsManager::GetSmsContactFullSizeImage";
    if (stop) return;
    WriteLog(kLogInfo, tag, kSource, __LINE__, "[Ravelbox] : GetSmsContactFullSizeImage");
    std::wstring imagesPath, bookPath;
    if (!selectDBPath(kAddressBookImagesFileId, major, root, imagesPath)) {
        WriteLog(kLogInfo, tag, kSource, __LINE__, "[Ravelbox] : selectDBPath %s fail!", kAddressBookImagesFileId.c_str());
        return;
    }
    if (!selectDBPath(kAddressBookFileId, major, root, bookPath)) {
        WriteLog(kLogInfo, tag, kSource, __LINE__, "[Ravelbox] : selectDBPath %s fail!", kAddressBookFileId.c_str());
        return;
    }
    std::map<int, std::string> photoByRecord;
    const std::string prefix = PhotoRunPrefix();
    {
        SmsSqlite db(imagesPath);
        Statement query(db.get(), kFullSizeImageSql);
        while (query.stmt && !stop && sqlite3_step(query.stmt) == SQLITE_ROW) {
            int recordId = sqlite3_column_int(query.stmt, 0);
            std::string path = FormatString("%s\\%s%d", photoFolder.c_str(), prefix.c_str(), recordId);
            NormalizePath(path);
            const void* data = sqlite3_column_blob(query.stmt, 1);
            int bytes = sqlite3_column_bytes(query.stmt, 1);
            if (!data || bytes < 1) continue;
            FILE* out = OpenFile(path.c_str(), "wb");
            if (!out) continue;
            size_t written = std::fwrite(data, 1, static_cast<size_t>(bytes), out);
            bool closed = std::fclose(out) == 0;
            if (written == static_cast<size_t>(bytes) && closed) photoByRecord[recordId] = path;
        }
    }
    std::map<std::string, std::string> photoByKey;
    {
        SmsSqlite db(bookPath);
        Statement query(db.get(), kMultiValueSql);
        while (query.stmt && !stop && sqlite3_step(query.stmt) == SQLITE_ROW) {
            if (sqlite3_column_type(query.stmt, 1) == SQLITE_NULL) continue;
            auto photo = photoByRecord.find(sqlite3_column_int(query.stmt, 0));
            if (photo == photoByRecord.end()) continue;
            std::string key = ColumnText(query.stmt, 1);
            if (key.find('@') == std::string::npos) key = WithoutChar(key, '-');
            photoByKey[key] = photo->second;
        }
    }
    for (CSmsThread* thread : threads) {
        if (stop) break;
        const std::string& id = thread->identifier;
        if (id.empty()) continue;
        auto found = photoByKey.find(id);
        if (found == photoByKey.end() && id.size() > 3 && id.find("+86") != std::string::npos) {
            found = photoByKey.find(id.substr(1));
            if (found == photoByKey.end()) found = photoByKey.find(id.substr(3));
        }
        if (found != photoByKey.end()) thread->photoPath = found->second;
    }
}

// ---- Group names ----------------------------------------------------------------------------------

void CSmsManager::GetSmsGroupInfo(std::wstring root) {
    const char* tag = "CSmsManager::GetSmsGroupInfo";
    groupInfo.clear();
    std::wstring smsPath;
    if (!selectDBPath(kSmsDbFileId, iosMajor, root, smsPath)) {
        WriteLog(kLogInfo, tag, kSource, __LINE__, "[Ravelbox] : selectDBPath %s fail!", kSmsDbFileId.c_str());
        return;
    }
    std::map<std::string, std::string> handleByUncanonicalized;
    {
        SmsSqlite db(smsPath);
        Statement query(db.get(), kUncanonicalizedSql);
        while (query.stmt && !stop && sqlite3_step(query.stmt) == SQLITE_ROW) {
            std::string id = ColumnText(query.stmt, 0);
            std::string raw = ColumnText(query.stmt, 1);
            if (!id.empty() && !raw.empty()) handleByUncanonicalized[raw] = id;
        }
    }
    std::map<std::string, std::string> nameByKey;
    std::wstring bookPath;
    if (!selectDBPath(kAddressBookFileId, iosMajor, root, bookPath)) {
        WriteLog(kLogInfo, tag, kSource, __LINE__, "[Ravelbox] : selectDBPath %s fail!", kAddressBookFileId.c_str());
    } else {
        SmsSqlite db(bookPath);
        Statement query(db.get(), kContactNameSql);
        while (query.stmt && !stop && sqlite3_step(query.stmt) == SQLITE_ROW) {
            std::string name = ColumnText(query.stmt, 2) + ColumnText(query.stmt, 3) + ColumnText(query.stmt, 0);
            if (name.empty() || sqlite3_column_type(query.stmt, 1) == SQLITE_NULL) continue;
            std::string spaced = WithoutChar(ColumnText(query.stmt, 1), ' ');
            std::string key = WithoutChar(spaced, '-');
            if (key != spaced) {
                auto handle = handleByUncanonicalized.find(key);
                if (handle != handleByUncanonicalized.end()) key = handle->second;
            }
            nameByKey[key] = name;
        }
    }
    // A member's name: the first contact, in key order, whose key without "+" is the member's.
    std::unordered_map<std::string, const std::string*> nameByBareKey;
    for (const auto& name : nameByKey) nameByBareKey.emplace(WithoutChar(name.first, '+'), &name.second);
    SmsSqlite db(smsPath);
    if (!db.get()) return;
    {
        Statement query(db.get(), kRoomSql);
        while (query.stmt && !stop && sqlite3_step(query.stmt) == SQLITE_ROW) {
            std::string room = ColumnText(query.stmt, 1);
            SmsGroupInfo info;
            info.itemType = sqlite3_column_int(query.stmt, 2);
            info.groupTitle = ColumnText(query.stmt, 3);
            info.roomName = room;
            info.messageRowId = sqlite3_column_int(query.stmt, 0);
            info.chatId = sqlite3_column_int(query.stmt, 4);
            groupInfo[room] = info;
        }
    }
    for (auto& entry : groupInfo) {
        if (stop) break;
        Statement query(db.get(), kMemberSql);
        if (!query.stmt) break;
        sqlite3_bind_int(query.stmt, 1, entry.second.chatId);
        while (sqlite3_step(query.stmt) == SQLITE_ROW) {
            if (sqlite3_column_type(query.stmt, 0) == SQLITE_NULL) continue;
            std::string member = ColumnText(query.stmt, 0);
            auto name = nameByBareKey.find(WithoutChar(member, '+'));
            if (name != nameByBareKey.end()) member = *name->second;
            entry.second.members.push_back(member);
        }
    }
    if (groupInfo.empty()) return;
    for (CSmsThread* thread : threads) {
        if (stop) break;
        auto found = groupInfo.find(WithoutChar(WithoutChar(thread->identifier, ' '), '-'));
        if (found == groupInfo.end()) continue;
        const SmsGroupInfo& info = found->second;
        if (!info.groupTitle.empty()) {
            thread->SetIdentifier(info.groupTitle);
        } else if (!info.members.empty()) {
            std::string joined;
            for (const std::string& member : info.members) joined += (joined.empty() ? "" : ",") + member;
            thread->SetIdentifier(joined);
        } else {
            thread->SetIdentifier(info.roomName);
        }
    }
}
