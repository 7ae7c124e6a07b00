// Recovery of deleted sms.db rows from the file's free space, run by the load after the live rows of
// a root were read. Ids in sms.db name rows of that same file, so every lookup by id stays inside
// the current root (rootScope); identifiers are matched across roots as the load merges them.
#include <cstring>
#include <ctime>

#include "Common/Config.h"
#include "Common/GeneralFunction.h"
#include "Common/Log.h"
#include "deepsift/DbFileClass.h"
#include "messages/DeletedCells.h"
#include "messages/SmsManager.h"

namespace {

const char* const kSource = "SmsManager";
const char* const kTables[] = {"message", "chat", "handle", "chat_handle_join"};

// Cell positions in the tables' declared column order.
constexpr size_t kHandleId = 1;
constexpr size_t kJoinChat = 0;
constexpr size_t kJoinHandle = 1;
constexpr size_t kChatGuid = 1;
constexpr size_t kChatIdentifier = 6;
constexpr size_t kMessageText = 2;
constexpr size_t kMessageHandle = 5;
constexpr size_t kMessageDate = 15;
constexpr size_t kMessageFromMe = 21;

constexpr int64_t kFirstSyntheticChatId = 100000;

// A restored date: seconds as the stored-time rule gives them, nanoseconds (iOS 11 on) as the live
// messages' rule does, so they are not taken for a date in the future.
int64_t RestoredDate(int64_t stored, int64_t now) {
    if (stored > now) return NormalizeSmsDate(stored, now);
    return ToAppleTime(stored, now);
}

bool FindSameSms(const CSmsThread* thread, const CSms* sms) {
    if (sms->text.empty()) return false;
    for (const CSms* other : thread->messages)
        if (other->isFromMe == sms->isFromMe && other->text == sms->text) return true;
    return false;
}

// Reads the four tables through the parser and restores their rows; the parser is released in every case.
void RestoreWith(CSmsManager& manager, IDbFileClass* parser, CCallBack* callback, bool dropDuplicates) {
    struct Releaser {
        IDbFileClass* parser;
        ~Releaser() { parser->Release(); }
    } releaser{parser};
    parser->SetCallBack(callback);
    for (const char* table : kTables) parser->AddTable(table);
    parser->Parse(manager.registry ? 1 : 0, 1);
    SmsDeletedRows rows;
    rows.messages = parser->GetTableRecords("message");
    rows.chats = parser->GetTableRecords("chat");
    rows.handles = parser->GetTableRecords("handle");
    rows.chatHandles = parser->GetTableRecords("chat_handle_join");
    manager.RestoreDeletedSms(rows, dropDuplicates);
}

}  // namespace

int CSmsManager::GetDeleteSms(std::wstring root, CCallBack* callback) {
    std::wstring path;
    for (const std::wstring& candidate :
         {root + AnsiToWide("/" + kSmsDbFileId), root + AnsiToWide("/" + kSmsDbFileId.substr(0, 2) + "/" + kSmsDbFileId)}) {
        if (SmsFileExists(candidate)) {
            path = candidate;
            break;
        }
    }
    if (path.empty()) {
        WriteLog(kLogInfo, "CSmsManager::GetDeleteSms", kSource, __LINE__,
                 "[Ravelbox] : CSmsManager database path NOT exist");
        return 0;
    }
    PrivateDbCopy copy;
    path = RecoveryPath(path, copy);
    if (path.empty()) return 0;
    if (IDbFileClass* parser = CDbFileClassFactory::GetInstance(path)) RestoreWith(*this, parser, callback, false);
    return 0;
}

int CSmsManager::GetDeleteSmsiOS10(std::wstring root, CCallBack* callback) {
    const char* tag = "CSmsManager::GetDeleteSmsiOS10";
    if (stop) {
        WriteLog(kLogInfo, tag, kSource, __LINE__, "[Ravelbox] : CSmsManager GetDeleteSmsiOS10 stop");
        return 0;
    }
    PrivateDbCopy copy;
    const std::wstring path = RecoveryPath(GetSMSDataBasePath(root), copy);
    IDbFileClass* parser = path.empty() ? nullptr : CDbFileClassFactory::GetInstance(path);
    if (!parser) {
        WriteLog(kLogError, tag, kSource, __LINE__, "[Ravelbox] : CSmsManager GetDeleteSmsiOS10 Error GetParser");
        return 0;
    }
    RestoreWith(*this, parser, callback, true);
    WriteLog(kLogInfo, tag, kSource, __LINE__, "[Ravelbox] : scan del sms end");
    return 0;
}

void CSmsManager::RestoreDeletedSms(const SmsDeletedRows& rows, bool dropDuplicates) {
    static const std::vector<DbFileRow*> kNone;
    const std::vector<DbFileRow*>& messageRows = rows.messages ? *rows.messages : kNone;
    const std::vector<DbFileRow*>& chatRows = rows.chats ? *rows.chats : kNone;
    const std::vector<DbFileRow*>& handleRows = rows.handles ? *rows.handles : kNone;
    const std::vector<DbFileRow*>& pairRows = rows.chatHandles ? *rows.chatHandles : kNone;
    int64_t syntheticChatId = kFirstSyntheticChatId;
    int peerNumber = 0;

    auto rootHandle = [this](int64_t rowId) -> SmsHandle* {
        for (size_t i = rootScope.firstHandle; i < handles.size(); ++i)
            if (handles[i]->rowId == rowId) return handles[i];
        return nullptr;
    };

    for (const DbFileRow* row : handleRows) {
        if (stop) break;
        if (!row || row->cells.size() < 2) continue;
        // Without its rowid a handle can never be referred to, and 0 would pair it with every
        // message that has no handle.
        if (row->rowid == 0 || rootHandle(row->rowid)) continue;  // HasHandle
        auto* handle = new SmsHandle();
        handle->rowId = static_cast<int32_t>(row->rowid);
        std::string id = TextCell(CellAt(row, kHandleId));
        if (!id.empty()) handle->id = id;
        handles.push_back(handle);
    }

    for (const DbFileRow* row : pairRows) {
        if (stop) break;
        if (!row || row->cells.size() < 2) continue;
        auto* pair = new SmsChatHandle();
        pair->chatId = IntegerCell(CellAt(row, kJoinChat));
        pair->otherId = IntegerCell(CellAt(row, kJoinHandle));
        chatHandlePairs.push_back(pair);
    }

    for (const DbFileRow* row : chatRows) {
        if (stop) break;
        if (!row || row->cells.size() < 7) continue;
        auto* thread = new CSmsThread();
        thread->chatRowId = row->rowid;
        std::string guid = TextCell(CellAt(row, kChatGuid));
        size_t semicolon = guid.rfind(';');
        if (semicolon != std::string::npos) thread->identifier = guid.substr(semicolon + 1);
        if (thread->identifier.empty()) thread->identifier = TextCell(CellAt(row, kChatIdentifier));
        if (thread->identifier.empty()) {
            delete thread;
            continue;
        }
        threads.push_back(thread);
        if (row->rowid != 0) rootScope.chatIds[thread].insert(row->rowid);
    }

    // The conversation that holds this root's chat row `chatId`.
    auto threadOfChat = [this](int32_t chatId) -> CSmsThread* {
        const int64_t key = static_cast<int64_t>(static_cast<uint32_t>(chatId));
        for (CSmsThread* thread : threads) {
            auto ids = rootScope.chatIds.find(thread);
            if (ids != rootScope.chatIds.end() && ids->second.count(key)) return thread;
        }
        return nullptr;
    };
    auto findThreadByIdentifier = [this](const std::string& identifier) -> CSmsThread* {
        for (CSmsThread* thread : threads)
            if (thread->identifier == identifier) return thread;
        return nullptr;
    };
    auto threadOfHandleKey = [this](int64_t key) -> CSmsThread* {
        for (size_t i = rootScope.firstThread; i < threads.size(); ++i)
            if (threads[i]->handleKey == key) return threads[i];
        return nullptr;
    };

    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    for (const DbFileRow* row : messageRows) {
        if (stop) break;
        if (!row) continue;
        const int32_t h = static_cast<int32_t>(BigEndian(CellAt(row, kMessageHandle), {1, 2, 4}));

        CSmsThread* thread = nullptr;
        for (size_t i = rootScope.firstChatHandlePair; i < chatHandlePairs.size(); ++i) {
            if (chatHandlePairs[i]->otherId != h) continue;
            if (chatHandlePairs[i]->chatId != -1) thread = threadOfChat(chatHandlePairs[i]->chatId);
            break;
        }
        SmsHandle* handle = nullptr;
        if (!thread) {
            handle = rootHandle(h);
            thread = handle ? findThreadByIdentifier(handle->id) : threadOfHandleKey(h);
        }
        const bool made = !thread;
        if (made) {
            thread = new CSmsThread();
            thread->chatRowId = ++syntheticChatId;
            thread->handleKey = h;
            thread->identifier = handle ? handle->id : FormatString("Unknown%d", ++peerNumber);
        }

        auto* sms = new CSms();
        sms->deleted = 1;
        if (const DbFileCell* fromMe = CellAt(row, kMessageFromMe)) sms->SetIsFromMe(IntegerCell(fromMe));
        if (row->cells.size() > kMessageDate)
            sms->SetDate(RestoredDate(static_cast<int64_t>(BigEndian(CellAt(row, kMessageDate), {4, 8})), now));

        bool keep = true;
        const DbFileCell* textCell = CellAt(row, kMessageText);
        if (textCell && textCell->data[0] != 0) {
            // The parser's bytes stay as they are: the cut works on a copy.
            std::string text(reinterpret_cast<const char*>(textCell->data), static_cast<size_t>(textCell->length));
            TrimInvalidUtf8(reinterpret_cast<unsigned char*>(&text[0]), textCell->length);
            text.resize(strnlen(text.c_str(), text.size()));
            if (text.empty() || IsOnlyObjectReplacement(text.data(), text.size()))
                keep = false;
            else
                sms->SetText(text);
        }
        if (keep && dropDuplicates && !made && FindSameSms(thread, sms)) keep = false;

        if (!keep) {
            delete sms;
            if (made) delete thread;
            continue;
        }
        thread->messages.push_back(sms);
        if (made) threads.push_back(thread);
    }
}
