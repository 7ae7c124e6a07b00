// What every backup-index writer shares: the domain map, the selection filters read from the
// configuration file, the template entries new index entries are made from, and the inode counter.
#include "modifyDB/DbIos.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cwctype>

#include "Common/Config.h"
#include "Common/Digest.h"
#include "Common/GeneralFunction.h"
#include "Common/Log.h"
#include "Win32Compat.h"
#include "device/MbdbParser.h"

namespace {

const char* const kSource = "modifyDB\\db_ios";
const char* const kTagTemplate = "DB_IOS::initTemplete";

const wchar_t* const kIgnoreSection = L"ignore_file";
constexpr int kIgnoreKeys = 100;
const char* const kDomainKey = "domain";
const char* const kRelativePathKey = "relativePath";
const char* const kDumpFolder = "\\file_logs\\";
// hasTemplateExtension looks for these as substrings of a lower-cased path, so they must stay
// lower case. ".jpg" also matches a path such as "a.jpg.bak".
const char* const kTemplateExtensions[] = {".xlog", ".jpg", ".png", ".icon"};

// One counter for the whole process, so that no two new entries of any writer share an inode.
std::atomic<int64_t> g_inodeCounter{0};

std::string Lower(std::string text) {
    // The detour through unsigned char is needed because std::tolower is undefined for negative
    // values, which bytes above 0x7F become where char is signed.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool SameNoCase(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// The kind picks the section through getRestoreKindName, so it has to be a single kind. A mix of
// bits such as 6 would read the section "backup_unknown".
std::string ReadFilter(int kind, const char* key) {
    InitConfigIniPath();
    std::wstring value = ReadIni(ConfigIniPath, AnsiToWide(DB_IOS::getRestoreKindName(kind)), AnsiToWide(key), L"");
    return WideToOem(value);
}

}  // namespace

// ---- Free operations ------------------------------------------------------------------------------

std::string ReadFilterDomain(int kind) { return ReadFilter(kind, kDomainKey); }

std::string ReadFilterRelativePath(int kind) { return ReadFilter(kind, kRelativePathKey); }

// Folders and other non-regular files count as missing. The answer therefore separates -1 (no
// file) from 0 (an existing empty file), and IndexedFileSha1 and the Manifest.db writer depend on
// that difference.
int64_t FileSize64(const std::wstring& path) {
    std::wstring normal = path;
    NormalizePathW(normal);
    struct stat st;
    if (normal.empty() || stat(ResolveNoCase(NativePathW(normal)).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return static_cast<int64_t>(st.st_size);
}

bool IndexedFileSha1(const std::wstring& path, unsigned char** digest, int* digestLength) {
    if (STD_FILE_CalcFileSha1(path, digest, digestLength)) return true;
    // Hashing gave no digest. Only an existing file of 0 bytes goes on from here; a missing one
    // answers -1 and fails.
    if (FileSize64(path) != 0) return false;
    unsigned char* out = new unsigned char[kSha1DigestLength];
    // Finishing a context that was fed nothing gives the SHA-1 of empty input, which is the digest
    // of a 0-byte file.
    Sha1Context context;
    Sha1Final(out, &context);
    *digest = out;
    *digestLength = kSha1DigestLength;
    return true;
}

// Gaps in the numbering are allowed: with only file0 and file7 set, the empty keys are skipped and
// two ids are appended. What the list already holds stays.
void LoadIgnoreList(std::vector<std::wstring>& list) {
    InitConfigIniPath();
    for (int i = 0; i < kIgnoreKeys; ++i) {
        std::wstring value = ReadIni(ConfigIniPath, kIgnoreSection, FormatStringW(L"file%d", i), L"");
        if (value.empty()) continue;
        // loadBackupInfo compares these ids with lower-cased file names by plain equality, so the
        // case has to be folded here.
        for (wchar_t& c : value) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
        list.push_back(value);
    }
}

std::string DB_IOS::getRestoreKindName(int kind) {
    switch (kind) {
        case kRestoreITunes: return "backup_iTunes";
        case kRestoreFull: return "backup_full";
        case kRestoreWeChat: return "backup_weChat";
        case kRestoreWhatsApp: return "backup_whatsApp";
        case kRestoreSms: return "backup_SMS";
        case kRestoreContact: return "backup_Contact";
        case kRestoreNote: return "backup_Note";
        case kRestoreICloud: return "backup_icloud";
        default: return "backup_unknown";
    }
}

// ---- Life and plain accessors ---------------------------------------------------------------------

DB_IOS::~DB_IOS() {
    // The map is the one owner of the records. selectedRecords, pathIndex, the candidates and the
    // two templates point to the same objects and must not delete them.
    for (auto& entry : domainRecords)
        for (DbIosRecord* record : entry.second) delete record;
    domainRecords.clear();
}

std::vector<DbIosRecord*>* DB_IOS::getSelectedRecords() { return &selectedRecords; }

std::wstring DB_IOS::getBackupDir() { return backupDir; }

// Has to run before setRestoreKinds and before the index is read: setRestoreKinds and addRecord
// both test mode, and the Manifest.db writer's initDB opens the database according to it.
void DB_IOS::setMode(int newMode, bool fullBackupSource, int version) {
    mode = newMode;
    isFullBackupSource = fullBackupSource;
    iosVersion = version;
}

// Without a domain check the answer is true at once; otherwise addRecord must have met a domain
// that contains singleDomainFilter.
bool DB_IOS::isAppDomainFound() { return !needDomainCheck || appDomainFound; }

DbIosRecord* DB_IOS::getFileTemplate() { return fileTemplate; }

DbIosRecord* DB_IOS::getDirTemplate() { return dirTemplate; }

void DB_IOS::getAppVersion(char*) {}

void DB_IOS::setAppVersion(const char*) {}

// Null in a source writer, because addRecord gathers both candidates for a destination only.
DbIosRecord* DB_IOS::getDefaultTemplate() { return extensionCandidate ? extensionCandidate : dotCandidate; }

// The counter is raised before it is used, so the first number handed out in a process is
// 30000001.
int64_t DB_IOS::nextInodeNumber() { return ++g_inodeCounter + kInodeOffset; }

// ---- The domain map -------------------------------------------------------------------------------

std::vector<DbIosRecord*>* DB_IOS::getDomainRecords(std::string domain) {
    for (auto& entry : domainRecords)
        if (SameNoCase(entry.first, domain)) return &entry.second;
    return nullptr;
}

DbIosRecord* DB_IOS::findRecord(std::string domain, std::string relativePath) {
    std::vector<DbIosRecord*>* records = getDomainRecords(domain);
    if (!records) return nullptr;
    // A write-back asks for every parent of every new file: a lookup table instead of a walk per question.
    auto built = pathIndex.find(records);
    // The first question about a domain pays for the whole table; later ones cost a single hash
    // lookup until addRecord drops it.
    if (built == pathIndex.end()) {
        built = pathIndex.emplace(records, std::unordered_map<std::string, DbIosRecord*>()).first;
        for (DbIosRecord* record : *records) built->second.emplace(Lower(record->relativePath), record);  // first wins
    }
    auto found = built->second.find(Lower(relativePath));
    return found == built->second.end() ? nullptr : found->second;
}

void DB_IOS::addRecord(std::string domain, DbIosRecord* record) {
    std::vector<DbIosRecord*>& records = domainRecords[domain];
    records.push_back(record);
    // A table built earlier lacks the new record. It is dropped rather than extended, so the next
    // findRecord for this domain builds it again.
    pathIndex.erase(&records);
    if (mode != kModeDestination) return;
    // Both candidates keep the first match in index order; later records do not replace them.
    if (!extensionCandidate && hasTemplateExtension(record->relativePath)) extensionCandidate = record;
    if (!dotCandidate && Contains(record->relativePath, ".")) dotCandidate = record;
    // singleDomainFilter is lower case already, and needDomainCheck is set only when it is not
    // empty, so this cannot match through an empty filter.
    if (needDomainCheck && !appDomainFound && Contains(Lower(domain), singleDomainFilter)) appDomainFound = true;
}

// ---- Selection ------------------------------------------------------------------------------------

bool DB_IOS::setRestoreKinds(int kinds) {
    pathFilters.clear();
    domainFilters.clear();
    restoreKinds = kinds;
    for (int kind : {kRestoreWeChat, kRestoreWhatsApp}) {
        if (!(kinds & kind)) continue;
        ++filterCount;
        std::string value = ReadFilterDomain(kind);
        // An empty filter must not be stored: an empty string is found in any text, so
        // isRecordWanted would accept the whole index.
        if (value.empty()) continue;
        value = Lower(value);
        domainFilters.insert(value);
        singleDomainFilter = value;
    }
    for (int kind : {kRestoreSms, kRestoreContact}) {
        if (!(kinds & kind)) continue;
        ++filterCount;
        std::string value = ReadFilterRelativePath(kind);
        if (!value.empty()) pathFilters.insert(Lower(value));
    }
    // The check applies when one filtered kind is restored alone. With kinds = 2 and a configured
    // domain, the count is 1 and the check is switched on; with 2 | 8 = 10 the count is 2 and it
    // stays off.
    if (mode == kModeDestination && filterCount == 1 && !singleDomainFilter.empty()) {
        singleDomainFilter = Lower(singleDomainFilter);
        if (kinds & (kRestoreWeChat | kRestoreWhatsApp)) needDomainCheck = true;
    }
    return !domainFilters.empty() || !pathFilters.empty();
}

// One hit is enough, on the domain or on the path, and filters match as substrings. With no
// filters set, nothing is wanted.
bool DB_IOS::isRecordWanted(DbIosRecord* record) {
    if (!record) return false;
    const std::string domain = Lower(record->domain);
    for (const std::string& filter : domainFilters)
        if (Contains(domain, filter)) return true;
    if (record->relativePath.empty()) return false;
    const std::string path = Lower(record->relativePath);
    for (const std::string& filter : pathFilters)
        if (Contains(path, filter)) return true;
    return false;
}

// ---- Templates ------------------------------------------------------------------------------------

bool DB_IOS::hasTemplateExtension(std::string relativePath) {
    const std::string path = Lower(relativePath);
    for (const char* extension : kTemplateExtensions)
        if (Contains(path, extension)) return true;
    return false;
}

// Returns the first record with a template extension. The fallback belongs to the caller and
// survives from one domain to the next, so the earliest dotted path is kept even when the search
// goes on elsewhere.
DbIosRecord* DB_IOS::findFileTemplate(std::string domain, DbIosRecord*& fallback) {
    std::vector<DbIosRecord*>* records = getDomainRecords(domain);
    if (!records) return nullptr;
    for (DbIosRecord* record : *records) {
        // initTemplete derives the folder template from the part before the last slash, so a path
        // without one is of no use.
        if (!Contains(record->relativePath, "/")) continue;
        if (!fallback && Contains(record->relativePath, ".")) fallback = record;
        if (hasTemplateExtension(record->relativePath)) return record;
    }
    return nullptr;
}

// Tries three sources in turn: a template extension in the given domains, the dotted fallback from
// those domains, then the candidate addRecord kept from the whole index. The index must therefore
// be loaded first.
bool DB_IOS::initTemplete(std::set<std::string> domains) {
    DbIosRecord* fallback = nullptr;
    DbIosRecord* found = nullptr;
    for (const std::string& domain : domains)
        if ((found = findFileTemplate(domain, fallback))) break;
    if (!found) found = fallback;
    if (!found) found = getDefaultTemplate();
    if (!found) {
        WriteLogW(kTagTemplate, kSource, __LINE__, kLogWarn, L"[DB_IOS] can't find file template");
        return false;
    }
    fileTemplate = found;
    std::vector<DbIosRecord*>* records = getDomainRecords(found->domain);
    if (!records) {
        WriteLogW(kTagTemplate, kSource, __LINE__, kLogWarn, L"[DB_IOS] query domain[%ls] info fail!",
                  AnsiToWide(found->domain).c_str());
        return false;
    }
    // For "Documents/pic/a.jpg" the last slash is at 13 and the parent becomes "Documents/pic".
    // The default candidate was not tested for a slash, hence the check.
    const size_t slash = found->relativePath.rfind('/');
    if (slash == std::string::npos) {
        WriteLogW(kTagTemplate, kSource, __LINE__, kLogWarn, L"[DB_IOS] file path lacks [/] path = %ls",
                  AnsiToWide(found->relativePath).c_str());
        return false;
    }
    const std::string parent = found->relativePath.substr(0, slash);
    dirTemplate = nullptr;
    for (DbIosRecord* record : *records) {
        if (SameNoCase(record->relativePath, parent)) {
            dirTemplate = record;
            break;
        }
    }
    if (!dirTemplate) {
        WriteLogW(kTagTemplate, kSource, __LINE__, kLogWarn, L"[DB_IOS] can't find dir template from file template!");
        return false;
    }
    // Comes last because queryTemplateData reads fileTemplate and dirTemplate through their
    // getters.
    if (!queryTemplateData()) {
        WriteLogW(kTagTemplate, kSource, __LINE__, kLogWarn, L"[DB_IOS] queryTemplateData fail");
        return false;
    }
    return true;
}

// ---- Diagnostics ----------------------------------------------------------------------------------

bool DB_IOS::dumpFileLog(std::string name, const void* data, int length) {
    // The name is made from an index's file id: it must stay a plain name inside the dump folder.
    if (!IsPlainFileName(name) || length < 0 || (length > 0 && !data)) return false;
    const std::string folder = WideToAnsi(backupDir) + kDumpFolder;
    // Asked before MakeDirs, since afterwards the folder exists either way. discardDumps may
    // remove only a folder that was made here.
    const bool existed = PathExists(folder);
    if (!MakeDirs(folder)) return false;
    if (!existed) madeDumpFolder = folder;
    if (!WriteFileData(folder + name, data, static_cast<size_t>(length))) return false;
    dumpedFiles.push_back(folder + name);
    return true;
}

void DB_IOS::discardDumps() {
    // Files go before their folder, because rmdir refuses a folder that still has content.
    for (const std::string& file : dumpedFiles) RemoveFileW(AnsiToWide(file));
    dumpedFiles.clear();
    if (!madeDumpFolder.empty()) {
        std::string folder = madeDumpFolder;
        RemoveTrailingBackslash(folder);
        rmdir(NativePathW(AnsiToWide(folder)).c_str());  // only when empty
        madeDumpFolder.clear();
    }
}
