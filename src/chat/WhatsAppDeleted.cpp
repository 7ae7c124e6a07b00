// Messages restored from the free space of ChatStorage.sqlite: Deepsift's ZWAMESSAGE rows (the current
// 34-column layout and the older 30-column one), each joined to the conversation of its key, else of
// its name, else to a conversation made for it.
#include <memory>
#include <string>
#include <unordered_map>

#include "chat/ChatShared.h"
#include "chat/WhatsAppManager.h"

namespace {

const char* const kSource = "WhatsAppManager";
const LogPlace kDeletedPlace{"CWhatsAppManager::GetDeleteSms", kSource};
const LogPlace kDeletedPlace10{"CWhatsAppManager::GetDeleteSmsiOS10", kSource};

const char* const kMessageTable = "ZWAMESSAGE";
const char* const kFlatBeginLine = "[Ravelbox] : CSmsManager GetSmsThreads";
const char* const kStopLine10 = "[Ravelbox] : CWhatsAppManager del parse stop";
const char* const kPathEmptyLine10 = "[Ravelbox] : CWhatsAppManager del parse path empty";
const char* const kNoParserLine10 = "[Ravelbox] : CWhatsAppManager get del parse obj fail";
const char* const kEndLine10 = "scan del whatsapp end";

// Where a restored message's fields lie, by the layout's number of cells.
struct MessageCells {
    size_t count;
    size_t key, fromMe, status, type, time, body, name;
};
constexpr MessageCells kLayouts[] = {
    {34, 19, 12, 14, 15, 25, 32, 27},
    {30, 17, 11, 13, 14, 23, 29, 27},
};

const MessageCells* LayoutOf(const DbFileRow* row) {
    for (const MessageCells& layout : kLayouts)
        if (row->cells.size() == layout.count) return &layout;
    return nullptr;
}

int32_t CellInt32(const DbFileRow* row, size_t column) { return static_cast<int32_t>(CellIntegerOr(row, column)); }

constexpr int64_t kFirstMadeKey = 1000;  // conversations made for restored messages count from 1001

}  // namespace

void CWhatsAppManager::GetDeleteSms(const std::wstring& root, CCallBack* callback) {
    if (stop) return;
    FrameLog(kDeletedPlace, __LINE__, kFlatBeginLine);
    FoundDatabase found;
    if (!FindDatabase(root, kChatStorageFileId, false, found, kDeletedPlace, nullptr)) return;
    RecoveredTables tables(found, root, callback, {kMessageTable}, registry != nullptr);
    if (tables.ok()) RestoreMessages(tables.Rows(kMessageTable));
}

void CWhatsAppManager::GetDeleteSmsiOS10(const std::wstring& root, CCallBack* callback) {
    if (stop) {
        FrameLog(kDeletedPlace10, __LINE__, kStopLine10);
        return;
    }
    const FoundDatabase found = GetDataBasePath(root);
    if (found.empty()) {
        FrameLog(kDeletedPlace10, __LINE__, kPathEmptyLine10);
        return;
    }
    {
        RecoveredTables tables(found, root, callback, {kMessageTable}, registry != nullptr);
        if (!tables.ok()) {
            FrameLog(kDeletedPlace10, __LINE__, kNoParserLine10);
            return;
        }
        RestoreMessages(tables.Rows(kMessageTable));
    }
    FrameLog(kDeletedPlace10, __LINE__, kEndLine10);
}

void CWhatsAppManager::RestoreMessages(const std::vector<DbFileRow*>& rows) {
    // The root's conversations by key and by name, the first of each kept: a store of many sessions and
    // many restored rows is matched in one pass.
    std::unordered_map<int64_t, CWhatsAppSmsThread*> byKey;
    std::unordered_map<std::string, CWhatsAppSmsThread*> byName;
    auto index = [&](CWhatsAppSmsThread* thread) {
        byKey.emplace(thread->sessionId, thread);
        byName.emplace(thread->threadName, thread);
    };
    for (size_t i = rootThreads; i < threads.size(); ++i)
        if (threads[i]) index(threads[i]);
    int64_t madeKeys = kFirstMadeKey;
    WalkRecoveredRows(rows, 0, stop, [&](const DbFileRow* row) {
        const MessageCells* cells = LayoutOf(row);
        if (!cells) return;
        // Integers come as their big-endian bytes: key 200 is 00 C8, and from-me 1 a single 01.
        const int64_t key = CellIntegerOr(row, cells->key);
        CWhatsAppSmsThread* thread = nullptr;
        auto byKeyFound = byKey.find(key);
        if (byKeyFound != byKey.end()) thread = byKeyFound->second;
        std::unique_ptr<CWhatsAppSmsThread> made;
        if (!thread) {
            std::string name = CellTextOr(row, cells->name);
            if (name.empty()) {
                name = NextUnknownName(UnknownNames::WhatsApp);
            } else {
                auto byNameFound = byName.find(name);
                if (byNameFound != byName.end()) thread = byNameFound->second;
            }
            if (!thread) {
                made.reset(new CWhatsAppSmsThread());
                made->sessionId = ++madeKeys;
                made->threadName = name;
                thread = made.get();
            }
        }
        std::unique_ptr<ChatMessage> message(new ChatMessage());
        message->deleted = 1;
        message->isFromMe = CellInt32(row, cells->fromMe);
        message->status = CellInt32(row, cells->status);
        message->type = CellInt32(row, cells->type);
        CellText(row, cells->body, message->body);
        // Core Data keeps a whole-second date as an integer, a fractional one as a double.
        double time = 0;
        if (CellTime(row, cells->time, time)) SetMessageTime(*message, time);
        thread->messages.push_back(message.release());
        if (made) {
            threads.push_back(made.get());
            restoredThreads.insert(made.get());
            KeepRoot(made.get());
            index(made.release());
        }
    });
}
