// `ravelbox wipe` and `ravelbox delete` (see WipeCommand.h): the registry and working copies are made
// the way any host would make them, the category's manager runs over the copies on its worker, and
// the registry is printed. A category is one row of kCategories.
#include "WipeCommand.h"

#include <boost/any.hpp>

#include <strings.h>

#include <condition_variable>
#include <cstdlib>
#include <limits>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "Command.h"
#include "FolderHost.h"
#include "NotesCommand.h"
#include "OpenedBackup.h"
#include "Printers.h"
#include "ravelbox/AsynTask.h"
#include "ravelbox/ConfigureTool.h"
#include "ravelbox/MbdbIndex.h"
#include "ravelbox/NoteRecords.h"
#include "ravelbox/IWhatsAppManager.h"
#include "ravelbox/Ravelbox.h"
#include "ravelbox/WhatsAppRecords.h"

namespace {

const int kExitFailed = kExitNothing;  // the manager reported failure

// A database the category changes: copied flat into the work folder, with its log when the backup
// indexes one, so the copy holds the rows that live only in the log. Known by its file id, domain and
// path; or, for the apps whose managers search the index by how a path ends ("/kik.sqlite"), by that
// ending alone (fileId null): the last entry of the backup's index that ends so, or every one (one per
// account) when everyMatch is set.
struct ErasedDatabase {
    const char* fileId;
    const char* domain;
    const char* relativePath;
    // Copied only for the iOS majors from firstMajor to lastMajor (the call history moved to a new
    // store with iOS 8 and left the old database beside it up to iOS 9).
    int firstMajor = 0;
    int lastMajor = std::numeric_limits<int>::max();
    bool optional = false;  // a backup without it is still erased
    const char* ending = nullptr;
    bool everyMatch = false;
};

// A category's manager behind one face, released with the wrapper.
class ErasingManager {
public:
    virtual ~ErasingManager() = default;
    virtual ITask* MakeLoadTask() = 0;
    virtual CAsynTask* Wipe(CCallBack* callback) = 0;
    virtual void* Raw() = 0;  // the manager itself, for its category's delete form
};

template <typename Manager>
ITask* LoadTaskOf(Manager* manager) {
    return manager->CreateLoadTask();
}
ITask* LoadTaskOf(ISmsManager* manager) { return manager->CreateLoadTask(nullptr); }
ITask* LoadTaskOf(IBookMarkManager* manager) { return manager->CreateLoadTask(nullptr); }
ITask* LoadTaskOf(IWhatsAppManager* manager) { return manager->CreateLoadTask(nullptr); }

template <typename Manager, int (IDevice::*Getter)(Manager**, ConfigureTool*)>
class Managed : public ErasingManager {
public:
    explicit Managed(Manager* manager) : manager(manager) {}
    ~Managed() override { manager->Release(); }
    ITask* MakeLoadTask() override { return LoadTaskOf(manager); }
    CAsynTask* Wipe(CCallBack* callback) override { return manager->WipeDeletedRecord(callback); }
    void* Raw() override { return manager; }

    static std::unique_ptr<ErasingManager> Make(IDevice* device, ConfigureTool* registry) {
        Manager* made = nullptr;
        (device->*Getter)(&made, registry);
        return std::unique_ptr<ErasingManager>(made ? new Managed(made) : nullptr);
    }

    Manager* manager;
};

// Waits for the category's done or failed code; other codes (progress) pass.
class CodeWaiter : public CCallBack {
public:
    CodeWaiter(int done, int failed) : done(done), failed(failed) {}
    int OnStateChange(int code, int64_t, int64_t, int) override {
        if (code != done && code != failed) return 0;
        std::lock_guard<std::mutex> guard(lock);
        codes.push_back(code);
        arrived.notify_all();
        return 0;
    }
    int Wait() {
        std::unique_lock<std::mutex> guard(lock);
        arrived.wait(guard, [&] { return !codes.empty(); });
        return codes.front();
    }

private:
    const int done, failed;
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<int> codes;
};

// Queues a task and waits for its code; the failed code when it could not be queued.
int RunTask(CAsynTask* task, CodeWaiter& waiter, int failedCode) {
    if (!task) return failedCode;
    const int code = task->Dowork() == 1 ? waiter.Wait() : failedCode;
    delete task;
    return code;
}

// What a category's delete form gets; it answers the code its manager reported, or one of these.
struct DeleteRun {
    const ErasingRequest& request;
    CodeWaiter& waiter;
    int failedCode;
    FILE* out;
    FILE* err;
    std::string (*escape)(const char*);
};
const int kDeleteListed = -2;        // a listing was printed; nothing was changed
const int kDeleteBadSelection = -3;  // an index names nothing; an error line was printed

void ListSmsAttachments(const std::vector<SmsAttachment*>& list, const DeleteRun& run) {
    for (size_t i = 0; i < list.size(); ++i) {
        const SmsAttachment* a = list[i];
        if (!a) continue;
        if (run.request.json) {
            std::fprintf(run.out, "{\"index\": %zu, \"guid\": %s, \"message_row_id\": %d, \"file_name\": %s, \"files\": [",
                         i, run.escape(a->guid.c_str()).c_str(), a->messageRowId, run.escape(a->fileName.c_str()).c_str());
            for (size_t f = 0; f < a->files.size(); ++f) {
                const SmsAttachmentFile* file = a->files[f];
                std::fprintf(run.out, "%s{\"file_id\": %s, \"name\": %s, \"local_path\": %s}", f ? ", " : "",
                             run.escape(file->fileId.c_str()).c_str(), run.escape(file->fileName.c_str()).c_str(),
                             run.escape(Slashes(file->localPath).c_str()).c_str());
            }
            std::fprintf(run.out, "]}\n");
        } else {
            std::fprintf(run.out, "%zu  %s  %d  %s  %zu file%s\n", i, a->guid.c_str(), a->messageRowId,
                         a->fileName.c_str(), a->files.size(), a->files.size() == 1 ? "" : "s");
        }
    }
}

// The delete form of a category whose listing prints its manager's items by index: the items at the
// selected indexes go to the manager's DeleteSeletedRecord. An index that names nothing changes nothing.
template <class Manager, class Record, class Item, Item* (Manager::*ItemAt)(int)>
int DeleteByIndexes(void* raw, const DeleteRun& run) {
    Manager* manager = static_cast<Manager*>(raw);
    std::vector<Record*> selection;
    for (int index : run.request.select) {
        Item* item = (manager->*ItemAt)(index);
        if (!item) {
            std::fprintf(run.err, "ravelbox: no %s record %d (%d listed)\n", run.request.category.c_str(), index,
                         manager->GetCount());
            return kDeleteBadSelection;
        }
        selection.push_back(static_cast<Record*>(item));
    }
    return RunTask(manager->DeleteSeletedRecord(selection, &run.waiter), run.waiter, run.failedCode);
}

// The delete form of a category with attachments: conversations by their index in the category's
// listing, attachments by their index in `--list-attachments`, which List prints.
template <class Manager, class Thread, class IThread, class Attachment,
          void (*List)(const std::vector<Attachment*>&, const DeleteRun&)>
int DeleteWithAttachments(void* raw, const DeleteRun& run) {
    Manager* manager = static_cast<Manager*>(raw);
    std::vector<Attachment*>* list = manager->GetAttachmentList();
    if (run.request.listAttachments) {
        if (list) List(*list, run);
        return kDeleteListed;
    }
    if (!run.request.select.empty())
        return DeleteByIndexes<Manager, Thread, IThread, &Manager::GetThreadByIndex>(raw, run);
    std::vector<Attachment*> selection;
    for (int index : run.request.attachments) {
        if (!list || static_cast<size_t>(index) >= list->size() || !(*list)[static_cast<size_t>(index)]) {
            std::fprintf(run.err, "ravelbox: no attachment %d (%zu listed)\n", index, list ? list->size() : 0);
            return kDeleteBadSelection;
        }
        selection.push_back((*list)[static_cast<size_t>(index)]);
    }
    return RunTask(manager->DeleteSeletedSmsAttachment(selection, &run.waiter), run.waiter, run.failedCode);
}

// `ravelbox delete notes`: notes by their index in `ravelbox notes`; attachment records by their index in
// `--list-attachments`: every note's in listing order, then those of the preview step.
std::vector<CMemoAttachment*> NoteAttachments(IMemoManager* manager, std::vector<int>* notes) {
    std::vector<CMemoAttachment*> list;
    for (int i = 0; i < manager->GetMemosNum(); ++i)
        if (const CMemo* note = manager->GetMemoByIndex(i))
            for (CMemoAttachment* a : note->attachments) {
                list.push_back(a);
                if (notes) notes->push_back(i);
            }
    if (std::vector<CMemoAttachment*>* previews = manager->GetPreviewAttachments())
        for (CMemoAttachment* a : *previews) {
            list.push_back(a);
            if (notes) notes->push_back(-1);
        }
    return list;
}

int DeleteNotes(void* raw, const DeleteRun& run) {
    IMemoManager* manager = static_cast<IMemoManager*>(raw);
    if (run.request.listAttachments) {
        std::vector<int> notes;
        const std::vector<CMemoAttachment*> list = NoteAttachments(manager, &notes);
        for (size_t i = 0; i < list.size(); ++i) {
            if (!list[i]) continue;
            if (run.request.json) {
                JsonObject object;
                object.Int("index", static_cast<long long>(i));
                if (notes[i] < 0) object.Null("note");
                else object.Int("note", notes[i]);
                PrintJsonLine(run.out, NoteAttachmentObject(*list[i], object));
            } else {
                std::fprintf(run.out, "%zu  %s  %s  kind %d\n", i,
                             notes[i] < 0 ? "preview" : ("note " + std::to_string(notes[i])).c_str(),
                             list[i]->identifier.empty() ? "-" : list[i]->identifier.c_str(), list[i]->kind);
            }
        }
        return kDeleteListed;
    }
    if (!run.request.select.empty()) {
        std::vector<CMemo*> selection;
        for (int index : run.request.select) {
            CMemo* note = manager->GetMemoByIndex(index);
            if (!note) {
                std::fprintf(run.err, "ravelbox: no notes record %d (%d listed)\n", index, manager->GetMemosNum());
                return kDeleteBadSelection;
            }
            selection.push_back(note);
        }
        return RunTask(manager->DeleteSeletedRecord(selection, &run.waiter), run.waiter, run.failedCode);
    }
    const std::vector<CMemoAttachment*> list = NoteAttachments(manager, nullptr);
    std::vector<CMemoAttachment*> selection;
    for (int index : run.request.attachments) {
        if (static_cast<size_t>(index) >= list.size() || !list[static_cast<size_t>(index)]) {
            std::fprintf(run.err, "ravelbox: no attachment %d (%zu listed)\n", index, list.size());
            return kDeleteBadSelection;
        }
        selection.push_back(list[static_cast<size_t>(index)]);
    }
    return RunTask(manager->DeleteSeletedSmsAttachment(selection, &run.waiter), run.waiter, run.failedCode);
}

// `ravelbox delete sms`: conversations of `ravelbox sms`.
int DeleteSms(void* raw, const DeleteRun& run) {
    return DeleteWithAttachments<ISmsManager, CSmsThread, ISmsThread, SmsAttachment, &ListSmsAttachments>(raw, run);
}

// WhatsApp's media records: index, media id, date, local path, thumbnail path, file id.
void ListWhatsAppMedia(const std::vector<WhatsAppMediaItem*>& list, const DeleteRun& run) {
    for (size_t i = 0; i < list.size(); ++i) {
        const WhatsAppMediaItem* item = list[i];
        if (!item) continue;
        const bool dated = !item->timeText.empty();
        const int64_t date = dated ? std::strtoll(item->timeText.c_str(), nullptr, 10) : 0;
        if (run.request.json) {
            PrintJsonLine(run.out, JsonObject()
                                       .Int("index", static_cast<long long>(i))
                                       .Int("media_id", item->mediaId)
                                       .Date("date", date, dated)
                                       .Text("local_path", item->localPath)
                                       .Text("thumb_path", item->thumbPath)
                                       .Text("file_id", item->fileId));
        } else {
            std::fprintf(run.out, "%zu  %d  %s  %s  %s  %s\n", i, item->mediaId, dated ? IsoUtc(date).c_str() : "-",
                         item->localPath.empty() ? "-" : item->localPath.c_str(),
                         item->thumbPath.empty() ? "-" : item->thumbPath.c_str(),
                         item->fileId.empty() ? "-" : item->fileId.c_str());
        }
    }
}

// `ravelbox delete whatsapp`: conversations of `ravelbox whatsapp`, media of `--list-attachments`.
int DeleteWhatsApp(void* raw, const DeleteRun& run) {
    return DeleteWithAttachments<IWhatsAppManager, CWhatsAppSmsThread, IWhatsAppSmsThread, WhatsAppMediaItem,
                                 &ListWhatsAppMedia>(raw, run);
}

// One erasable category: its name on the command line, the getter that makes its manager, the
// databases it changes (by file id, copied into the work folder), its done and failed codes, and its
// delete form. A category issue adds its row here.
struct ErasingCategory {
    const char* name;
    std::unique_ptr<ErasingManager> (*make)(IDevice*, ConfigureTool*);
    std::vector<ErasedDatabase> databases;  // the first is the registry's parent file id
    int doneCode;
    int failedCode;
    int (*remove)(void* manager, const DeleteRun& run);  // null: the category has no delete
    bool attachmentForms = false;  // takes --attachments and --list-attachments
    bool oneOfDatabases = false;   // its databases are each optional, but one must be there
};

const ErasingCategory kCategories[] = {
    {"sms", &Managed<ISmsManager, &IDevice::GetSmsManager>::Make,
     {{"3d0d7e5fb2ce288813306e4d4636395e047a3d28", "HomeDomain", "Library/SMS/sms.db"}}, 50, 51, &DeleteSms, true},
    // Both databases the listing reads, so `ravelbox calls` indexes name the same calls here.
    {"calls", &Managed<ICallLogManager, &IDevice::GetCallLogManager>::Make,
     {{"5a4935c78a5255723f707230a451d79c540d2741", "HomeDomain", "Library/CallHistoryDB/CallHistory.storedata", 8},
      {"2b2b0084a1bc3a5ac8c27afdf14afb42c61a19ca", "WirelessDomain", "Library/CallHistory/call_history.db", 0, 7},
      {"2b2b0084a1bc3a5ac8c27afdf14afb42c61a19ca", "WirelessDomain", "Library/CallHistory/call_history.db", 8, 9,
       true}},
     42, 43, &DeleteByIndexes<ICallLogManager, CCallHistory, CCallHistory, &ICallLogManager::GetCallHistoryByIndex>},
    {"contacts", &Managed<IContactManager, &IDevice::GetContactManager>::Make,
     {{"31bb7ba8914766d4ba40d6dfb6113c8b614be442", "HomeDomain", "Library/AddressBook/AddressBook.sqlitedb"}}, 44, 45,
     nullptr},
    {"calendar", &Managed<ICalendarManager, &IDevice::GetCalendarManager>::Make,
     {{"2041457d5fe04d39d0ab481178355df6781e6858", "HomeDomain", "Library/Calendar/Calendar.sqlitedb"}}, 40, 41,
     &DeleteByIndexes<ICalendarManager, CCalendar, CCalendar, &ICalendarManager::GetCalendarByIndex>},
    {"bookmarks", &Managed<IBookMarkManager, &IDevice::GetBookMarkManager>::Make,
     {{"d1f062e2da26192a6625d968274bfda8d07821e4", "HomeDomain", "Library/Safari/Bookmarks.db"}}, 38, 39, nullptr},
    // A selected visit deletes its whole history item: every visit of that page.
    {"history", &Managed<ISarfarHistoryManager, &IDevice::GetSarfarHistoryManager>::Make,
     {{"e74113c185fd8297e140cfcf9c99436c5cc06b57", "AppDomain-com.apple.mobilesafari", "Library/Safari/History.db"}},
     48, 49,
     &DeleteByIndexes<ISarfarHistoryManager, CSarfarHistory, CSarfarHistory, &ISarfarHistoryManager::GetSarfarHistoryByIndex>},
    // CloudRecordings.db too, so the erase's load sees the memos the listing saw; only Recordings.db changes.
    {"voicememos", &Managed<IVoiceMemoManager, &IDevice::GetVoiceMemoManager>::Make,
     {{"303e04f2a5b473c5ca2127d65365db4c3e055c05", "MediaDomain", "Media/Recordings/Recordings.db"},
      {"d772584b01fa324f5e88f2775869130f56a46e02", "MediaDomain", "Media/Recordings/CloudRecordings.db", 0,
       std::numeric_limits<int>::max(), true}},
     52, 53, nullptr},
    // notes.sqlite to iOS 9, NoteStore.sqlite from iOS 9: iOS 9 backups may hold both.
    {"notes", &Managed<IMemoManager, &IDevice::GetMemoManager>::Make,
     {{"ca3bc056d4da0bbf88b5fb3be254f3b7147e639c", "HomeDomain", "Library/Notes/notes.sqlite", 0, 9, true},
      {"4f98687d8ab0d6d1a371110e6b7300f6e465bef2", "AppDomainGroup-group.com.apple.notes", "NoteStore.sqlite", 9,
       std::numeric_limits<int>::max(), true}},
     46, 47, &DeleteNotes, true, true},
    // ChatStorage.sqlite is changed; Contacts.sqlite is read, so the work copy names the conversations
    // `ravelbox whatsapp` lists.
    {"whatsapp", &Managed<IWhatsAppManager, &IDevice::GetWhatsAppManager>::Make,
     {{"7c7fba66680ef796b916b067077cc246adacf01d", "AppDomainGroup-group.net.whatsapp.WhatsApp.shared",
       "ChatStorage.sqlite"},
      {"ec50dd986a0f35953e40f6ca9602ad78173e254f", "AppDomainGroup-group.net.whatsapp.WhatsApp.shared",
       "Contacts.sqlite", 0, std::numeric_limits<int>::max(), true}},
     56, 57, &DeleteWhatsApp, true},
};

const ErasingCategory* FindCategory(const std::string& name) {
    for (const ErasingCategory& category : kCategories)
        if (name == category.name) return &category;
    return nullptr;
}

// The indexes of "I,J,..."; false with the item that is none in bad.
bool ParseIndexes(const char* text, std::vector<int>& into, std::string& bad) {
    into.clear();
    std::string list = text;
    size_t start = 0;
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        char* end = nullptr;
        long value = std::strtol(item.c_str(), &end, 10);
        if (item.empty() || !end || *end || item[0] == '-' || item[0] == '+' || value > 1000000000L) {
            bad = item;
            return false;
        }
        into.push_back(static_cast<int>(value));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return true;
}

// The index the registry reads: an encrypted backup's decrypted copy serves it from iOS 10 on.
std::string IndexFile(const FolderHost& backup, const std::string& backupFolder, const std::string& source) {
    const std::string folder = backup.encrypted && backup.iosMajor > 9 ? source : backupFolder;
    const char* first = backup.iosMajor > 9 ? "Manifest.db" : "Manifest.mbdb";
    const char* second = backup.iosMajor > 9 ? "Manifest.mbdb" : "Manifest.db";
    std::string found = FindNoCase(folder, first);
    return found.empty() ? FindNoCase(folder, second) : found;
}

// The registry picks its reader by the exact name "Manifest.db"; an index named otherwise (a decrypted
// copy's "manifest.db") is read from a copy of that name in the registry folder.
std::string IndexUnderItsName(const std::string& found, const std::string& registryFolder) {
    const std::filesystem::path path(found);
    const std::string name = path.filename().string();
    const char* canonical = strcasecmp(name.c_str(), "Manifest.db") == 0 ? "Manifest.db" : "Manifest.mbdb";
    if (found.empty() || name == canonical) return found;
    const std::string folder = registryFolder + "/index";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const std::string copy = folder + "/" + canonical;
    for (const char* suffix : {"", "-wal"}) {
        std::filesystem::remove(copy + suffix, ec);
        if (std::filesystem::exists(found + suffix, ec))
            std::filesystem::copy_file(found + suffix, copy + suffix, ec);
        if (ec) return std::string();
    }
    return copy;
}

void RemoveIfThere(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

// Copies a database (and its indexed log, as "<id>-wal") into the work folder. No log of an earlier
// run is left beside a fresh copy: SQLite would replay it onto the wrong file.
bool CopyDatabase(ConfigureTool& registry, MbdbIndex& index, const std::string& fileId, const std::string& domain,
                  const std::string& relativePath) {
    const std::string copy = registry.workFolder + "/" + fileId;
    for (const char* suffix : {"-wal", "-shm", "-journal"}) RemoveIfThere(copy + suffix);
    if (registry.CopyFileToDevicesDirectory(registry.workFolder, fileId).empty()) return false;
    MbdbEntry* log = index.FindRecordExact(domain, relativePath + "-wal");
    if (!log || log->size <= 0) return true;
    if (registry.CopyFileToDevicesDirectory(registry.workFolder, log->fileId).empty()) return false;
    std::error_code ec;  // the registry answers in its own "\" form; the file lies here
    std::filesystem::rename(registry.workFolder + "/" + log->fileId, copy + "-wal", ec);
    return !ec;
}

bool EndsAs(const std::string& path, const std::string& ending) {
    const size_t slash = path.rfind('/');
    return slash != std::string::npos && path.compare(slash, std::string::npos, ending) == 0;
}

// The files a database row names: itself, or the entries of the index its ending finds (the last one,
// or every one), as the category's manager finds them. Each as file id, domain, relative path.
std::vector<std::vector<std::string>> NamedFiles(MbdbIndex& index, const ErasedDatabase& database) {
    if (!database.ending) return {{database.fileId, database.domain, database.relativePath}};
    std::vector<std::vector<std::string>> found;
    if (!index.Load()) return found;
    for (const MbdbEntry* entry : index.entries) {
        if (!entry || entry->size <= 0 || entry->fileId.empty() || !EndsAs(entry->relativePath, database.ending))
            continue;
        if (!database.everyMatch) found.clear();
        found.push_back({entry->fileId, entry->domain, entry->relativePath});
    }
    return found;
}

std::string AnyText(const std::map<std::string, boost::any>& entry, const char* key) {
    auto found = entry.find(key);
    const std::string* text = found == entry.end() ? nullptr : boost::any_cast<std::string>(&found->second);
    return text ? *text : std::string();
}

int AnyInt(const std::map<std::string, boost::any>& entry, const char* key) {
    auto found = entry.find(key);
    const int* value = found == entry.end() ? nullptr : boost::any_cast<int>(&found->second);
    return value ? *value : 0;
}

void PrintResult(const ErasingRequest& request, int code, bool ok, const ConfigureTool& registry, FILE* out,
                 std::string (*escape)(const char*)) {
    const char* action = request.remove ? "delete" : "wipe";
    if (request.json) {
        std::fprintf(out, "{\"category\": %s, \"action\": \"%s\", \"code\": %d, \"ok\": %s, \"entries\": [",
                     escape(request.category.c_str()).c_str(), action, code, ok ? "true" : "false");
    } else {
        std::fprintf(out, "%s %s: %s (code %d)\n", request.category.c_str(), action, ok ? "done" : "failed", code);
    }
    bool first = true;
    for (const auto& item : registry.entries) {
        const auto* entry = boost::any_cast<std::map<std::string, boost::any>>(&item.second);
        if (!entry) continue;
        const std::string domain = AnyText(*entry, "Domain"), fullName = AnyText(*entry, "FullName");
        if (request.json) {
            std::fprintf(out,
                         "%s{\"file_id\": %s, \"execute_type\": %d, \"domain\": %s, \"full_name\": %s, "
                         "\"parent\": %s, \"note\": %s}",
                         first ? "" : ", ", escape(item.first.c_str()).c_str(), AnyInt(*entry, "ExecuteType"),
                         escape(domain.c_str()).c_str(), escape(fullName.c_str()).c_str(),
                         escape(AnyText(*entry, "Parent").c_str()).c_str(),
                         escape(AnyText(*entry, "Note").c_str()).c_str());
        } else {
            std::fprintf(out, "%d\t%s\t%s\t%s\n", AnyInt(*entry, "ExecuteType"), item.first.c_str(), domain.c_str(),
                         fullName.c_str());
        }
        first = false;
    }
    if (request.json) std::fprintf(out, "]}\n");
}

}  // namespace

bool ParseErasing(const Invocation& call, ErasingRequest& request) {
    request = ErasingRequest();
    request.remove = std::strcmp(call.command.name, "delete") == 0;
    request.category = call.operands[0];
    request.backup = call.operands[1];
    request.json = call.Flag("--json");
    const char* registry = call.Required("--registry");
    if (!registry) return false;
    request.registry = registry;
    if (!request.remove) return true;
    struct Indexes {
        const char* option;
        std::vector<int>& into;
    };
    for (const Indexes& list : {Indexes{"--select", request.select}, Indexes{"--attachments", request.attachments}}) {
        const char* text = call.Value(list.option);
        std::string bad;
        if (text && !ParseIndexes(text, list.into, bad)) {
            call.BadValue("index", bad, list.option);
            return false;
        }
    }
    request.listAttachments = call.Flag("--list-attachments");
    const int forms = !request.select.empty() + !request.attachments.empty() + request.listAttachments;
    if (forms != 1) {
        call.UsageError("give one of --select, --attachments and --list-attachments");
        return false;
    }
    return true;
}

int RunErasing(const ErasingRequest& request, const FolderHost& backup, FILE* out, FILE* err,
               std::string (*escape)(const char*)) {
    const ErasingCategory* category = FindCategory(request.category);
    if (!category || (request.remove && !category->remove)) {
        std::fprintf(err, "ravelbox: no %s for category '%s'\n", request.remove ? "delete" : "wipe",
                     request.category.c_str());
        return kExitBad;
    }
    if (!category->attachmentForms && (!request.attachments.empty() || request.listAttachments)) {
        std::fprintf(err, "ravelbox: category '%s' has no attachments to delete\n", request.category.c_str());
        return kExitBad;
    }
    // Absolute, so a short relative folder ("w") is still a folder to the registry's path joins.
    std::error_code ec;
    const std::string registryFolder = std::filesystem::absolute(request.registry, ec).lexically_normal().string();
    const std::string backupFolder = std::filesystem::absolute(backup.folder, ec).lexically_normal().string();
    const std::string keep = registryFolder + "/keep", work = registryFolder + "/work";
    std::filesystem::create_directories(keep, ec);
    if (!ec) std::filesystem::create_directories(work, ec);
    if (ec) {
        std::fprintf(err, "ravelbox: cannot make the registry folders in %s: %s\n", request.registry.c_str(),
                     ec.message().c_str());
        return kExitBad;
    }
    const std::string source = backup.encrypted ? backupFolder + "/zelmora" : backupFolder;
    MbdbIndex index;
    index.manifestPath = IndexUnderItsName(IndexFile(backup, backupFolder, source), registryFolder);
    ConfigureTool registry;
    registry.keepFolder = keep;
    registry.workFolder = work;
    registry.backupFolder = source;
    registry.iosMajor = backup.iosMajor > 0 ? static_cast<uint32_t>(backup.iosMajor) : 0;
    registry.index = &index;
    bool anyCopied = false;
    for (const ErasedDatabase& database : category->databases) {
        if (backup.iosMajor < database.firstMajor || backup.iosMajor > database.lastMajor) continue;
        const std::vector<std::vector<std::string>> files = NamedFiles(index, database);
        // A database that could not be copied is never changed, so nothing of it is registered.
        bool copied = !files.empty();
        for (const std::vector<std::string>& file : files) {
            if (registry.parentFileId.empty()) registry.parentFileId = file[0];
            copied = CopyDatabase(registry, index, file[0], file[1], file[2]) && copied;
        }
        anyCopied = anyCopied || copied;
        if (!copied && !database.optional) {
            const std::string name = database.ending ? database.ending + 1 : database.relativePath;
            std::fprintf(err, "ravelbox: the backup holds no %s to copy: %s\n", name.c_str(), backup.folder.c_str());
            return kExitBad;
        }
    }
    if (category->oneOfDatabases && !anyCopied) {
        std::fprintf(err, "ravelbox: the backup holds no %s database to copy: %s\n", category->name, backup.folder.c_str());
        return kExitBad;
    }

    // The device reads the working copies: a plain backup whose folder is the work folder.
    FolderHost workHost = backup;
    workHost.folder = work;
    workHost.backupPath = Utf8ToWideHost(work);
    workHost.encrypted = false;
    IDevice* device = CRavelboxFactory::GetInstance(&workHost, false);
    if (!device) {
        std::fprintf(err, "ravelbox: cannot open the working copies: %s\n", work.c_str());
        return kExitBad;
    }
    int code = category->failedCode;
    {
        std::unique_ptr<ErasingManager> manager = category->make(device, &registry);
        if (!manager) {
            device->Release(&workHost);
            std::fprintf(err, "ravelbox: no %s manager\n", category->name);
            return kExitBad;
        }
        if (ITask* load = manager->MakeLoadTask()) {
            load->Dowork();
            delete load;
        }
        CodeWaiter waiter(category->doneCode, category->failedCode);
        if (request.remove) {
            const DeleteRun run{request, waiter, category->failedCode, out, err, escape};
            code = category->remove(manager->Raw(), run);
        } else {
            code = RunTask(manager->Wipe(&waiter), waiter, category->failedCode);
        }
    }  // the manager is released (its worker ended) before the device
    device->Release(&workHost);
    if (code == kDeleteListed) return kExitDone;
    if (code == kDeleteBadSelection) return kExitBad;
    const bool ok = code == category->doneCode;
    PrintResult(request, code, ok, registry, out, escape);
    return ok ? kExitDone : kExitFailed;
}

namespace {

int RunErase(Invocation& call) {
    ErasingRequest request;
    if (!ParseErasing(call, request)) return kExitBad;
    OpenedBackup opened;
    if (!OpenToRead(request.backup, opened, call.err)) return kExitBad;
    return RunErasing(request, *opened.host, call.out, call.err, JsonText);
}

const char kErasingFiles[] =
    "WORK_DIR/work holds the changed copies of the category's databases, WORK_DIR/keep copies of the files "
    "registered for removal; the backup is only read";

}  // namespace

extern const Command kWipeCommand = {
    "wipe",
    "remove the traces of deleted records from working copies and print the registry (sms, calls, contacts, "
    "calendar, bookmarks, history, voicememos, notes, whatsapp)",
    "CATEGORY BACKUP_DIR --registry WORK_DIR [--json]",
    {{"--registry WORK_DIR", "the folder of the working copies and the registry"},
     {"--json", "the registry as one JSON object"}},
    {{kExitDone, "wiped"},
     {kExitNothing, "the category's manager reported failure"},
     {kExitBad, "bad arguments, no such category, a backup without the category's database"}},
    "wipe sms ~/Backups/00008030-001A2B3C4D5E6F70 --registry ~/wipe-work",
    kErasingFiles,
    &RunErase,
};

extern const Command kDeleteCommand = {
    "delete",
    "delete records from working copies by their listed index and print the registry (sms, calls, calendar, "
    "history, notes, whatsapp)",
    "CATEGORY BACKUP_DIR --registry WORK_DIR (--select I,J | --attachments I,J | --list-attachments) [--json]",
    {{"--registry WORK_DIR", "the folder of the working copies and the registry"},
     {"--select I,J", "the records at these indexes of the category's listing: the conversations of "
                      "`ravelbox sms` or `ravelbox whatsapp`, the calls of `ravelbox calls`, the events of "
                      "`ravelbox calendar`, the visits of `ravelbox history` (each with every visit of its page), "
                      "the notes of `ravelbox notes`"},
     {"--attachments I,J", "sms, notes, whatsapp: the attachments at these indexes of --list-attachments"},
     {"--list-attachments", "sms, notes, whatsapp: list the attachments with their indexes; nothing is changed"},
     {"--json", "the registry as one JSON object"}},
    {{kExitDone, "deleted (or listed)"},
     {kExitNothing, "the category's manager reported failure"},
     {kExitBad, "bad arguments, an index that names no record, a backup without the category's database"}},
    "delete calls ~/Backups/00008030-001A2B3C4D5E6F70 --registry ~/wipe-work --select 0,3",
    kErasingFiles,
    &RunErase,
};
