// Loading sms.db of every backup root: conversations merged by identifier, their messages in one
// statement per conversation, the join and handle rows that recovery needs, then the sorts.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <unordered_map>

#include "Common/GeneralFunction.h"
#include "Common/Log.h"
#include "Win32Compat.h"
#include "device/ManagerHost.h"
#include "messages/SmsManager.h"

namespace {

const char* const kSource = "SmsManager";
constexpr int64_t kAppleOffset = 978307200;

const char* const kThreadsSql = "select rowid,chat_identifier,service_name,guid from chat order by ROWID desc";
const char* const kThreadsSqliOS10 = "select rowid,chat_identifier,service_name,guid from chat order by ROWID desc;";
const char* const kContentSqlHead =
    "select  ROWID,text,subject,date,cache_has_attachments,is_from_me,service,date_read,is_finished,is_read,"
    "is_sent,is_delivered from Message where ROWID in (select message_id from chat_message_join where chat_id=?";
const char* const kContentSqlMore = " or chat_id=?";
const char* const kContentSqlTail = ") order by date desc;";
const char* const kChatJoinSql = "select chat_id,message_id from chat_message_join";
const char* const kHandleSql = "select ROWID,id from handle";
const char* const kChatHandleSql = "select chat_id,handle_id from chat_handle_join";

// atol of a 32-bit long, as the stored ids are read.
int32_t CellToInt32(const char* text) { return static_cast<int32_t>(std::strtoll(text, nullptr, 10)); }

bool NotEmpty(const char* text) { return text && *text; }

std::wstring FlatSmsPath(const std::wstring& root) { return root + AnsiToWide("/" + kSmsDbFileId); }
std::wstring NestedSmsPath(const std::wstring& root) {
    return root + AnsiToWide("/" + kSmsDbFileId.substr(0, 2) + "/" + kSmsDbFileId);
}

// Flat form first, whatever the mode; empty when neither exists.
std::wstring SmsPathFlatFirst(const std::wstring& root) {
    for (const std::wstring& path : {FlatSmsPath(root), NestedSmsPath(root)})
        if (SmsFileExists(path)) return path;
    return std::wstring();
}

}  // namespace

// ---- Shared helpers -------------------------------------------------------------------------------

namespace {

bool IsTwoHex(const std::string& name) {
    return name.size() == 2 && std::isxdigit(static_cast<unsigned char>(name[0])) &&
           std::isxdigit(static_cast<unsigned char>(name[1]));
}

// The backup folder a file id's file lies in: its own folder, or the parent of its "xx" sub-folder.
std::string BackupFolderOf(const std::string& nativePath) {
    size_t slash = nativePath.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return std::string();
    std::string folder = nativePath.substr(0, slash);
    size_t up = folder.find_last_of('/');
    if (up != std::string::npos && up > 0 && IsTwoHex(folder.substr(up + 1))) folder.resize(up);
    return folder;
}

}  // namespace

// A connection lives inside one step on one thread, so it needs no lock of its own. A database that
// links out of its backup folder is refused.
SmsSqlite::SmsSqlite(const std::wstring& path, const std::string& indexedLog) {
    std::wstring normal = path;
    NormalizePathW(normal);
    if (normal.empty()) return;
    const std::string native = NativePathW(normal);
    ReadOptions options;
    options.confineRoot = BackupFolderOf(native);
    options.indexedLog = indexedLog;
    result_ = OpenForRead(native, db_, options);
}

std::wstring CSmsManager::RecoveryPath(const std::wstring& path, PrivateDbCopy& copy) {
    std::wstring normal = path;
    NormalizePathW(normal);
    const std::wstring file = RecoveryFile({path, rootSmsLog}, Utf8ToWide(BackupFolderOf(NativePathW(normal))), copy);
    if (file.empty() && !path.empty())
        WriteLog(kLogError, "CSmsManager::RecoveryPath", kSource, __LINE__,
                 "[Ravelbox] : CSmsManager refused, it lies outside its backup folder: %s", WideToUtf8(path).c_str());
    return file;
}

void CSmsManager::NoteReadFailure(const char* tag, const std::string& why) {
    ++readFailures;
    WriteLog(kLogError, tag, kSource, __LINE__, "[Ravelbox] : CSmsManager read failed: %s", why.c_str());
}

bool SmsFileExists(std::wstring path) {
    NormalizePathW(path);
    struct stat st;
    return !path.empty() && stat(NativePathW(path).c_str(), &st) == 0;
}

bool IsOnlyObjectReplacement(const char* bytes, size_t length) {
    static const unsigned char kMark[3] = {0xEF, 0xBF, 0xBC};
    if (!bytes) return true;
    for (size_t i = 0; i < length; ++i)
        if (static_cast<unsigned char>(bytes[i]) != kMark[i % 3]) return false;
    return true;
}

int64_t NormalizeSmsDate(int64_t stored, int64_t now) {
    const uint64_t value = static_cast<uint64_t>(stored);
    if (now >= 0 && value <= static_cast<uint64_t>(now)) return stored;
    const int64_t quotient = static_cast<int64_t>(value / 1000000000ULL);
    if (quotient > now) return now - kAppleOffset;
    if (quotient <= now - kAppleOffset) return quotient;
    return quotient - kAppleOffset;
}

bool CompareSmsByDateDesc(const CSms* a, const CSms* b) { return a->date > b->date; }

bool CompareSmsThreadByFirstDate(const CSmsThread* a, const CSmsThread* b) {
    if (a->messages.empty()) return false;
    if (b->messages.empty()) return true;
    return a->messages.front()->date > b->messages.front()->date;
}

// ---- The load -------------------------------------------------------------------------------------

int CSmsManager::LoadSms(CCallBack* callback) {
    WriteLog(kLogInfo, "CSmsManager::LoadSms", kSource, __LINE__, "[Ravelbox] : CSmsManager LoadSms");
    if (loaded.exchange(true)) {
        WriteLog(kLogInfo, "CSmsManager::LoadSms", kSource, __LINE__, "[Ravelbox] : CSmsManager has LoadSms");
        return 0;
    }
    if (!device) {
        WriteLog(kLogInfo, "CSmsManager::LoadSms", kSource, __LINE__, "[Ravelbox] : CSmsManager ravelbox is invalid");
        if (backupRoots.empty()) {
            WriteLog(kLogInfo, "CSmsManager::LoadSms", kSource, __LINE__,
                     "[Ravelbox] : CSmsManager backup path is invalid");
            return 0;
        }
    }
    try {
        for (size_t i = 0; i < backupRoots.size(); ++i) {
            const std::wstring root = backupRoots[i];
            rootScope = SmsRootScope();
            rootScope.firstThread = threads.size();
            rootScope.firstChatMessagePair = chatMessagePairs.size();
            rootScope.firstHandle = handles.size();
            rootScope.firstChatHandlePair = chatHandlePairs.size();
            rootSmsLog = i == 0 ? IndexedSmsLog(root) : std::string();
            if (iosMajor >= 7 && iosMajor <= 9) {
                GetSmsThreads(root);
                GetSmsContent(root);
                GetSmsChatJoin(root);
                GetSmsHandle(root);
                GetChatHandleJoin(root);
                WriteLog(kLogInfo, "CSmsManager::LoadSms", kSource, __LINE__, "[Ravelbox] : CSmsManager Scan del 9");
                GetDeleteSms(root, callback);
            } else {
                GetSmsThreadsiOS10(root);
                GetSmsContentiOS10(root);
                GetSmsChatJoiniOS10(root);
                GetSmsHandleiOS10(root);
                GetChatHandleJoiniOS10(root);
                WriteLog(kLogInfo, "CSmsManager::LoadSms", kSource, __LINE__, "[Ravelbox] : CSmsManager Scan del 10");
                GetDeleteSmsiOS10(root, callback);
            }
            if (registry) {
                std::vector<SmsAttachment*> all = QuerySMSAttachmentContent();
                for (SmsAttachment* old : attachmentList) delete old;
                attachmentList = std::move(all);
            }
            WriteLog(kLogInfo, "CSmsManager::LoadSms", kSource, __LINE__, "[Ravelbox] : CSmsManager Scan over");
            GetSmsContactFullSizeImage(root, iosMajor);
            if (!stop) GetSmsGroupInfo(root);
            if (i == 0) KeepFirstRootRecords();
            SortLoaded();
        }
    } catch (...) {
        WriteLog(kLogInfo, "CSmsManager::LoadSms", kSource, __LINE__, "[Ravelbox] : CSmsManager LoadSms Exception");
    }
    rootScope = SmsRootScope();
    rootSmsLog.clear();
    WriteLog(kLogInfo, "CSmsManager::LoadSms", kSource, __LINE__, "[Ravelbox] : CSmsManager LoadSms end");
    // What could be read stays loaded; the host learns that something could not.
    return readFailures > 0 ? -1 : 0;
}

// sms.db's log where the device's index lists it as a file of its own, inside this root only.
std::string CSmsManager::IndexedSmsLog(const std::wstring& root) {
    return IndexedLogInRoot(device, kSmsDomain, kSmsRelativePath, root);
}

void CSmsManager::KeepFirstRootRecords() {
    firstRootChats = rootScope.chatIds;
    for (CSmsThread* thread : threads)
        for (CSms* sms : thread->messages) firstRootMessages.insert(sms);
}

void CSmsManager::SortLoaded() {
    for (CSmsThread* thread : threads)
        std::stable_sort(thread->messages.begin(), thread->messages.end(), CompareSmsByDateDesc);
    std::stable_sort(threads.begin(), threads.end(), CompareSmsThreadByFirstDate);
}

// ---- Paths ----------------------------------------------------------------------------------------

std::wstring CSmsManager::GetSMSDataBasePath(std::wstring root) {
    std::vector<std::wstring> candidates;
    if (device && !registry) candidates.push_back(NestedSmsPath(root));
    candidates.push_back(FlatSmsPath(root));
    for (const std::wstring& path : candidates)
        if (SmsFileExists(path)) return path;
    WriteLog(kLogError, "CSmsManager::GetSMSDataBasePath", kSource, __LINE__, "[Ravelbox] : sms path not access");
    WriteLogW("CSmsManager::GetSMSDataBasePath", kSource, __LINE__, kLogInfo, L"%ls", root.c_str());
    return std::wstring();
}

bool CSmsManager::selectDBPath(std::string fileId, int major, std::wstring root, std::wstring& path) {
    if (!device && backupRoots.empty()) {
        WriteLog(kLogInfo, "CSmsManager::selectDBPath", kSource, __LINE__, "[Ravelbox] : CSmsManger ravelbox null");
        return false;
    }
    const std::wstring id = AnsiToWide(fileId);
    const std::wstring prefix = AnsiToWide(fileId.substr(0, 2));
    const std::wstring flat = FormatStringW(L"%ls/%ls", root.c_str(), id.c_str());
    const std::wstring nested = FormatStringW(L"%ls/%ls/%ls", root.c_str(), prefix.c_str(), id.c_str());
    std::vector<std::wstring> candidates;
    if (major == 10)
        candidates.push_back(device && !registry ? nested : flat);
    else
        candidates = {flat, nested};
    for (const std::wstring& candidate : candidates) {
        if (SmsFileExists(candidate)) {
            path = candidate;
            return true;
        }
    }
    WriteLog(kLogInfo, "CSmsManager::selectDBPath", kSource, __LINE__, "[Ravelbox] : CSmsManger selectDBPath null");
    return false;
}

// ---- Conversations --------------------------------------------------------------------------------

int CSmsManager::ReadThreads(const std::wstring& root, const char* sql, bool pollStop) {
    SmsSqlite db(GetSMSDataBasePath(root), rootSmsLog);
    if (db.failed()) NoteReadFailure("CSmsManager::GetSmsThreads", db.error());
    if (!db.get()) return 0;
    SmsTable table(db.get(), sql);
    if (!table.ok()) NoteReadFailure("CSmsManager::GetSmsThreads", table.error());
    // First conversation in list order per identifier, so merging stays linear.
    std::unordered_map<std::string, CSmsThread*> byIdentifier;
    for (CSmsThread* thread : threads) byIdentifier.emplace(thread->identifier, thread);
    for (int r = 0; r < table.rows(); ++r) {
        if (pollStop && stop) break;
        const char* rowId = table.cell(r, 0);
        const char* identifier = table.cell(r, 1);
        const char* service = table.cell(r, 2);
        const char* guid = table.cell(r, 3);
        auto* thread = new CSmsThread();
        bool haveId = NotEmpty(rowId);
        if (haveId) {
            thread->chatRowId = CellToInt32(rowId);
            thread->chatRowIds.insert(thread->chatRowId);
        }
        if (NotEmpty(identifier)) thread->identifier = identifier;
        auto found = byIdentifier.find(thread->identifier);
        if (found != byIdentifier.end()) {
            if (haveId) {
                found->second->chatRowIds.insert(thread->chatRowId);
                rootScope.chatIds[found->second].insert(thread->chatRowId);
            }
            delete thread;
            continue;
        }
        if (NotEmpty(service)) thread->service = service;
        if (NotEmpty(guid)) thread->guid = guid;
        threads.push_back(thread);
        byIdentifier.emplace(thread->identifier, thread);
        if (haveId) rootScope.chatIds[thread].insert(thread->chatRowId);
    }
    WriteLog(kLogInfo, "CSmsManager::GetSmsThreads", kSource, __LINE__, "[Ravelbox] : CSmsManager GetSmsThreads %d",
             static_cast<int>(threads.size()));
    return 0;
}

int CSmsManager::GetSmsThreads(std::wstring root) {
    WriteLog(kLogInfo, "CSmsManager::GetSmsThreads", kSource, __LINE__, "[Ravelbox] : CSmsManager GetSmsThreads");
    if (root.empty()) {
        WriteLog(kLogInfo, "CSmsManager::GetSmsThreads", kSource, __LINE__,
                 "[Ravelbox] : CSmsManager GetSmsThreads rootPath invalid");
        return 0;
    }
    if (GetSMSDataBasePath(root).empty()) {
        WriteLog(kLogInfo, "CSmsManager::GetSmsThreads", kSource, __LINE__,
                 "[Ravelbox] : CSmsManager GetSmsThreads sms Path invalid");
        return 0;
    }
    return ReadThreads(root, kThreadsSql, true);
}

int CSmsManager::GetSmsThreadsiOS10(std::wstring root) {
    WriteLog(kLogInfo, "CSmsManager::GetSmsThreadsiOS10", kSource, __LINE__, "[Ravelbox] : CSmsManager GetSmsThreadsiOS10");
    if (root.empty()) {
        WriteLog(kLogError, "CSmsManager::GetSmsThreadsiOS10", kSource, __LINE__, "[Ravelbox] : Path inValid");
        return 0;
    }
    return ReadThreads(root, kThreadsSqliOS10, true);
}

// ---- Messages -------------------------------------------------------------------------------------

int CSmsManager::ReadContent(const std::wstring& /*root*/, const std::wstring& dbPath, bool trimLeadingObjects) {
    SmsSqlite db(dbPath, rootSmsLog);
    if (db.failed()) NoteReadFailure("CSmsManager::GetSmsContent", db.error());
    if (!db.get()) return 0;
    // The attachment statement on this connection is finalized before the connection closes.
    struct AttachmentQueryGuard {
        CSmsManager* manager;
        ~AttachmentQueryGuard() { manager->FinishAttachmentQuery(); }
    } attachmentGuard{this};
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    for (CSmsThread* thread : threads) {
        if (stop) break;
        // Only the chat ids this root's sms.db gave the conversation: another root's ids name other rows.
        auto ids = rootScope.chatIds.find(thread);
        if (ids == rootScope.chatIds.end() || ids->second.empty()) continue;
        std::string sql = kContentSqlHead;
        for (size_t i = 1; i < ids->second.size(); ++i) sql += kContentSqlMore;
        sql += kContentSqlTail;
        const size_t firstNew = thread->messages.size();
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
            NoteReadFailure("CSmsManager::GetSmsContent", sqlite3_errmsg(db.get()));
        } else {
            int parameter = 1;
            for (int64_t id : ids->second) sqlite3_bind_int(stmt, parameter++, static_cast<int32_t>(id));
            int rc = SQLITE_DONE;
            while (!stop && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
                auto* sms = new CSms();
                sms->rowId = sqlite3_column_int64(stmt, 0);
                const char* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
                size_t textBytes = static_cast<size_t>(sqlite3_column_bytes(stmt, 1));
                if (text && textBytes > 0) {
                    if (trimLeadingObjects) {
                        size_t skip = 0;
                        while (textBytes - skip >= 3 && IsOnlyObjectReplacement(text + skip, 3)) skip += 3;
                        sms->SetText(std::string(text + skip, textBytes - skip));
                    } else {
                        sms->SetText(std::string(text, textBytes));
                    }
                }
                const char* subject = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 2));
                if (NotEmpty(subject)) sms->subject = subject;
                sms->SetDate(NormalizeSmsDate(sqlite3_column_int64(stmt, 3), now));
                sms->hasAttachment = sqlite3_column_int64(stmt, 4) != 0 ? 1 : 0;
                if (!trimLeadingObjects && sms->hasAttachment == 1 && !sms->text.empty() &&
                    IsOnlyObjectReplacement(sms->text.data(), sms->text.size()))
                    sms->SetText(std::string());
                sms->SetIsFromMe(static_cast<int32_t>(sqlite3_column_int64(stmt, 5)));
                const char* dateRead = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 7));
                if (NotEmpty(dateRead)) sms->SetAuxText(dateRead);
                thread->messages.push_back(sms);
            }
            if (rc != SQLITE_ROW && rc != SQLITE_DONE) NoteReadFailure("CSmsManager::GetSmsContent", sqlite3_errmsg(db.get()));
        }
        sqlite3_finalize(stmt);
        // Attachments of the messages this root just gave; older ones belong to another sms.db.
        for (size_t m = firstNew; m < thread->messages.size() && !stop; ++m) {
            CSms* sms = thread->messages[m];
            if (sms->hasAttachment != 1) continue;
            std::vector<SmsAttachment*> found = QueryMessageAttachmentJoinTable(db.get(), static_cast<int32_t>(sms->rowId));
            for (SmsAttachment* old : sms->attachments) delete old;
            sms->attachments = std::move(found);
        }
    }
    return 0;
}

int CSmsManager::GetSmsContent(std::wstring root) {
    const char* tag = "CSmsManager::GetSmsContent";
    WriteLog(kLogInfo, tag, kSource, __LINE__, "[Ravelbox] : CSmsManager GetSmsContent");
    if (stop) {
        WriteLog(kLogInfo, tag, kSource, __LINE__, "[Ravelbox] : CSmsManager GetSmsContent stop");
        return 0;
    }
    if (root.empty()) {
        WriteLog(kLogInfo, tag, kSource, __LINE__, "[Ravelbox] : CSmsManager GetSmsContent rootPath invalid");
        return 0;
    }
    if (threads.empty()) {
        WriteLog(kLogInfo, tag, kSource, __LINE__, "[Ravelbox] : CSmsManager GetSmsContent thread empty");
        return 0;
    }
    ReadContent(root, GetSMSDataBasePath(root), false);
    WriteLog(kLogInfo, tag, kSource, __LINE__, "[Ravelbox] : CSmsManager GetSmsContent end");
    return 0;
}

int CSmsManager::GetSmsContentiOS10(std::wstring root) {
    const char* tag = "CSmsManager::GetSmsContentiOS10";
    WriteLog(kLogInfo, tag, kSource, __LINE__, "[Ravelbox] : CSmsManager GetSmsContentiOS10");
    if (stop) {
        WriteLog(kLogError, tag, kSource, __LINE__, "[Ravelbox] : return stop");
        return 0;
    }
    if (root.empty()) {
        WriteLog(kLogError, tag, kSource, __LINE__, "[Ravelbox] : root paht invalid");
        return 0;
    }
    if (threads.empty()) {
        WriteLog(kLogError, tag, kSource, __LINE__, "[Ravelbox] : thread size invalid");
        return 0;
    }
    std::wstring path = GetSMSDataBasePath(root);
    if (path.empty()) {
        WriteLog(kLogError, tag, kSource, __LINE__, "[Ravelbox] : sms db path invalid");
        return 0;
    }
    ReadContent(root, path, true);
    WriteLog(kLogInfo, tag, kSource, __LINE__, "[Ravelbox] : CSmsManager GetSmsContent end");
    return 0;
}

// ---- Pairs and handles ----------------------------------------------------------------------------

namespace {

// Reads a whole two-column table; `perRow` gets the two cells (null when SQL NULL).
// A failure to read is handed to `failed` with its reason.
template <class PerRow, class Failed>
void ReadTwoColumns(std::wstring file, const std::string& log, const char* sql, const std::atomic<bool>& stop,
                    bool pollStop, bool readMddata, PerRow perRow, Failed failed) {
    if (readMddata && GetFileSizeW(file) <= 0) file += L".mddata";
    SmsSqlite db(file, log);
    if (db.failed()) failed(db.error());
    if (!db.get()) return;
    SmsTable table(db.get(), sql);
    if (!table.ok()) failed(table.error());
    for (int r = 0; r < table.rows(); ++r) {
        if (pollStop && stop) break;
        perRow(table.cell(r, 0), table.cell(r, 1));
    }
}

}  // namespace

void CSmsManager::ReadPairs(const std::wstring& path, const char* sql, std::vector<SmsChatHandle*>& into,
                            bool pollStop, bool readMddata) {
    ReadTwoColumns(
        path, rootSmsLog, sql, stop, pollStop, readMddata,
        [&into](const char* chat, const char* other) {
            auto* pair = new SmsChatHandle();
            if (NotEmpty(chat)) pair->chatId = CellToInt32(chat);
            if (NotEmpty(other)) pair->otherId = CellToInt32(other);
            into.push_back(pair);
        },
        [this](const std::string& why) { NoteReadFailure("CSmsManager::ReadPairs", why); });
}

void CSmsManager::ReadHandles(const std::wstring& path, bool pollStop, bool readMddata) {
    ReadTwoColumns(
        path, rootSmsLog, kHandleSql, stop, pollStop, readMddata,
        [this](const char* rowId, const char* id) {
            auto* handle = new SmsHandle();
            if (NotEmpty(rowId)) handle->rowId = CellToInt32(rowId);
            if (NotEmpty(id)) handle->id = id;
            handles.push_back(handle);
        },
        [this](const std::string& why) { NoteReadFailure("CSmsManager::ReadHandles", why); });
}

namespace {

// Shared guard of the first-variant pair and handle steps; the database path when they may go on.
std::wstring FirstVariantPath(const std::atomic<bool>& stop, const std::wstring& root, const char* tag) {
    if (stop) {
        WriteLog(kLogInfo, tag, kSource, __LINE__, "[Ravelbox] : CSmsManager stop");
        return std::wstring();
    }
    if (root.empty()) {
        WriteLog(kLogInfo, tag, kSource, __LINE__, "[Ravelbox] : CSmsManager root path invalid");
        return std::wstring();
    }
    std::wstring path = SmsPathFlatFirst(root);
    if (path.empty()) WriteLog(kLogInfo, tag, kSource, __LINE__, "[Ravelbox] : CSmsManager database path invalid");
    return path;
}

}  // namespace

int CSmsManager::GetSmsChatJoin(std::wstring root) {
    std::wstring path = FirstVariantPath(stop, root, "CSmsManager::GetSmsChatJoin");
    if (!path.empty()) ReadPairs(path, kChatJoinSql, chatMessagePairs, true, false);
    return 0;
}

int CSmsManager::GetSmsHandle(std::wstring root) {
    std::wstring path = FirstVariantPath(stop, root, "CSmsManager::GetSmsHandle");
    if (!path.empty()) ReadHandles(path, true, true);
    return 0;
}

int CSmsManager::GetChatHandleJoin(std::wstring root) {
    std::wstring path = FirstVariantPath(stop, root, "CSmsManager::GetChatHandleJoin");
    if (!path.empty()) ReadPairs(path, kChatHandleSql, chatHandlePairs, true, true);
    return 0;
}

int CSmsManager::GetSmsChatJoiniOS10(std::wstring root) {
    const char* tag = "CSmsManager::GetSmsChatJoiniOS10";
    if (stop) {
        WriteLog(kLogInfo, tag, kSource, __LINE__, "[Ravelbox] : CSmsManager GetChatJoin Stop");
        return 0;
    }
    if (root.empty()) {
        WriteLog(kLogInfo, tag, kSource, __LINE__, "[Ravelbox] : CSmsManager GetChatJoin root path invalid");
        return 0;
    }
    ReadPairs(GetSMSDataBasePath(root), kChatJoinSql, chatMessagePairs, false, false);
    WriteLog(kLogInfo, tag, kSource, __LINE__, "[Ravelbox] : GetSmsChatJoiniOS10* chat join %d",
             static_cast<int>(chatMessagePairs.size()));
    return 0;
}

int CSmsManager::GetSmsHandleiOS10(std::wstring root) {
    if (stop || root.empty()) return 0;
    ReadHandles(GetSMSDataBasePath(root), false, false);
    WriteLog(kLogInfo, "CSmsManager::GetSmsHandleiOS10", kSource, __LINE__,
             "[Ravelbox] : GetSMSDataBasePath* handle size %d", static_cast<int>(handles.size()));
    return 0;
}

int CSmsManager::GetChatHandleJoiniOS10(std::wstring root) {
    const char* tag = "CSmsManager::GetChatHandleJoiniOS10";
    if (stop) {
        WriteLog(kLogInfo, tag, kSource, __LINE__, "[Ravelbox] : CSmsManager Stop");
        return 0;
    }
    if (root.empty()) {
        WriteLog(kLogInfo, tag, kSource, __LINE__, "[Ravelbox] : CSmsManager root path invalid");
        return 0;
    }
    ReadPairs(GetSMSDataBasePath(root), kChatHandleSql, chatHandlePairs, false, false);
    return 0;
}
