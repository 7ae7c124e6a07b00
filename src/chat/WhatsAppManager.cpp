// The WhatsApp manager's slots: the load with its readers by iOS major, the lists the host reads by
// index, the release of single entries, the tasks, and the order conversations and messages are shown in.
#include "chat/WhatsAppManager.h"

#include <algorithm>
#include <cstdio>

#include "Common/Log.h"
#include "chat/ChatShared.h"

const char* const kWhatsAppDomain = "AppDomainGroup-group.net.whatsapp.WhatsApp.shared";
// Named outside the unnamed namespace because the live and the deleted readers both look the store
// up by this id.
const char* const kChatStorageFileId = "7c7fba66680ef796b916b067077cc246adacf01d";
const char* const kWhatsAppContactsFileId = "ec50dd986a0f35953e40f6ca9602ad78173e254f";
const char* const kWhatsAppMediaDomain = "AppDomain-net.whatsapp.WhatsApp";

namespace {

const char* const kSource = "WhatsAppManager";
const TaskTexts kLoadTask{{"CWhatsAppSmsLoadTask::Dowork", kSource},
                          "[Ravelbox] : WhatsAppSmsLoadTask dowork",
                          "[Ravelbox] : WhatsAppSmsLoadTask Stopwork"};
const LogPlace kLoad{"CWhatsAppManager::LoadSms", kSource};
const LogPlace kSmsNum{"CWhatsAppManager::GetSmsNum", kSource};
const LogPlace kRelease{"CWhatsAppManager::Release", kSource};
const LogPlace kDestructor{"CWhatsAppManager::~CWhatsAppManager", kSource};

const char* const kLoadingLine = "[Ravelbox] : CWhatsAppManager Loading";
const char* const kLoadedLine = "[Ravelbox] : CWhatsAppManager has LoadSms";
const char* const kNoDeviceLine = "[Ravelbox] : CWhatsAppManager ravelbox is invalid";
const char* const kNoRootLine = "[Ravelbox] : CSmsManager backup path is invalid";
const wchar_t* const kRootLine = L"[CWhatsAppManager] LoadSms = %ls\n";
const char* const kLoadFaultLine = "[Ravelbox] : CWhatsAppManager Load exception";
const char* const kLoadEndLine = "[Ravelbox] : CWhatsAppManager LoadSms end";
const char* const kSmsNumLine = "whatsapp num=%d";

using CWhatsAppSmsLoadTask = CFrameCallbackLoadTask<CWhatsAppManager, &CWhatsAppManager::LoadSms>;
using CWipeDeletedWhatsappDataTask = CFrameWorkTask<CWhatsAppManager, &CWhatsAppManager::WipeDeletedRecordWork>;
using CWipeSelectWhatsappDataTask =
    CFrameDeleteTask<CWhatsAppManager, CWhatsAppSmsThread, &CWhatsAppManager::selectedThreads,
                     &CWhatsAppManager::DeleteSeletedRecordWork>;
using CWipeSelectWhatsappAttachmentDataTask =
    CFrameDeleteTask<CWhatsAppManager, WhatsAppMediaItem, &CWhatsAppManager::selectedMedia,
                     &CWhatsAppManager::DeleteSeletedAttachmentWork>;

// Newer first; equal dates keep their order under a stable sort.
bool CompareMessageByDate(const ChatMessage* a, const ChatMessage* b) { return a->date > b->date; }

// By the newest message; a thread without messages (or a released entry) after every thread with some.
bool CompareThreadByFirstMessageDate(const CWhatsAppSmsThread* a, const CWhatsAppSmsThread* b) {
    // A null entry counts as a thread without messages. Two such threads compare false both ways,
    // so they are equal to the sort, which needs a consistent order, and keep their places.
    const bool aHas = a && !a->messages.empty(), bHas = b && !b->messages.empty();
    if (!aHas) return false;
    if (!bHas) return true;
    // front() is the newest message only once the thread's own messages are sorted.
    return a->messages.front()->date > b->messages.front()->date;
}

}  // namespace

// ---- Records ------------------------------------------------------------------------------------------

CWhatsAppSmsThread::~CWhatsAppSmsThread() {
    // The thread owns its messages and its group record. The media items that messages point to
    // belong to the manager's list.
    FreeThreadMessages(messages);
    delete groupInfo;
}

int CWhatsAppSmsThread::GetCount() { return ThreadMessageCount(messages); }

ChatMessage* CWhatsAppSmsThread::GetMessage(int index) { return ThreadMessageAt(messages, index); }

// ---- The manager --------------------------------------------------------------------------------------

CWhatsAppManager::CWhatsAppManager(IDevice* device, CTaskWorker* worker, std::string version, ConfigureTool* registry)
    : CManagerFrame(device, registry, worker, version) {}

CWhatsAppManager::~CWhatsAppManager() {
    FrameLog(kDestructor, __LINE__, "[Ravelbox] : ~CWhatsAppManager ");
    StopOwnWorker();  // no task of this manager runs once its records go
    // The device is let go here, not deleted.
    device = nullptr;
    // Released slots are null, and deleting null does nothing. Each record sits in just one of the
    // three owning lists, so none is deleted twice.
    for (CWhatsAppSmsThread* thread : threads) delete thread;
    for (WhatsAppContact* contact : contacts) delete contact;
    for (WhatsAppMediaItem* item : media) delete item;
    FrameLog(kDestructor, __LINE__, "[Ravelbox] : ~CWhatsAppManager End");
}

// The nothrow form gives a null task when memory runs out, in place of an exception; the argument
// is unused.
ITask* CWhatsAppManager::CreateLoadTask(void*) { return new (std::nothrow) CWhatsAppSmsLoadTask(this, kLoadTask); }

int CWhatsAppManager::LoadSms(CCallBack* callback) {
    FrameLog(kLoad, __LINE__, kLoadingLine);
    // The exchange tests and sets in one step, so of two calls at the same time only one loads.
    // The other returns 0 at once, even while the first is still reading.
    if (loaded.exchange(true)) {
        FrameLog(kLoad, __LINE__, kLoadedLine);
        return 0;
    }
    // A missing device alone is no obstacle: the load goes on as long as there are backup roots to
    // read.
    if (!device) {
        FrameLog(kLoad, __LINE__, kNoDeviceLine);
        if (backupRoots.empty()) {
            FrameLog(kLoad, __LINE__, kNoRootLine);
            return 0;
        }
    }
    loadTally.Reset();
    const size_t count = backupRoots.size();
    try {
        for (size_t i = 0; i < count && !stop; ++i) {
            const std::wstring root = backupRoots[i];
            currentRoot = i;
            // Marks where this root's threads start, and must be set before any reader runs. If
            // the first root gave 12 threads, the second starts at index 12, and its members,
            // messages and restored rows are matched only from there on.
            rootThreads = threads.size();
            WriteLogW(kLoad.function, kLoad.source, __LINE__, kLogInfo, kRootLine, root.c_str());
            // Both branches keep one order. Contacts come first because conversations take their
            // names from them, and deleted messages last because they are joined to the
            // conversations already read.
            if (FlatReaders()) {
                GetWhatsAppContect(root);
                GetWhatsAppSmsThreads(root);
                GetDeleteSms(root, callback);
            } else {
                GetWhatsAppContectiOS10(root);
                GetWhatsAppSmsThreadsiOS10(root);
                GetDeleteSmsiOS10(root, callback);
            }
            // Sorting reorders the whole list, earlier roots included, so it may run only when the
            // root's readers are done with the rootThreads boundary. It also runs after a stop, so
            // a partial list is in order too.
            SortThreads();
        }
    } catch (...) {
        // An exception ends the loop for the later roots as well, and skips the sort of the root
        // it came from.
        FrameLog(kLoad, __LINE__, kLoadFaultLine);
    }
    // Moved to the end of the list, so that no thread counts as part of a root still being read.
    rootThreads = threads.size();
    FrameLog(kLoad, __LINE__, kLoadEndLine);
    // What was read stays; a store that is there but could not be read is not a load that succeeded.
    return LoadAnswer(0, -1);
}

void CWhatsAppManager::SortThreads() {
    // Messages go first, because the sort of the threads compares each one's front message.
    // Released slots are skipped here and left to the comparison below.
    for (CWhatsAppSmsThread* thread : threads)
        if (thread) std::stable_sort(thread->messages.begin(), thread->messages.end(), CompareMessageByDate);
    std::stable_sort(threads.begin(), threads.end(), CompareThreadByFirstMessageDate);
}

int CWhatsAppManager::GetCount() { return CountOf(threads); }

int CWhatsAppManager::GetSmsNum() {
    const int total = MessageCountOf(threads);
    char line[64];
    std::snprintf(line, sizeof line, kSmsNumLine, total);
    FrameLog(kSmsNum, __LINE__, line);
    return total;
}

IWhatsAppSmsThread* CWhatsAppManager::GetThreadByIndex(int index) { return EntryAt(threads, index); }

int CWhatsAppManager::GetContactCount() { return CountOf(contacts); }

WhatsAppContact* CWhatsAppManager::GetContactByIndex(int index) { return EntryAt(contacts, index); }

int CWhatsAppManager::Release() {
    FrameLog(kRelease, __LINE__, "[Ravelbox] : CWhatsAppManager Release");
    // The object must have been made with new, and the caller must not touch it afterwards; even
    // the log line has to come before.
    delete this;
    return 0;
}

int CWhatsAppManager::ReleaseThread(int index) {
    if (index < 0 || static_cast<size_t>(index) >= threads.size()) return -1;
    // A reference to the slot itself, so setting it to null below changes the list and not a copy.
    CWhatsAppSmsThread*& entry = threads[static_cast<size_t>(index)];
    if (entry) {
        // A delete must never take a freed thread for one of the first root's.
        recordRoots.Forget(entry);
        // This set also holds plain addresses: a later thread given the same memory would pass for
        // a restored one.
        restoredThreads.erase(entry);
        delete entry;
        // The slot stays in the list as null, so the indexes of the other threads do not shift.
        // Releasing it again does nothing and returns 0.
        entry = nullptr;
    }
    return 0;
}

int CWhatsAppManager::ReleaseContact(int index) {
    if (index < 0 || static_cast<size_t>(index) >= contacts.size()) return -1;
    // Works like ReleaseThread: the slot is emptied and not removed, and a second release finds
    // null, which delete accepts.
    WhatsAppContact*& entry = contacts[static_cast<size_t>(index)];
    delete entry;
    entry = nullptr;
    return 0;
}

// ---- Tasks --------------------------------------------------------------------------------------------

CAsynTask* CWhatsAppManager::WipeDeletedRecord(CCallBack* callback) {
    // The task type fixes the work, WipeDeletedRecordWork; the same log place as the load is
    // passed along.
    return MakeWipeTask<CWipeDeletedWhatsappDataTask>(this, callback, kLoad, nullptr);
}

CAsynTask* CWhatsAppManager::DeleteSeletedRecord(std::vector<CWhatsAppSmsThread*> chosen, CCallBack* callback) {
    // The list passed here has to be the member named in the task type's template arguments,
    // selectedThreads, as the work is bound to that member.
    return MakeDeleteTask<CWipeSelectWhatsappDataTask>(this, selectedThreads, std::move(chosen), callback, kLoad, nullptr);
}

CAsynTask* CWhatsAppManager::DeleteSeletedSmsAttachment(std::vector<WhatsAppMediaItem*> chosen, CCallBack* callback) {
    // The same pairing for attachments: the task type is tied to selectedMedia, so the choice must
    // go into that list.
    return MakeDeleteTask<CWipeSelectWhatsappAttachmentDataTask>(this, selectedMedia, std::move(chosen), callback, kLoad,
                                                                nullptr);
}
