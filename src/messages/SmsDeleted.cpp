// Recovery of deleted sms.db rows from the file's free space, run by the load after the live rows of
// a root were read. Ids in sms.db name rows of that same file, so every lookup by id stays inside
// the current root (rootScope); identifiers are matched across roots as the load merges them.
#include <cstring>
#include <ctime>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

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

// The messages of the conversations that restored rows were matched against, by sender and text, so
// a copy is found without a walk of its conversation. A conversation's set is made at its first test
// and kept up to date with what the restore adds to it; the texts it names belong to its messages.
class SameSmsIndex {
public:
    bool FindSameSms(const CSmsThread* thread, const CSms* sms) {
        if (sms->text.empty()) return false;
        return Of(thread).count(Key(sms)) != 0;
    }
    void Added(const CSmsThread* thread, const CSms* sms) {
        auto known = sets_.find(thread);
        if (known != sets_.end()) known->second.insert(Key(sms));
    }

private:
    using Entry = std::pair<int32_t, std::string_view>;
    struct Hash {
        size_t operator()(const Entry& key) const {
            return std::hash<std::string_view>()(key.second) ^ static_cast<size_t>(key.first);
        }
    };
    using Set = std::unordered_set<Entry, Hash>;
    static Entry Key(const CSms* sms) { return {sms->isFromMe, sms->text}; }
    const Set& Of(const CSmsThread* thread) {
        auto known = sets_.find(thread);
        if (known != sets_.end()) return known->second;
        Set& set = sets_[thread];
        set.reserve(thread->messages.size());
        for (const CSms* other : thread->messages)
            if (!other->text.empty()) set.insert(Key(other));
        return set;
    }
    std::unordered_map<const CSmsThread*, Set> sets_;
};

// First-match lookups by key: the entry kept for a key is the first one offered.
template <class Key, class Value>
class FirstOf {
public:
    void Offer(const Key& key, Value* value) { map_.emplace(key, value); }
    Value* Find(const Key& key) const {
        auto found = map_.find(key);
        return found == map_.end() ? nullptr : found->second;
    }

private:
    std::unordered_map<Key, Value*> map_;
};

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

    // Every lookup below answers the first entry of its list, as a walk of the list would; the maps are
    // made once per call and take what the call appends, so that no row walks a list.
    FirstOf<int64_t, SmsHandle> handleOfRowId;  // this root's handles
    for (size_t i = rootScope.firstHandle; i < handles.size(); ++i) handleOfRowId.Offer(handles[i]->rowId, handles[i]);

    for (const DbFileRow* row : handleRows) {
        if (stop) break;
        if (!row || row->cells.size() < 2) continue;
        // Without its rowid a handle can never be referred to, and 0 would pair it with every
        // message that has no handle.
        if (row->rowid == 0 || handleOfRowId.Find(row->rowid)) continue;  // HasHandle
        auto* handle = new SmsHandle();
        handle->rowId = static_cast<int32_t>(row->rowid);
        std::string id = TextCell(CellAt(row, kHandleId));
        if (!id.empty()) handle->id = id;
        handles.push_back(handle);
        handleOfRowId.Offer(handle->rowId, handle);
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

    // This root's chat rows by the handle they join (the first pair decides, also when its chat is -1),
    // each chat row by the first conversation that holds it, and conversations by identifier (all
    // roots) and by the handle of their restored messages (this root).
    FirstOf<int32_t, const SmsChatHandle> pairOfHandle;
    for (size_t i = rootScope.firstChatHandlePair; i < chatHandlePairs.size(); ++i)
        pairOfHandle.Offer(chatHandlePairs[i]->otherId, chatHandlePairs[i]);
    FirstOf<int64_t, CSmsThread> threadOfChatId;
    FirstOf<std::string_view, CSmsThread> threadOfIdentifier;  // the texts are the conversations' own
    for (CSmsThread* thread : threads) {
        auto ids = rootScope.chatIds.find(thread);
        if (ids != rootScope.chatIds.end())
            for (int64_t id : ids->second) threadOfChatId.Offer(id, thread);
        threadOfIdentifier.Offer(thread->identifier, thread);
    }
    FirstOf<int64_t, CSmsThread> threadOfHandleKey;
    for (size_t i = rootScope.firstThread; i < threads.size(); ++i)
        threadOfHandleKey.Offer(threads[i]->handleKey, threads[i]);
    SameSmsIndex sameSms;

    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    for (const DbFileRow* row : messageRows) {
        if (stop) break;
        if (!row) continue;
        const int32_t h = static_cast<int32_t>(BigEndian(CellAt(row, kMessageHandle), {1, 2, 4}));

        CSmsThread* thread = nullptr;
        const SmsChatHandle* pair = pairOfHandle.Find(h);
        if (pair && pair->chatId != -1)
            thread = threadOfChatId.Find(static_cast<int64_t>(static_cast<uint32_t>(pair->chatId)));
        SmsHandle* handle = nullptr;
        if (!thread) {
            handle = handleOfRowId.Find(h);
            thread = handle ? threadOfIdentifier.Find(handle->id) : threadOfHandleKey.Find(h);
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
        if (keep && dropDuplicates && !made && sameSms.FindSameSms(thread, sms)) keep = false;

        if (!keep) {
            delete sms;
            if (made) delete thread;
            continue;
        }
        thread->messages.push_back(sms);
        sameSms.Added(thread, sms);
        if (made) {
            threads.push_back(thread);
            threadOfIdentifier.Offer(thread->identifier, thread);
            threadOfHandleKey.Offer(thread->handleKey, thread);
        }
    }
}
