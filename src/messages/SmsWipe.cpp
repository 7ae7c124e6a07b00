// Wipe and delete work of the SMS manager, run on the worker thread, and the wipe-mode lookup of an
// attachment's files through the registry. Every change is made to sms.db at the flat path under the
// first root: in wipe mode that is the registry's working copy, never the backup's own file.
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "Common/GeneralFunction.h"
#include "Common/Log.h"
#include "Win32Compat.h"
#include "messages/SmsManager.h"
#include "ravelbox/CCallBack.h"
#include "ravelbox/ConfigureTool.h"
#include "ravelbox/MbdbIndex.h"

namespace {

const char* const kSource = "SmsWipe";
const char* const kWipeTag = "CSmsManager::WipeDeletedRecordWork";
const char* const kWipeBeginLine = "[CSmsManager] : WipeDeletedRecordWork sms begin";
const char* const kWipeEndLine = "[CSmsManager] : WipeDeletedRecordWork end";
const char* const kWipeFaultLine = "[CSmsManager] : WipeDeletedRecordWork exception";
const char* const kVacuumSql = "VACUUM";
const LogPlace kWipePlace{kWipeTag, kSource};

void Report(CCallBack* callback, int code) {
    if (callback) callback->OnStateChange(code, 0, 0, 0);
}

}  // namespace

// ---- The connection that changes sms.db -------------------------------------------------------------

SmsChangeDb::SmsChangeDb(const std::wstring& root, const std::string& fileId) {
    std::wstring path = root + AnsiToWide("/" + fileId);
    NormalizePathW(path);
    OpenForChange(NativePathW(path), db_);
}

// ---- Wipe -------------------------------------------------------------------------------------------

int CSmsManager::VacuumMethod() {
    if (backupRoots.empty()) return -1;
    try {
        std::wstring path = backupRoots.front() + AnsiToWide("/" + kSmsDbFileId);
        NormalizePathW(path);
        return VacuumAt(NativePathW(path), std::string(), kWipePlace);
    } catch (...) {
        return -1;
    }
}

int CSmsManager::WipeDeletedRecordWork(CCallBack* callback) {
    WriteLog(kLogInfo, kWipeTag, kSource, __LINE__, "%s", kWipeBeginLine);
    int result = -1;
    try {
        if (VacuumMethod() == 0) {
            if (registry) registry->RegisterSmsDb();
            // The files of deleted attachments go only once sms.db no longer points to them.
            attachmentRemovals.Register(registry, kWipePlace);
            result = 0;
        }
    } catch (...) {
        // The host waits for a code: a fault here is a failed wipe, not a silent one.
        WriteLog(kLogInfo, kWipeTag, kSource, __LINE__, "%s", kWipeFaultLine);
        result = -1;
    }
    if (result != 0) attachmentRemovals.Drop();
    Report(callback, result == 0 ? kCodeSmsWiped : kCodeSmsWipeFailed);
    WriteLog(kLogInfo, kWipeTag, kSource, __LINE__, "%s", kWipeEndLine);
    return result;
}

// ---- Deletes ----------------------------------------------------------------------------------------

namespace {

const char* const kDeleteTag = "CSmsManager::DeleteSeletedRecordWork";
const char* const kDeleteFaultLine = "Delete sms throw execption";
const char* const kHandleFaultLine = "DeleteHandleRelevanceTable throw execption";
const char* const kVacuumFaultLine = "VACUUM throw execption";
const char* const kRolledBackLine = "[CSmsManager] : delete rolled back, %d statement(s) failed";
const char* const kAttachmentWorkTag = "CSmsManager::DeleteSeletedAttachmentWork";
const char* const kAttachmentWorkLine = "DeleteSeletedAttachmentWork";
const char* const kChatMessageTag = "CSmsManager::DeleteChatMessage";
const char* const kChatMessageFailed = "[CSmsManager] DeleteChatMessage failed";
const char* const kChatMessageFailed2 = "[CSmsManager] DeleteChatMessage failed2";

const char* const kNotOneTriggerLine = "[CSmsManager] : a stored trigger text is not one CREATE TRIGGER";
const char* const kTriggerSqlQuery = "SELECT sql FROM sqlite_master WHERE type='trigger' AND name=?";
// In drop order; the last is dropped only when the one before it was.
const char* const kAttachmentTriggers[] = {"delete_attachment_files", "before_delete_attachment_files",
                                           "before_delete_on_attachment", "after_delete_on_attachment"};
// Functions the phone's own triggers call; without them every delete they guard fails.
const char* const kAppFunctions[] = {"delete_attachment_path", "before_delete_attachment_path",
                                     "after_delete_message_plugin", "delete_chat_background_before_deleting_chat"};

const char* const kDeleteChatSql = "DELETE FROM chat WHERE ROWID=";
const char* const kDeleteMessagesSql = "delete from message where ROWID in (";
const char* const kDeleteChatMessageJoinSql = "DELETE FROM chat_message_join where message_id in (";
const char* const kDeleteAttachmentsSql = "delete FROM attachment where ROWID in (";
const char* const kDeleteAttachmentJoinSql = "delete  FROM message_attachment_join where attachment_id in (";
const char* const kChatHandleIdsSql = "SELECT handle_id FROM chat_handle_join WHERE chat_id=";
const char* const kDeleteHandleJoinSql = "delete from chat_handle_join where chat_id=";
const char* const kDeleteAttachmentMessagesSql = "delete from message where ROWID in(";
const char* const kDeleteAttachmentChatJoinSql = "delete from chat_message_join where message_id in(";
const char* const kDeleteMessageAttachmentJoinSql = "delete from message_attachment_join where message_id in(";
const char* const kJoinedAttachmentsSql = "SELECT DISTINCT attachment_id FROM message_attachment_join WHERE message_id in(";
const char* const kStillJoinedSql = "SELECT 1 FROM message_attachment_join WHERE attachment_id=";
const char* const kSequenceSql[] = {
    "update _SqliteDatabaseProperties set value=value+1 where key='__IMDRecordSequenceNumber'",
    "update sqlite_sequence set seq=(select count(*) from chat) where name='chat'",
    "update sqlite_sequence set seq=(select count(*) from handle) where name='handle'",
    "update sqlite_sequence set seq=(select count(*) from message) where name='message'",
    "update sqlite_sequence set seq=(select count(*) from attachment) where name='attachment'",
};

// Every change of a request runs inside its transaction: once SQLite has ended it (a full disk, an I/O
// error), no further statement runs on its own.
int Exec(sqlite3* db, const std::string& sql) {
    if (sqlite3_get_autocommit(db)) return SQLITE_ABORT;
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
}

// Runs a change; a failure counts against the request.
int Counted(int& failures, sqlite3* db, const std::string& sql) {
    const int rc = Exec(db, sql);
    if (rc != SQLITE_OK) {
        ++failures;
        WriteLog(kLogError, kDeleteTag, kSource, __LINE__, "[CSmsManager] : %s failed: %s", sql.c_str(),
                 sqlite3_errmsg(db));
    }
    return rc;
}

void NoOp(sqlite3_context* context, int, sqlite3_value**) { sqlite3_result_null(context); }

// Only on the connection that deletes: the phone's functions do nothing here.
void RegisterAppFunctions(sqlite3* db) {
    for (const char* name : kAppFunctions)
        sqlite3_create_function(db, name, -1, SQLITE_UTF8, nullptr, NoOp, nullptr, nullptr);
}

std::string TriggerSql(sqlite3* db, const char* name) {
    sqlite3_stmt* stmt = nullptr;
    std::string sql;
    if (sqlite3_prepare_v2(db, kTriggerSqlQuery, -1, &stmt, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(stmt, 1, name, -1, SQLITE_STATIC);
        if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0))
            sql = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    }
    sqlite3_finalize(stmt);
    return sql;
}

// Decimal ids joined by "," without blanks.
template <typename Int>
void AppendId(std::string& list, Int id, const char* format) {
    char text[32];
    std::snprintf(text, sizeof text, format, id);
    if (!list.empty()) list += ",";
    list += text;
}

// The first column of every row as integers; false when the query failed.
bool QueryIds(sqlite3* db, const std::string& sql, std::vector<int64_t>& ids) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return false;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
        if (sqlite3_column_type(stmt, 0) != SQLITE_NULL) ids.push_back(sqlite3_column_int64(stmt, 0));
    sqlite3_finalize(stmt);
    return rc == SQLITE_DONE;
}

// The text sqlite_master held comes from the backup: it runs only as the one CREATE TRIGGER it claims
// to be, never as more statements after it.
bool CreateOneTrigger(sqlite3* db, const std::string& sql) {
    static const char kCreateTrigger[] = "CREATE TRIGGER ";
    if (sql.size() < sizeof kCreateTrigger - 1 ||
        strncasecmp(sql.c_str(), kCreateTrigger, sizeof kCreateTrigger - 1) != 0) {
        WriteLog(kLogError, kDeleteTag, kSource, __LINE__, "%s", kNotOneTriggerLine);
        return false;
    }
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt, &tail) != SQLITE_OK || !stmt) {
        sqlite3_finalize(stmt);
        return false;
    }
    bool alone = true;
    for (const char* c = tail; c && *c; ++c)
        if (*c != ';' && !std::isspace(static_cast<unsigned char>(*c))) alone = false;
    const bool made = alone && sqlite3_step(stmt) == SQLITE_DONE;
    sqlite3_finalize(stmt);
    if (!alone) WriteLog(kLogError, kDeleteTag, kSource, __LINE__, "%s", kNotOneTriggerLine);
    return made;
}

}  // namespace

std::vector<std::string> CSmsManager::DropAttachmentTriggers(sqlite3* db) {
    std::vector<std::string> dropped;
    if (!db) return dropped;
    bool previousDropped = false;
    for (size_t i = 0; i < sizeof kAttachmentTriggers / sizeof kAttachmentTriggers[0]; ++i) {
        if (i == 3 && !previousDropped) break;
        const std::string sql = TriggerSql(db, kAttachmentTriggers[i]);
        previousDropped = false;
        if (sql.empty()) continue;  // not in this generation's sms.db
        if (Counted(changeFailures, db, std::string("DROP TRIGGER ") + kAttachmentTriggers[i] + ";") != SQLITE_OK)
            continue;
        dropped.push_back(sql);
        previousDropped = true;
    }
    return dropped;
}

void CSmsManager::CreateAttachmentTriggers(sqlite3* db, const std::vector<std::string>& dropped) {
    if (!db) return;
    for (const std::string& sql : dropped)
        if (!CreateOneTrigger(db, sql)) ++changeFailures;
}

bool CSmsManager::DeleteThreadMessages(CSmsThread* thread, sqlite3* db) {
    if (!thread || !db) return false;
    std::string attachmentIds, messageIds;
    std::vector<SmsAttachment*> attachments;
    for (int32_t i = 0; i < thread->GetCount(); ++i) {
        CSms* sms = static_cast<CSms*>(thread->GetMessage(i));
        // A restored message has no row; one of another root's sms.db names an unrelated row here.
        if (!sms || sms->rowId <= 0 || !firstRootMessages.count(sms)) continue;
        for (SmsAttachment* attachment : sms->attachments) {
            if (!attachment) continue;
            AppendId(attachmentIds, static_cast<int32_t>(attachment->rowId), "%d");
            attachments.push_back(attachment);
        }
        AppendId(messageIds, static_cast<long long>(sms->rowId), "%lld");
    }
    if (!attachmentIds.empty() && DeleteAttachmentJoinRows(db, attachmentIds) == 0)
        pendingRemovals.insert(pendingRemovals.end(), attachments.begin(), attachments.end());
    DeleteChatMessage(db, messageIds);
    return true;
}

int CSmsManager::DeleteChatMessage(sqlite3* db, std::string ids) {
    if (!db || ids.empty()) return -1;
    const std::string sql = kDeleteMessagesSql + ids + ")";
    WriteLog(kLogInfo, kChatMessageTag, kSource, __LINE__, "%s", sql.c_str());
    if (Exec(db, sql) != SQLITE_OK) {
        WriteLog(kLogInfo, kChatMessageTag, kSource, __LINE__, "%s", kChatMessageFailed);
        if (Counted(changeFailures, db, sql) != SQLITE_OK)
            WriteLog(kLogInfo, kChatMessageTag, kSource, __LINE__, "%s", kChatMessageFailed2);
    }
    return Counted(changeFailures, db, kDeleteChatMessageJoinSql + ids + ")");
}

int CSmsManager::DeleteAttachmentRows(sqlite3* db, std::string ids) {
    if (!db || ids.empty()) return -1;
    return Counted(changeFailures, db, kDeleteAttachmentsSql + ids + ")");
}

int CSmsManager::DeleteAttachmentJoinRows(sqlite3* db, std::string ids) {
    if (!db || ids.empty()) return -1;
    DeleteAttachmentRows(db, ids);
    return Counted(changeFailures, db, kDeleteAttachmentJoinSql + ids + ")");
}

std::vector<int> CSmsManager::GetChatHandleIds(sqlite3* db, int chatId) {
    std::vector<int> ids;
    if (!db) return ids;
    SmsTable table(db, (kChatHandleIdsSql + std::to_string(chatId)).c_str());
    if (!table.ok()) ++changeFailures;
    for (int r = 0; r < table.rows(); ++r) {
        const char* cell = table.cell(r, 0);
        if (cell && *cell) ids.push_back(std::atoi(cell));
    }
    return ids;
}

int CSmsManager::DeleteHandleRelevanceTable(sqlite3* db, int64_t chatId, std::vector<int> handleIds) {
    if (!db || handleIds.empty()) return -1;
    std::string ids;
    for (int id : handleIds) AppendId(ids, id, "%d");
    return Counted(changeFailures, db,
                   kDeleteHandleJoinSql + std::to_string(chatId) + " and handle_id in (" + ids + ")");
}

void CSmsManager::UpdateSqliteSequence(sqlite3* db) {
    if (!db) return;
    // Counters of tables a generation lacks simply stay; none of these decides the request.
    for (const char* sql : kSequenceSql) Exec(db, sql);
}

void CSmsManager::RecordDeleteAttachmentFile(std::vector<SmsAttachment*> attachments) {
    if (!registry || attachments.empty()) return;
    for (SmsAttachment* attachment : attachments) {
        if (!attachment) continue;
        for (SmsAttachmentFile* file : attachment->files)
            if (file) attachmentRemovals.Note({file->fileId, "MediaDomain", file->fileName, registry->parentFileId});
    }
}

// One request's changes: begun, run, and committed only when no statement failed.
namespace {

template <typename Work>
bool InOneTransaction(CSmsManager& manager, ChangeDb& db, Work work) {
    manager.changeFailures = 0;
    manager.pendingRemovals.clear();
    ChangeTransaction transaction(db);
    if (!transaction.ok()) ++manager.changeFailures;
    if (transaction.ok()) {
        try {
            work();
        } catch (...) {
            WriteLog(kLogInfo, kDeleteTag, kSource, __LINE__, "%s", kDeleteFaultLine);
            ++manager.changeFailures;
        }
        if (manager.changeFailures > 0) transaction.Fail("a statement failed");
        if (transaction.Commit()) return true;
    }
    WriteLog(kLogError, kDeleteTag, kSource, __LINE__, kRolledBackLine, manager.changeFailures);
    manager.pendingRemovals.clear();
    return false;
}

}  // namespace

int CSmsManager::DeleteSeletedRecordWork(CCallBack* callback) {
    if (selectedThreads.empty() || backupRoots.empty()) {
        Report(callback, kCodeSmsWipeFailed);
        return -1;
    }
    bool committed = false;
    try {
        SmsChangeDb db(backupRoots.front());
        if (!db.get()) {
            Report(callback, kCodeSmsWipeFailed);
            return -1;
        }
        RegisterAppFunctions(db.get());
        committed = InOneTransaction(*this, db.change(), [&] {
            const std::vector<std::string> dropped = DropAttachmentTriggers(db.get());
            for (CSmsThread* thread : selectedThreads) {
                if (!thread) continue;
                DeleteThreadMessages(thread, db.get());
                // Only chats read as live rows of this sms.db: a restored conversation's number is no
                // ROWID, and every chat merged into the conversation goes with it.
                auto chats = firstRootChats.find(thread);
                if (chats == firstRootChats.end()) continue;
                for (int64_t chat : chats->second) {
                    try {
                        const std::string sql = kDeleteChatSql + std::to_string(chat);
                        if (Counted(changeFailures, db.get(), sql) != SQLITE_OK) continue;
                        std::vector<int> handles = GetChatHandleIds(db.get(), static_cast<int>(chat));
                        if (!handles.empty()) DeleteHandleRelevanceTable(db.get(), chat, handles);
                    } catch (...) {
                        // The request rolls back: a chat left half deleted is never committed.
                        WriteLog(kLogInfo, kDeleteTag, kSource, __LINE__, "%s", kHandleFaultLine);
                        ++changeFailures;
                    }
                }
            }
            UpdateSqliteSequence(db.get());
            CreateAttachmentTriggers(db.get(), dropped);
        });
        if (committed) {
            try {
                db.Exec(kVacuumSql);
            } catch (...) {
                WriteLog(kLogInfo, kDeleteTag, kSource, __LINE__, "%s", kVacuumFaultLine);
            }
        }
    } catch (...) {
        WriteLog(kLogInfo, kDeleteTag, kSource, __LINE__, "%s", kDeleteFaultLine);
        committed = false;
    }
    if (!committed) {
        Report(callback, kCodeSmsWipeFailed);
        return -1;
    }
    RecordDeleteAttachmentFile(pendingRemovals);
    pendingRemovals.clear();
    return WipeDeletedRecordWork(callback);
}

int CSmsManager::DeleteSeletedAttachmentWork(CCallBack* callback) {
    if (selectedAttachments.empty()) {
        Report(callback, kCodeSmsWipeFailed);
        return -1;
    }
    WriteLog(kLogInfo, kAttachmentWorkTag, kSource, __LINE__, "%s", kAttachmentWorkLine);
    if (DeleteSelectedAttachments(selectedAttachments) != 0) {
        Report(callback, kCodeSmsWipeFailed);
        return -1;
    }
    return WipeDeletedRecordWork(callback);
}

int CSmsManager::DeleteSelectedAttachments(std::vector<SmsAttachment*> attachments) {
    if (backupRoots.empty()) return 0;
    try {
        SmsChangeDb db(backupRoots.front());
        if (!db.get()) return 0;  // the wipe that follows cannot open it either and reports so
        RegisterAppFunctions(db.get());
        const bool committed = InOneTransaction(*this, db.change(), [&] {
            const std::vector<std::string> dropped = DropAttachmentTriggers(db.get());
            DeleteAttachmentRecord(db.get(), attachments);
            CreateAttachmentTriggers(db.get(), dropped);
        });
        if (!committed) return -1;
    } catch (...) {
        WriteLog(kLogInfo, kAttachmentWorkTag, kSource, __LINE__, "%s", kDeleteFaultLine);
        return -1;
    }
    RecordDeleteAttachmentFile(pendingRemovals);
    pendingRemovals.clear();
    return 0;
}

void CSmsManager::DeleteAttachmentRecord(sqlite3* db, std::vector<SmsAttachment*> attachments) {
    if (!db || attachments.empty()) return;
    // Only records this manager read from the first root: their ids are rows of this sms.db.
    std::set<const SmsAttachment*> known(attachmentList.begin(), attachmentList.end());
    for (const CSms* sms : firstRootMessages) known.insert(sms->attachments.begin(), sms->attachments.end());
    std::string attachmentIds, messageIds;
    std::vector<SmsAttachment*> kept;
    for (SmsAttachment* attachment : attachments) {
        if (!attachment || !known.count(attachment)) continue;
        AppendId(attachmentIds, static_cast<int32_t>(attachment->rowId), "%d");
        if (attachment->messageRowId > 0) AppendId(messageIds, attachment->messageRowId, "%d");
        kept.push_back(attachment);
    }
    DeleteAttachmentJoinRows(db, attachmentIds);
    // The messages' other attachments: once their message goes, one joined to no other message goes too.
    std::vector<int64_t> others;
    if (!messageIds.empty() && !QueryIds(db, kJoinedAttachmentsSql + messageIds + ")", others)) ++changeFailures;
    if (DeleteAttachmentMessages(db, messageIds) != 0) return;
    std::string orphanIds;
    for (int64_t id : others) {
        std::vector<int64_t> joined;
        if (!QueryIds(db, kStillJoinedSql + std::to_string(id) + " LIMIT 1", joined)) ++changeFailures;
        if (!joined.empty()) continue;
        AppendId(orphanIds, static_cast<long long>(id), "%lld");
        for (SmsAttachment* listed : attachmentList)
            if (listed && listed->rowId == id && std::find(kept.begin(), kept.end(), listed) == kept.end())
                kept.push_back(listed);
    }
    DeleteAttachmentRows(db, orphanIds);
    pendingRemovals.insert(pendingRemovals.end(), kept.begin(), kept.end());
}

int CSmsManager::DeleteAttachmentMessages(sqlite3* db, std::string ids) {
    if (!db) return 0;
    if (ids.empty()) return 0;  // no message among the selection: nothing to remove
    try {
        Counted(changeFailures, db, kDeleteAttachmentMessagesSql + ids + ")");
        Counted(changeFailures, db, kDeleteMessageAttachmentJoinSql + ids + ")");
        return Counted(changeFailures, db, kDeleteAttachmentChatJoinSql + ids + ")");
    } catch (...) {
        return -1;
    }
}

// ---- Attachment files in wipe mode --------------------------------------------------------------------

int CSmsManager::FindAttachmentFilesInRegistry(SmsAttachment* attachment) {
    if (!attachment || attachment->guid.empty() || !registry) return -1;
    for (MbdbEntry* entry : registry->FindSmsAttachments(attachment->guid)) {
        auto* file = new SmsAttachmentFile();
        const size_t slash = entry->relativePath.find_last_of('/');
        file->fileName = slash == std::string::npos ? entry->relativePath : entry->relativePath.substr(slash + 1);
        file->size = entry->size;
        file->fileId = entry->fileId;
        file->localPath = registry->CopyFileToDevicesDirectory(registry->workFolder, entry->fileId);
        if (file->localPath.empty()) {
            delete file;
            return -1;
        }
        attachment->files.push_back(file);
    }
    return 0;
}
