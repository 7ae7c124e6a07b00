// The write-back registry: entries the managers register, the copies of backup files they work on,
// and the register operation of each category, found through the registry's own index.
#include "ravelbox/ConfigureTool.h"

#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <memory>

#include "Common/GeneralFunction.h"
#include "Common/Log.h"
#include "Win32Compat.h"
#include "device/MbdbParser.h"
#include "ravelbox/MbdbIndex.h"

namespace {

constexpr const char* kCopyTag = "ConfigureTool::CopyFileToDevicesDirectory";
constexpr const char* kCopyFailedLine = "The original file does not exist %s";
constexpr const char* kNotFileIdLine = "[Ravelbox] : a file id that is not 40 lower-case hex is not copied";
constexpr const char* kSameFileLine = "[Ravelbox] : the copy would replace its own source, nothing copied: %s";
constexpr const char* kLookupFailedLine = "[Ravelbox] : lookup failed: %s";

constexpr const char* kHomeDomain = "HomeDomain";
constexpr const char* kMediaDomain = "MediaDomain";
constexpr const char* kNotesDomain = "AppDomainGroup-group.com.apple.notes";
constexpr const char* kWeChatDomain = "AppDomain-com.tencent.xin";
constexpr const char* kSmsDbName = "SMS/sms.db";
constexpr const char* kSmsAttachments = "SMS/Attachments";
constexpr uint32_t kLastFlatLayoutMajor = 9;  // from iOS 10 files lie in "xx\" sub-folders

// A backup keeps its files as plain files: a link (which could lead anywhere on the machine) or a
// folder under a file's id is no file of the backup and is not copied.
bool IsPlainFile(const std::string& path) {
    struct stat st;
    return lstat(ResolveNoCase(NativePath(path)).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// One database's lookup: by suffix unless exact, and the texts its entry gets.
struct DbRule {
    const char* tag;
    const char* domain;
    const char* name;  // the suffix, or the whole relative path of an exact lookup
    const char* fullName;
    bool exact;
};

constexpr DbRule kCalendar = {"ConfigureTool::RegisterCalendarDb", kHomeDomain, "Calendar.sqlitedb",
                              "Calendar.sqlitedb", false};
constexpr DbRule kBookmarks = {"ConfigureTool::RegisterBookmarksDb", kHomeDomain, "Bookmarks.db", "Bookmarks.db",
                               false};
constexpr DbRule kOldCallHistory = {"ConfigureTool::RegisterCallHistoryDb", "WirelessDomain", "call_history.db",
                                    "call_history.db", false};
constexpr DbRule kCallHistory = {"ConfigureTool::RegisterCallHistoryDb", kHomeDomain, "CallHistory.storedata",
                                 "CallHistory.storedata", false};
constexpr DbRule kAddressBook = {"ConfigureTool::RegisterAddressBookDb", kHomeDomain, "AddressBook.sqlitedb",
                                 "AddressBook.sqlitedb", false};
// notes.sqlite lies in "Library/Notes"; an exact lookup of the bare name would never find it.
constexpr DbRule kOldNotes = {"ConfigureTool::RegisterNotesDb", kHomeDomain, "Library/Notes/notes.sqlite",
                              "notes.sqlite", true};
constexpr DbRule kNotes = {"ConfigureTool::RegisterNotesDb", kNotesDomain, "NoteStore.sqlite", "NoteStore.sqlite",
                           true};
// Exact: the suffix "Recordings.db" would also take "Media/Recordings/CloudRecordings.db".
constexpr DbRule kRecordings = {"ConfigureTool::RegisterRecordingsDb", kMediaDomain,
                                "Media/Recordings/Recordings.db", "Media/Recordings/Recordings.db", true};
constexpr DbRule kSafariHistory = {"ConfigureTool::RegisterSafariHistoryDb", "AppDomain-com.apple.mobilesafari",
                                   "Library/Safari/History.db", "Library/Safari/History.db", false};
constexpr DbRule kViberContacts = {"ConfigureTool::RegisterViberContactsDb",
                                   "AppDomainGroup-group.viber.share.container", "Contacts.data", "Contacts.data",
                                   false};
constexpr DbRule kWhatsApp = {"ConfigureTool::RegisterWhatsAppDb",
                              "AppDomainGroup-group.net.whatsapp.WhatsApp.shared", "ChatStorage.sqlite",
                              "ChatStorage.sqlite", false};
constexpr DbRule kKik = {"ConfigureTool::RegisterKikDb", "AppDomainGroup-group.com.kik.chat", "kik.sqlite",
                         "kik.sqlite", false};
constexpr DbRule kLine = {"ConfigureTool::RegisterLineDb", "AppDomainGroup-group.com.linecorp.line", "Line.sqlite",
                          "Line.sqlite", false};

// Runs work; an exception (a lookup that let one pass, no memory) is one line and false.
template <typename Work>
bool Guarded(const char* tag, Work work) {
    try {
        return work();
    } catch (const std::exception& e) {
        WriteLog(kLogError, tag, __FILE__, __LINE__, kLookupFailedLine, e.what());
    } catch (...) {
        WriteLog(kLogError, tag, __FILE__, __LINE__, kLookupFailedLine, "unknown fault");
    }
    return false;
}

// Registers key for a found index entry; false when nothing with a file id was found.
bool RegisterFound(ConfigureTool& tool, const MbdbEntry* found, const std::string& key, int executeType,
                   const std::string& domain, const std::string& fullName) {
    if (!found || found->fileId.empty()) return false;
    std::unique_ptr<ConfigureEntry> entry(tool.MakeEntry(key, executeType));
    entry->domain = domain;
    entry->fullName = fullName;
    tool.AddEntry(entry.get());
    return true;
}

bool Register(ConfigureTool& tool, const DbRule& rule) {
    if (!tool.index) return false;
    return Guarded(rule.tag, [&] {
        MbdbEntry* found = rule.exact ? tool.index->FindRecordExact(rule.domain, rule.name)
                                      : tool.index->FindRecord(rule.domain, rule.name);
        return RegisterFound(tool, found, found ? found->fileId : std::string(), 0, rule.domain, rule.fullName);
    });
}

// Entries of positive size that keep passes, from the index as loaded now (loading it when still empty).
template <typename Keep>
std::vector<MbdbEntry*> Select(MbdbIndex* index, const char* tag, Keep keep) {
    std::vector<MbdbEntry*> found;
    if (!index) return found;
    Guarded(tag, [&] {
        if (!index->Load()) return false;
        const std::vector<MbdbEntry*> snapshot = index->entries;
        for (MbdbEntry* entry : snapshot)
            if (entry && entry->size > 0 && keep(*entry)) found.push_back(entry);
        return true;
    });
    return found;
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return stat(NativePath(a).c_str(), &sa) == 0 && stat(NativePath(b).c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// Removes the file or link itself; a missing one is no error.
void RemoveFile(const std::string& path) { unlink(NativePath(path).c_str()); }

}  // namespace

ConfigureEntry* ConfigureTool::MakeEntry(std::string fileId, int executeType) {
    ConfigureEntry* entry = new ConfigureEntry();
    entry->fileId = fileId;
    entry->executeType = executeType;
    return entry;
}

void ConfigureTool::AddEntry(ConfigureEntry* entry) {
    if (!entry || entries.count(entry->fileId)) return;  // the first registration of a file id wins
    std::map<std::string, boost::any> dictionary;
    dictionary["ExecuteType"] = static_cast<int>(entry->executeType);
    dictionary["Description"] = entry->description;
    if (!entry->parent.empty()) dictionary["Parent"] = entry->parent;
    dictionary["Note"] = entry->note;
    dictionary["Domain"] = entry->domain;
    dictionary["FullName"] = entry->fullName;
    dictionary["Result"] = false;
    entries.emplace(entry->fileId, boost::any(std::move(dictionary)));
}

std::string ConfigureTool::CopyFileToDevicesDirectory(std::string rootFolder, std::string fileId) {
    if (!IsBackupFileId(fileId)) {
        WriteLog(kLogWarn, kCopyTag, __FILE__, __LINE__, "%s", kNotFileIdLine);
        return std::string();
    }
    // The layout the version implies first, then the other one.
    const std::string flat = JoinPath(backupFolder, fileId);
    const std::string nested = JoinPath(JoinPath(backupFolder, fileId.substr(0, 2)), fileId);
    const bool flatFirst = iosMajor <= kLastFlatLayoutMajor;
    std::string source = flatFirst ? flat : nested;
    if (source.empty() || !IsPlainFile(source)) source = flatFirst ? nested : flat;
    const std::string destination = JoinPath(rootFolder, fileId);
    if (source.empty() || !IsPlainFile(source)) return std::string();
    try {
        if (destination.empty()) return std::string();
        if (SameFile(source, destination)) {
            // Removing the stale copy would remove the backup's own file.
            WriteLog(kLogError, kCopyTag, __FILE__, __LINE__, kSameFileLine, destination.c_str());
            return std::string();
        }
        RemoveFile(destination);  // a stale copy, or a link left where the copy goes
        if (CopyFileByStream(source, destination)) return destination;
        RemoveFile(destination);  // no half-written copy is left for a caller to take as whole
    } catch (...) {
        WriteLog(kLogInfo, kCopyTag, __FILE__, __LINE__, kCopyFailedLine, destination.c_str());
    }
    return std::string();
}

std::vector<MbdbEntry*> ConfigureTool::FindRecordsContaining(std::string text) {
    return Select(index, "ConfigureTool::FindRecordsContaining",
                  [&](const MbdbEntry& entry) { return entry.relativePath.find(text) != std::string::npos; });
}

std::vector<MbdbEntry*> ConfigureTool::FindSmsAttachments(std::string text) {
    return Select(index, "ConfigureTool::FindSmsAttachments", [&](const MbdbEntry& entry) {
        return entry.domain == kMediaDomain && entry.relativePath.find(kSmsAttachments) != std::string::npos &&
               entry.relativePath.find(text) != std::string::npos;
    });
}

std::string ConfigureTool::GetFilePath(std::string path) {
    if (PathExists(path)) return path;  // as the caller wrote it
    std::string backup = backupFolder;
    std::string work = workFolder;
    NormalizePath(backup);
    NormalizePath(work);
    // Normalised first, so that a path written with "/" still meets the work folder.
    std::string moved = path;
    NormalizePath(moved);
    if (!work.empty()) ReplaceSubstring(moved, work, backup);
    NormalizePath(moved);
    return PathExists(moved) ? moved : std::string();
}

std::string ConfigureTool::CopyNotesFile(std::string name, int64_t& size) {
    if (!index) return std::string();
    const char* domain = iosMajor < 9 ? kHomeDomain : kNotesDomain;
    std::string working;
    Guarded("ConfigureTool::CopyNotesFile", [&] {
        MbdbEntry* found = index->FindRecord(domain, name);
        if (!found || found->fileId.empty()) return false;
        const std::string kept = CopyFileToDevicesDirectory(keepFolder, found->fileId);
        if (kept.empty()) return false;
        working = CopyFileToDevicesDirectory(workFolder, found->fileId);
        if (working.empty()) return false;
        size = found->size;
        return true;
    });
    return working;
}

std::string ConfigureTool::RegisterNotesFile(std::string name) {
    if (!index) return std::string();
    const char* domain = iosMajor < 9 ? kHomeDomain : kNotesDomain;
    Guarded("ConfigureTool::RegisterNotesFile", [&] {
        MbdbEntry* found = index->FindRecord(domain, name);
        return RegisterFound(*this, found, found ? found->fileId : std::string(), 1, domain, name);
    });
    return std::string();
}

bool ConfigureTool::RegisterCalendarDb() { return Register(*this, kCalendar); }
bool ConfigureTool::RegisterCalendarDbSelected() { return Register(*this, kCalendar); }
bool ConfigureTool::RegisterBookmarksDb() { return Register(*this, kBookmarks); }
bool ConfigureTool::RegisterCallHistoryDb() { return Register(*this, iosMajor < 8 ? kOldCallHistory : kCallHistory); }
bool ConfigureTool::RegisterAddressBookDb() { return Register(*this, kAddressBook); }
bool ConfigureTool::RegisterNotesDb() { return Register(*this, iosMajor < 9 ? kOldNotes : kNotes); }

bool ConfigureTool::RegisterSmsDb() {
    if (!index) return false;
    return Guarded("ConfigureTool::RegisterSmsDb", [&] {
        // Keyed by the host's parent file id, whatever id the index gives sms.db.
        return RegisterFound(*this, index->FindSmsDb(), parentFileId, 0, kHomeDomain, kSmsDbName);
    });
}

bool ConfigureTool::RegisterWeChatDb() {
    if (!index) return false;
    return Guarded("ConfigureTool::RegisterWeChatDb", [&] {
        bool registered = false;
        for (MbdbEntry* found : index->GetDomainRecords(kWeChatDomain, "MM.sqlite"))  // one per account
            if (found && RegisterFound(*this, found, found->fileId, 0, kWeChatDomain, "MM.sqlite")) registered = true;
        return registered;
    });
}

bool ConfigureTool::RegisterRecordingsDb() { return Register(*this, kRecordings); }
bool ConfigureTool::RegisterSafariHistoryDb() { return Register(*this, kSafariHistory); }
bool ConfigureTool::RegisterViberContactsDb() { return Register(*this, kViberContacts); }
bool ConfigureTool::RegisterWhatsAppDb() { return Register(*this, kWhatsApp); }
bool ConfigureTool::RegisterKikDb() { return Register(*this, kKik); }
bool ConfigureTool::RegisterLineDb() { return Register(*this, kLine); }
