// Reading the live conversations of ChatStorage.sqlite: the sessions with their names and group records,
// the group members, the messages with one media record each, the map location of location messages,
// and where the media files and profile pictures lie in the backup (or in the registry's copies).
#include <sqlite3.h>

#include <cstdlib>
#include <memory>

#include "Common/GeneralFunction.h"
#include "Common/Log.h"
#include "chat/ChatShared.h"
#include "chat/WhatsAppManager.h"
#include "device/ManagerHost.h"
#include "ravelbox/ConfigureTool.h"
#include "ravelbox/MbdbIndex.h"

namespace {

const char* const kSource = "WhatsAppManager";
const LogPlace kPathPlace{"CWhatsAppManager::GetDataBasePath", kSource};
const LogPlace kThreadsPlace{"CWhatsAppManager::GetWhatsAppSmsThreads", kSource};
const LogPlace kThreadsPlace10{"CWhatsAppManager::GetWhatsAppSmsThreadsiOS10", kSource};
const LogPlace kSessionPlace{"CWhatsAppManager::GetThreadSession", kSource};
const LogPlace kMemberPlace{"CWhatsAppManager::GetMsgGroupMember", kSource};
const LogPlace kContextPlace{"CWhatsAppManager::GetMsgContext", kSource};
const LogPlace kLocationPlace{"CWhatsAppManager::GetLocationInfo", kSource};

const char* const kStoreName = "ChatStorage.sqlite";

// GetThreadSession reads this result by position, 0 for the session key to 6 for the creator's
// JID, so the select list and those numbers must change together. The left join keeps sessions
// without a group row; their last two columns are null and read as empty text.
const char* const kSessionSql =
    "SELECT ZWACHATSESSION.[Z_PK],ZCONTACTABID,ZPARTNERNAME,ZCONTACTJID,ZGROUPINFO,ZWAGROUPINFO.[ZCREATIONDATE],"
    "ZWAGROUPINFO.[ZCREATORJID]  FROM ZWACHATSESSION left join ZWAGROUPINFO ON ZWACHATSESSION.[Z_PK] = "
    "ZWAGROUPINFO.[ZCHATSESSION] order by ZLASTMESSAGEDATE desc";
// The parameter is the session key held in sessionId.
const char* const kMemberSql = "SELECT ZCONTACTNAME FROM ZWAGROUPMEMBER WHERE ZCHATSESSION = ? ";
// Columns are taken by position in GetMsgContext, 0 to 11. The left join keeps messages that have
// no media row, with the media columns null.
const char* const kMessageSql =
    "SELECT  ZISFROMME,ZMESSAGESTATUS,ZMESSAGETYPE,zmessagedate,ztext,ZWAMEDIAITEM.[Z_PK],ZMEDIALOCALPATH,"
    "ZVCARDSTRING,ZFILESIZE,ZXMPPTHUMBPATH,ZWAMEDIAITEM.[ZTITLE],ZWAMESSAGE.[ZPUSHNAME]  FROM ZWAMESSAGE left join "
    "ZWAMEDIAITEM  on ZWAMEDIAITEM.ZMESSAGE = ZWAMESSAGE.[Z_PK] WHERE ZCHATSESSION =? order by ZMESSAGEDATE DESC;";
// The parameter is the media row's key, which the message query delivers as column 5.
const char* const kLocationSql = "select zlatitude,zlongitude,zxmppthumbpath from zwamediaitem where Z_PK=?;";

const char* const kPathMissingLine = "whatsapp path not access";
const char* const kPathEmptyLine = "data path empty";
const char* const kStopThreadsLine = "[Ravelbox] : CWhatsAppManager stop GetWhatsAppSmsThreads";
const char* const kStopThreadsLine10 = "[Ravelbox] : CWhatsAppManager stop parse Threads";
const wchar_t* const kSmsPathLine = L"[CWhatsAppManager] smsPath = %ls";
const wchar_t* const kSmsPathLine10 = L"[CWhatsAppManager] smsPath = %ls ";
const wchar_t* const kOpenFailLine = L"[CWhatsAppManager] open fail smsPath = %ls\n";
const char* const kOpenFailLine10 = "[CWhatsAppManager] open smsPath fail";
const char* const kStopSessionLine = "[Ravelbox] : CWhatsAppManager stop parse Threads session";
const char* const kStopMemberLine = "[Ravelbox] : CWhatsAppManager stop parse group member";
const char* const kStopContextLine = "[Ravelbox] : CWhatsAppManager stop msg context";
const char* const kArgInvalidLine = "[Ravelbox] : CWhatsAppManager arg invalid";
const char* const kThreadCountLine = "whatsapp thread %d";
const char* const kPrepareMsgLine = "[Ravelbox] : CWhatsAppManager fail prepare msg";
const char* const kNoThumbLine = "thumb path is null";
const char* const kNoMapLine = "could not find map info for Attachment: %d";

const char* const kStatusJid = "@status";
const char* const kZeroStatusJid = "0@status";
const char* const kBroadcastStatusJid = "status@broadcast";
const char* const kBroadcastName = "broadcast";

// WhatsApp's message types the loader treats apart.
constexpr int kTypeImage = 1;
constexpr int kTypeVideo = 2;
constexpr int kTypeCard = 4;
constexpr int kTypeLocation = 5;

// A number as atol reads one, without its undefined overflow: the leading decimal, clamped to 64 bits.
int64_t Atol(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }
// Empty text, or text with no leading number, gives 0. The narrowing keeps the low 32 bits, so
// "4294967297" becomes 1.
int32_t Atoi32(const std::string& text) { return static_cast<int32_t>(Atol(text)); }

// A null cell becomes empty text, because a std::string cannot be built from a null pointer.
// Callers therefore cannot tell a null column from an empty one.
std::string CellOf(const TableRows& table, int row, int column) {
    const char* cell = table.cell(row, column);
    return cell ? cell : "";
}

// "Media/a/b.jpg" gives "b.jpg". A path without a slash comes back whole, and one that ends in a
// slash gives empty text.
std::string AfterLastSlash(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// Status updates are no conversation: "...@status" (except "0@status") and "status@broadcast".
bool IsStatusJid(const std::string& jid) {
    if (jid.empty()) return false;
    return (Contains(jid, kStatusJid) && !Contains(jid, kZeroStatusJid)) || jid == kBroadcastStatusJid;
}

// Holds a reference to the caller's pointer, so it can be set up while the statement is still null
// and finalizes whatever the pointer holds at scope exit, early returns included. Finalizing null
// does nothing, which covers a statement that was never prepared.
struct StatementCloser {
    sqlite3_stmt*& statement;
    ~StatementCloser() {
        sqlite3_finalize(statement);
        statement = nullptr;
    }
};

}  // namespace

// ---- The store ------------------------------------------------------------------------------------------

FoundDatabase CWhatsAppManager::GetDataBasePath(const std::wstring& root) {
    FoundDatabase found;
    if (FindDatabase(root, kChatStorageFileId, false, found, kPathPlace, nullptr)) return found;
    FrameError(kPathPlace, __LINE__, "%s", kPathMissingLine);
    WriteLogW(kPathPlace.function, kPathPlace.source, __LINE__, kLogInfo, L"%ls", root.c_str());
    // A failed lookup answers a fresh, empty record, dropping whatever the search may have put in
    // found; callers test it with empty().
    return FoundDatabase();
}

void CWhatsAppManager::GetWhatsAppSmsThreads(const std::wstring& root) { ReadThreads(root, true); }

void CWhatsAppManager::GetWhatsAppSmsThreadsiOS10(const std::wstring& root) { ReadThreads(root, false); }

// The two conversation readers differ only in their texts.
void CWhatsAppManager::ReadThreads(const std::wstring& root, bool flat) {
    const LogPlace& place = flat ? kThreadsPlace : kThreadsPlace10;
    if (stop) {
        FrameLog(place, __LINE__, flat ? kStopThreadsLine : kStopThreadsLine10);
        return;
    }
    const FoundDatabase found = GetDataBasePath(root);
    // Logged ahead of the empty check, so a failed lookup also shows up here, as an empty path.
    WriteLogW(place.function, place.source, __LINE__, kLogInfo, flat ? kSmsPathLine : kSmsPathLine10,
              found.path.c_str());
    if (found.empty()) {
        FrameError(place, __LINE__, "%s", kPathEmptyLine);
        return;
    }
    FrameReading reading(loadTally, place, kStoreName);
    // Any answer but Read ends the work for this root, and no conversation is added for it. The
    // two modes differ here only in the log text.
    if (reading.Open(found, root) != ReadResult::Read) {
        if (flat) {
            WriteLogW(place.function, place.source, __LINE__, kLogError, kOpenFailLine, found.path.c_str());
        } else {
            FrameLog(place, __LINE__, kOpenFailLine10);
        }
        return;
    }
    // Sessions have to come first: the two calls after it walk the threads this one appends and
    // bind their sessionId. All three share the one open database, which lives until reading goes
    // out of scope.
    GetThreadSession(reading);
    GetMsgGroupMember(reading);
    GetMsgContext(reading);
}

// ---- Conversations --------------------------------------------------------------------------------------

void CWhatsAppManager::GetThreadSession(FrameReading& reading) {
    if (stop) {
        FrameLog(kSessionPlace, __LINE__, kStopSessionLine);
        return;
    }
    if (!reading.db()) {
        FrameLog(kSessionPlace, __LINE__, kArgInvalidLine);
        return;
    }
    // A failed query gives a null table: no thread is added, and the count below is still logged.
    std::unique_ptr<TableRows> table = reading.Query(kSessionSql);
    if (table) {
        // A stop ends the loop between rows, and the conversations read until then stay in the
        // list.
        for (int row = 0; row < table->rows() && !stop; ++row) {
            // The thread belongs to this pointer until it is in the list, so the skip of status
            // sessions below frees it.
            std::unique_ptr<CWhatsAppSmsThread> thread(new CWhatsAppSmsThread());
            const std::string key = CellOf(*table, row, 0);
            if (!key.empty()) thread->sessionId = Atol(key);
            thread->abId = Atol(CellOf(*table, row, 1));
            thread->jid = CellOf(*table, row, 3);
            if (IsStatusJid(thread->jid)) continue;
            // Taken before the JID is cut at "@" further down, so a conversation named by its JID
            // shows the full one.
            const std::string fallback = thread->jid.empty() ? kBroadcastName : thread->jid;
            // ZGROUPINFO is the key of the session's group row: every group has one, not only the first.
            const std::string group = CellOf(*table, row, 4);
            // Null, empty and 0 all mean no group. The value only decides whether a group record
            // is made; members are looked up by the session key instead.
            if (!group.empty() && Atol(group) != 0) {
                auto* info = new WhatsAppSessionInfo();
                // Handed over at once, since the thread's destructor deletes groupInfo; an
                // exception later in this row then leaks nothing.
                thread->groupInfo = info;
                info->creationDate = CellOf(*table, row, 5);
                info->creatorJid = CellOf(*table, row, 6);
                if (!info->creatorJid.empty())
                    if (const WhatsAppContact* creator = FindContactByJid(info->creatorJid))
                        info->creatorName = creator->fullName;
            }
            // The contacts must be loaded by now, which is why LoadSms runs the contact reader
            // before the conversation reader. A contact's name wins over the partner name, which
            // wins over the JID, and "broadcast" is the last resort.
            if (const WhatsAppContact* contact = FindContactByAbId(thread->abId)) {
                thread->threadName = contact->fullName;
                thread->phone = contact->phone;
            } else {
                const std::string partner = CellOf(*table, row, 2);
                thread->threadName = partner.empty() ? fallback : partner;
                // GetMsgGroupMember reads members only for groups with this flag set, so a group
                // named by a contact gets no member list.
                thread->nameNotFromContacts = 1;
            }
            if (!thread->jid.empty() && device) {
                const size_t at = thread->jid.find('@');
                if (at != std::string::npos) thread->jid.erase(at);
                // A JID that starts with "@" names no picture: every one would answer an empty name.
                if (!thread->jid.empty()) thread->avatarPath = WideToUtf8(FindWhatsAppProfileFile(device, thread->jid));
            }
            // Appended before the release: if push_back throws, the unique_ptr still frees the
            // thread. From here on the manager's list owns it.
            threads.push_back(thread.get());
            KeepRoot(thread.release());
        }
    }
    // The count covers the threads of every root read so far, not just this one.
    char line[64];
    std::snprintf(line, sizeof line, kThreadCountLine, static_cast<int>(threads.size()));
    FrameLog(kSessionPlace, __LINE__, line);
}

void CWhatsAppManager::GetMsgGroupMember(FrameReading& reading) {
    if (stop) {
        FrameLog(kMemberPlace, __LINE__, kStopMemberLine);
        return;
    }
    if (!reading.db()) {
        FrameLog(kMemberPlace, __LINE__, kArgInvalidLine);
        return;
    }
    // One statement for the root, bound again for each group: a failed prepare is one layout, logged once.
    sqlite3_stmt* statement = nullptr;
    StatementCloser closer{statement};
    bool prepared = false;
    // Starts at this root's first thread, because session keys are unique only within one
    // database: key 5 of an earlier root is another conversation and must not be bound here.
    for (size_t i = rootThreads; i < threads.size() && !stop; ++i) {
        CWhatsAppSmsThread* thread = threads[i];
        if (!thread || thread->nameNotFromContacts != 1 || !thread->groupInfo) continue;
        // Prepared at the first group that needs it, so a root without such groups never runs into
        // a missing member table.
        if (!prepared) {
            prepared = true;
            if (reading.Prepare(kMemberSql, &statement) != SQLITE_OK) return;
        }
        // SQLite refuses to bind a statement that has been stepped and not reset. The new key then
        // replaces the previous group's.
        sqlite3_reset(statement);
        sqlite3_bind_int64(statement, 1, thread->sessionId);
        int rc = SQLITE_DONE;
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
            const std::string name = WhatsAppColumnText(statement, 0);
            // Members without a contact name are left out, so the list can be shorter than the
            // group.
            if (!name.empty()) thread->groupInfo->memberNames.push_back(name);
        }
        // rc holds what ended the loop, SQLITE_DONE or an error code, which tells a complete list
        // from one that broke off.
        reading.NoteStepEnd(rc);
    }
}

// ---- Messages -------------------------------------------------------------------------------------------

int CWhatsAppManager::GetMsgContext(FrameReading& reading) {
    // The answer is -1 only without an open database; a stop, a failed prepare and a full read all
    // give 0. ReadThreads does not look at it.
    if (stop) {
        FrameLog(kContextPlace, __LINE__, kStopContextLine);
        return 0;
    }
    if (!reading.db()) {
        FrameLog(kContextPlace, __LINE__, kArgInvalidLine);
        return -1;
    }
    sqlite3_stmt* statement = nullptr;
    StatementCloser closer{statement};
    // GetLocationInfo gets this pointer by reference and prepares it at need. It is owned here, so
    // one statement serves all conversations of the root and is finalized on return.
    sqlite3_stmt* location = nullptr;
    StatementCloser locationCloser{location};
    // A member that outlives the call: without this reset, a failed prepare in one root would
    // switch off locations in the next.
    locationTried = false;
    bool prepared = false;
    for (size_t i = rootThreads; i < threads.size() && !stop; ++i) {
        CWhatsAppSmsThread* thread = threads[i];
        if (!thread) continue;
        if (!prepared) {
            prepared = true;
            // The statement is the same for every conversation: one that does not fit this store's layout
            // fits none of them.
            if (reading.Prepare(kMessageSql, &statement) != SQLITE_OK) {
                FrameLog(kContextPlace, __LINE__, kPrepareMsgLine);
                return 0;
            }
        }
        sqlite3_reset(statement);
        sqlite3_bind_int64(statement, 1, thread->sessionId);
        int rc = SQLITE_DONE;
        // stop is tested before the step, so a cancelled loop leaves rc at the last row's
        // SQLITE_ROW.
        while (!stop && (rc = sqlite3_step(statement)) == SQLITE_ROW) {
            std::unique_ptr<ChatMessage> message(new ChatMessage());
            // Each message gets an item, even when the join found no media row; its media fields
            // then keep their initial values.
            std::unique_ptr<WhatsAppMediaItem> item(new WhatsAppMediaItem());
            std::string text;
            // Here and below, empty text leaves the field at its initial value instead of writing
            // a 0 over it.
            if (!(text = WhatsAppColumnText(statement, 0)).empty()) message->isFromMe = Atoi32(text);
            if (!(text = WhatsAppColumnText(statement, 1)).empty()) message->status = Atoi32(text);
            if (!(text = WhatsAppColumnText(statement, 2)).empty()) message->type = Atoi32(text);
            if (!(text = WhatsAppColumnText(statement, 3)).empty()) {
                // Only whole seconds are kept, cut and not rounded: "712345678.75" is passed on as
                // "712345678".
                const size_t point = text.find('.');
                SetMessageTime(*message, point == std::string::npos ? text : text.substr(0, point));
                item->timeText = message->timeText;
            }
            message->body = WhatsAppColumnText(statement, 4);
            message->detailText = WhatsAppColumnText(statement, 11);
            if (!(text = WhatsAppColumnText(statement, 5)).empty()) item->mediaId = Atoi32(text);
            item->localPath = WhatsAppColumnText(statement, 6);
            item->vcardText = WhatsAppColumnText(statement, 7);
            // The card is parsed only for messages of the card type; for others the raw text alone
            // is kept.
            if (message->type == kTypeCard && !item->vcardText.empty()) item->vcard = ParseVCard(item->vcardText);
            if (!(text = WhatsAppColumnText(statement, 8)).empty()) item->fileSize = Atol(text);
            item->thumbPath = WhatsAppColumnText(statement, 9);
            // Has to follow the reading of mediaId, which is the key the location query binds.
            if (message->type == kTypeLocation) GetLocationInfo(reading, location, *item);
            // Works from localPath and thumbPath, so both must be filled in before this call.
            GetMediaFilePath(*item);
            // The media list owns the item and the manager's destructor deletes it; the message's
            // attachment is a plain pointer to it. As with threads, the release comes only once
            // the item is in the list.
            media.push_back(item.get());
            message->attachment = item.get();
            KeepRoot(item.release());
            const std::string title = WhatsAppColumnText(statement, 10);
            // A title counts only when the message has no text of its own. For a picture or video
            // it becomes a separate message; any other type takes it as its body.
            if (message->body.empty() && !title.empty()) {
                if (message->type == kTypeImage || message->type == kTypeVideo) {
                    // The caption comes before its picture in the thread.
                    std::unique_ptr<ChatMessage> caption(new ChatMessage());
                    // With the picture's own date the two compare equal, so the stable sort in
                    // SortThreads keeps them in the order they were added, caption first.
                    caption->timeText = message->timeText;
                    caption->date = message->date;
                    caption->isFromMe = message->isFromMe;
                    caption->body = title;
                    thread->messages.push_back(caption.release());
                } else {
                    message->body = title;
                }
            }
            thread->messages.push_back(message.release());
        }
        // After a stop rc may still be SQLITE_ROW, which is no end of a read and must not be noted
        // as one.
        if (!stop) reading.NoteStepEnd(rc);
    }
    return 0;
}

void CWhatsAppManager::GetLocationInfo(FrameReading& reading, sqlite3_stmt*& statement, WhatsAppMediaItem& item) {
    if (!statement) {
        // Prepared at the first location message of the root; a layout without it is logged once and
        // leaves every location at 0.
        if (locationTried) return;
        // Set before the prepare, because a failed one leaves the statement null and each further
        // location message would try again.
        locationTried = true;
        if (reading.Prepare(kLocationSql, &statement) != SQLITE_OK) return;
    }
    sqlite3_reset(statement);
    sqlite3_bind_int64(statement, 1, item.mediaId);
    // Z_PK is the table's key, so there is at most one row and a single step is enough. The
    // statement stays open until the next reset or the caller's closer.
    if (sqlite3_step(statement) == SQLITE_ROW) {
        // SQLite reads a null column as 0.0, so a row without coordinates also ends up at 0.
        item.latitude = sqlite3_column_double(statement, 0);
        item.longitude = sqlite3_column_double(statement, 1);
        // The thumbnail column is only checked for the log; the path itself came with the message
        // query.
        if (sqlite3_column_type(statement, 2) == SQLITE_NULL) FrameLog(kLocationPlace, __LINE__, kNoThumbLine);
    } else {
        char line[96];
        std::snprintf(line, sizeof line, kNoMapLine, item.mediaId);
        FrameLog(kLocationPlace, __LINE__, line);
    }
}

// ---- Media files ----------------------------------------------------------------------------------------

void CWhatsAppManager::GetMediaFilePath(WhatsAppMediaItem& item) {
    // The registry goes before the device: it searches its records by the stored path and copies
    // the match out, and leaves thumbFilePath unset. The device branch looks up both paths instead
    // and does not set fileId.
    if (registry) {
        if (item.localPath.empty()) return;
        for (const MbdbEntry* entry : registry->FindRecordsContaining(item.localPath)) {
            if (!entry) continue;
            // Name and id are set before the copy is tried. If no copy succeeds, they are those of
            // the last record found, and filePath is empty.
            item.fileName = AfterLastSlash(entry->relativePath);
            item.fileId = entry->fileId;
            item.filePath = registry->CopyFileToDevicesDirectory(registry->workFolder, entry->fileId);
            // The first record that could be copied wins; an empty path moves on to the next
            // match.
            if (!item.filePath.empty()) break;
        }
        return;
    }
    if (!device) return;
    if (!item.localPath.empty()) {
        // The name comes from the stored path and not from the lookup, so it is there even for a
        // file the backup lacks.
        item.fileName = AfterLastSlash(item.localPath);
        item.filePath = WideToUtf8(FindFileByRelativePath(device, item.localPath));
    }
    // Independent of localPath: a message whose media has no stored path can still show its
    // thumbnail.
    if (!item.thumbPath.empty()) item.thumbFilePath = WideToUtf8(FindFileByRelativePath(device, item.thumbPath));
}
