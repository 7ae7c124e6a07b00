// The report of a restore (see RestoreReport.h).
#include "RestoreReport.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <memory>

#include "BackupIndex.h"
#include "FolderHost.h"
#include "Printers.h"
#include "ravelbox/ContactRecords.h"
#include "ravelbox/MbdbIndex.h"
#include "ravelbox/Ravelbox.h"

namespace {

// Works out what a write-back changed by comparing two snapshots of the destination, each built
// from its index and the file details on disk. The constructor takes the first snapshot and counts
// the live records of the selected databases. Finish takes the second, sorts the differences into
// copied, replaced and merged per kind, and counts the changed databases again. PrintText and
// AddJson then show what Finish stored, so they have nothing to show before it has run.
constexpr int kFull = -1;
constexpr int kMergeBit = 0x80;

// The kinds as the sample host's Config/zm_config.ini selects their files; a file of none is "other".
struct KindRule {
    // Also the label in the report and the key under which the counts are gathered.
    const char* kind;
    int bit;
    const char* pathPrefix;  // of the relative path; null: any
    const char* domainPart;  // contained in the domain; null: any
};
// The first matching rule decides a file's kind, and this order is also the order of the names and
// counts in the output. Each rule sets either the path or the domain. KindOf accepts a match on
// one of them, so a rule with both would not require both.
const KindRule kKindRules[] = {
    {"sms", 0x8, "Library/SMS/", nullptr},
    {"contacts", 0x10, "Library/AddressBook/", nullptr},
    {"whatsapp", 0x4, nullptr, "whatsapp"},
    {"wechat", 0x2, nullptr, "com.tencent.xin"},
    {"notes", 0x20, "Library/Notes/", nullptr},
};
const char kOtherKind[] = "other";

// Gives "sms" for the path "Library/SMS/sms.db" whatever its domain. A path shorter than the
// prefix simply compares unequal. Domain parts are matched with their case.
const char* KindOf(const std::string& domain, const std::string& path) {
    for (const KindRule& rule : kKindRules) {
        if (rule.pathPrefix && path.compare(0, std::char_traits<char>::length(rule.pathPrefix), rule.pathPrefix) == 0)
            return rule.kind;
        if (rule.domainPart && domain.find(rule.domainPart) != std::string::npos) return rule.kind;
    }
    return kOtherKind;
}

// Live messages of the device's sms.db through its SMS manager; -1 when it cannot be read.
long long LiveMessages(IDevice* device) {
    ISmsManager* manager = nullptr;
    device->GetSmsManager(&manager, nullptr);
    if (!manager) return -1;
    // Stays -1 unless the load succeeds, so a database that is read but has no live messages gives
    // 0 and can be told from an unreadable one.
    long long live = -1;
    if (manager->LoadSms(nullptr) >= 0) {
        live = 0;
        for (int t = 0; t < manager->GetCount(); ++t) {
            ISmsThread* thread = manager->GetThreadByIndex(t);
            for (int m = 0; thread && m < thread->GetCount(); ++m) live += thread->GetMessage(m)->IsDeleted() ? 0 : 1;
        }
    }
    manager->Release();
    return live;
}

// Live contacts of the device's address book; -1 when it cannot be read.
long long LiveContacts(IDevice* device) {
    IContactManager* manager = nullptr;
    device->GetContactManager(&manager, nullptr);
    if (!manager) return -1;
    int loaded = -1;
    // The caller owns the task and deletes it after running it. If none is created, loaded keeps
    // its -1 and the result is -1 as well.
    if (ITask* load = manager->CreateLoadTask()) {
        loaded = load->Dowork();
        delete load;
    }
    long long live = loaded < 0 ? -1 : 0;
    // The test of loaded keeps a failed load from being counted over its -1.
    for (int i = 0; loaded >= 0 && i < manager->GetCount(); ++i) {
        const CContact* contact = manager->GetContactByIndex(i);
        live += contact && !contact->deleted ? 1 : 0;
    }
    manager->Release();
    return live;
}

// The databases whose records the report counts, each on a device of its own over the backup as it
// is at that moment.
struct CountedDatabase {
    const char* name;
    // Domain and path together must equal the key of the file in a snapshot, or the database is
    // never found there.
    const char* domain;
    const char* path;
    const char* records;
    int bit;
    long long (*count)(IDevice* device);

    // Gives -1 both when no device can be made and when the count itself fails. The device is
    // released on the host it was made from.
    long long Count(FolderHost& host) const {
        IDevice* device = CRavelboxFactory::GetInstance(&host, false);
        if (!device) return -1;
        const long long counted = count(device);
        device->Release(&host);
        return counted;
    }
};

const CountedDatabase kCounted[] = {
    {"sms.db", "HomeDomain", "Library/SMS/sms.db", "messages", 0x8, &LiveMessages},
    {"AddressBook.sqlitedb", "HomeDomain", "Library/AddressBook/AddressBook.sqlitedb", "contacts", 0x10, &LiveContacts},
};

bool Selected(int kinds, int bit) { return kinds == kFull || (kinds & bit) != 0; }

// An index that cannot be loaded gives an empty map, just as a backup without files does.
RestoreReport::Files Snapshot(const std::string& folder) {
    RestoreReport::Files files;
    MbdbIndex index;
    index.manifestPath = IndexPathOf(folder);
    if (!index.Load()) return files;
    for (const MbdbEntry* entry : index.entries) {
        if (!IsIndexedFile(entry)) continue;
        // The size stays -1 when the index names a file that is not on disk. The entry is still
        // recorded, and Finish relies on that mark.
        RestoreReport::FileState state;
        state.fileId = entry->fileId;
        const std::string path = BackupFilePath(folder, entry->fileId);
        struct stat st;
        if (!path.empty() && stat(path.c_str(), &st) == 0) {
            state.size = static_cast<long long>(st.st_size);
            // Whole nanoseconds, so that two writes within one second still differ: 2 s and 5 ns
            // become 2000000005.
            state.modified = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
            // Reveals a file that was swapped for a new one with the same size and time.
            state.inode = static_cast<unsigned long long>(st.st_ino);
        }
        files[{entry->domain, entry->relativePath}] = state;
    }
    return files;
}

bool SameState(const RestoreReport::FileState& a, const RestoreReport::FileState& b) {
    return a.fileId == b.fileId && a.size == b.size && a.modified == b.modified && a.inode == b.inode;
}

// Compares block by block. Two equal files of 70000 bytes match over 65536, then over 4464, and
// the third read gets 0 from both, which ends in true. Files of different length part at the first
// unequal count.
bool SameBytes(const std::string& a, const std::string& b) {
    std::ifstream one(a, std::ios::binary), two(b, std::ios::binary);
    if (!one || !two) return false;
    char x[65536], y[65536];
    for (;;) {
        one.read(x, sizeof x);
        two.read(y, sizeof y);
        if (one.gcount() != two.gcount()) return false;
        if (one.gcount() == 0) return true;
        if (std::char_traits<char>::compare(x, y, static_cast<size_t>(one.gcount())) != 0) return false;
    }
}

std::string Records(long long count, const char* records) {
    return count < 0 ? std::string("?") : std::to_string(count) + " " + records;
}

}  // namespace

// Names come in table order, not in the order the user typed. For 0x188, "sms" leaves 0x180,
// "merge" leaves 0x100, and the last loop adds "0x100".
std::vector<std::string> RestoreKindNames(int kinds) {
    if (kinds == kFull) return {"full"};
    std::vector<std::string> names;
    // Unsigned, so that the top bit can be tested and shifted like the others.
    unsigned rest = static_cast<unsigned>(kinds);
    for (const KindRule& rule : kKindRules) {
        if (!(rest & static_cast<unsigned>(rule.bit))) continue;
        names.push_back(rule.kind);
        rest &= ~static_cast<unsigned>(rule.bit);
    }
    if (rest & kMergeBit) {
        names.push_back("merge");
        rest &= ~static_cast<unsigned>(kMergeBit);
    }
    // Ends once the last set bit is cleared. The longest text, "0x80000000", fits the buffer with
    // its terminator.
    for (unsigned bit = 1; rest; bit <<= 1) {
        if (!(rest & bit)) continue;
        char text[16];
        std::snprintf(text, sizeof text, "0x%x", bit);
        names.push_back(text);
        rest &= ~bit;
    }
    return names;
}

// Keeps a reference to the destination host, which must therefore outlive the report.
RestoreReport::RestoreReport(FolderHost& destination, const std::string& sourceFolder, int kinds)
    : destination(destination), sourceFolder(sourceFolder), kinds(kinds), before(Snapshot(destination.folder)) {
    for (const CountedDatabase& database : kCounted) {
        auto found = before.find({database.domain, database.path});
        // Counts a database only if its kind is selected and its file is really there. A missing
        // entry in recordsBefore later makes Finish leave that database out.
        if (Selected(kinds, database.bit) && found != before.end() && found->second.size >= 0)
            recordsBefore[database.name] = database.Count(destination);
    }
}

// Call it once: it appends to counts and databases, so a second call would list everything twice.
// Files that vanished from the destination are not counted, because the loop goes over the later
// snapshot.
void RestoreReport::Finish() {
    const Files after = Snapshot(destination.folder);
    std::map<std::pair<std::string, std::string>, std::string> sourceFiles;  // by domain and path: the file
    // The source's files matter only for telling merged from replaced. "full" contains the merge
    // bit, so it takes this path too.
    if (!sourceFolder.empty() && (kinds & kMergeBit)) {
        MbdbIndex index;
        index.manifestPath = IndexPathOf(sourceFolder);
        if (index.Load())
            for (const MbdbEntry* entry : index.entries)
                if (IsIndexedFile(entry)) sourceFiles[{entry->domain, entry->relativePath}] = BackupFilePath(sourceFolder, entry->fileId);
    }
    std::map<std::string, KindCount> byKind;
    // Gives each selected kind a row beforehand, so that one without changes is still reported
    // with zeros.
    for (const KindRule& rule : kKindRules)
        if (Selected(kinds, rule.bit)) byKind[rule.kind].kind = rule.kind;
    std::map<std::pair<std::string, std::string>, std::string> changed;  // by domain and path: "replaced", "merged"
    for (const auto& file : after) {
        if (file.second.size < 0) continue;
        auto was = before.find(file.first);
        // A file the index already named but the folder lacked counts as copied, like one that is
        // wholly new.
        const bool copied = was == before.end() || was->second.size < 0;
        if (!copied && SameState(was->second, file.second)) continue;
        // Creates the row if needed, so changes outside the selected kinds show up too, under
        // their own kind or "other".
        KindCount& count = byKind[KindOf(file.first.first, file.first.second)];
        count.kind = KindOf(file.first.first, file.first.second);
        if (copied) {
            ++count.copied;
            continue;
        }
        auto source = sourceFiles.find(file.first);
        const std::string now = BackupFilePath(destination.folder, file.second.fileId);
        // A changed file that equals the source's file was replaced by it. If its bytes differ
        // from the source's, it counts as merged.
        const bool merged = source != sourceFiles.end() && !source->second.empty() && !SameBytes(source->second, now);
        ++(merged ? count.merged : count.replaced);
        // Copied files never get here, so a database new to the destination has no
        // before-and-after line.
        changed[file.first] = merged ? "merged" : "replaced";
    }
    // The map is sorted by name, so the rows are picked in rule order instead, with "other" last.
    for (const KindRule& rule : kKindRules)
        if (byKind.count(rule.kind)) counts.push_back(byKind[rule.kind]);
    if (byKind.count(kOtherKind)) counts.push_back(byKind[kOtherKind]);
    for (const CountedDatabase& database : kCounted) {
        auto action = changed.find({database.domain, database.path});
        if (action == changed.end() || !recordsBefore.count(database.name)) continue;
        Database counted{database.name, database.records, action->second, recordsBefore[database.name], -1};
        // Counted anew from the written file. It stays -1 if that file cannot be read.
        counted.after = database.Count(destination);
        databases.push_back(counted);
    }
}

void RestoreReport::PrintText(FILE* out) const {
    for (const KindCount& count : counts)
        std::fprintf(out, "%s: %d copied, %d replaced, %d merged\n", count.kind.c_str(), count.copied, count.replaced,
                     count.merged);
    for (const Database& database : databases)
        std::fprintf(out, "%s %s: %s -> %s\n", database.action.c_str(), database.name,
                     Records(database.before, database.records).c_str(), Records(database.after, database.records).c_str());
}

// Unreadable counts become null here, where the text shows "?". Both arrays are written even when
// empty, so a reader can rely on the keys.
void RestoreReport::AddJson(JsonObject& object) const {
    std::vector<std::string> files, changed;
    for (const KindCount& count : counts)
        files.push_back(JsonObject()
                            .Text("kind", count.kind)
                            .Int("copied", count.copied)
                            .Int("replaced", count.replaced)
                            .Int("merged", count.merged)
                            .Json());
    for (const Database& database : databases) {
        JsonObject one;
        one.Text("name", database.name).Text("action", database.action).Text("records", database.records);
        if (database.before < 0) one.Null("before");
        else one.Int("before", database.before);
        if (database.after < 0) one.Null("after");
        else one.Int("after", database.after);
        changed.push_back(one.Json());
    }
    object.Raw("files", JsonArray(files)).Raw("databases", JsonArray(changed));
}
