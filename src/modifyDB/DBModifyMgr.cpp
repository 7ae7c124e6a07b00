// The write-back driver (see DBModifyMgr.h): the selection classified and checked before anything is
// copied, the copies with their journal, the new and replaced index records, the save, and progress.
#include "modifyDB/DBModifyMgr.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cwctype>
#include <memory>
#include <set>

#include "Common/Digest.h"
#include "Common/GeneralFunction.h"
#include "Common/Log.h"
#include "Win32Compat.h"
#include "device/MbdbParser.h"
#include "modifyDB/DbIos10.h"
#include "modifyDB/DbIos9.h"
#include "modifyDB/DbIosICloud.h"
#include "ravelbox/CCallBack.h"

namespace {

const char* const kSource = "modifyDB\\DBModifyMgr";
const char* const kTag = "DBModifyMgr::modifyDB";

const wchar_t* const kLogStep1 = L"[DBModifyMgr] ----step1: Move file Ready---- ";
const wchar_t* const kLogTotal = L"[DBModifyMgr] Move file nTotalBackupSize = %d... ";
const wchar_t* const kLogStep2 = L"[DBModifyMgr] ----step2: Analyze Not Exist Hash Ready----... ";
const wchar_t* const kLogStep3 = L"[DBModifyMgr] ----step3: Analyze Exist Hash Ready----...";
const wchar_t* const kLogStep4 = L"[DBModifyMgr] ----step4: save DB Ready----...";
const wchar_t* const kLogHandwriting = L"[DBModifyMgr] moveHashFile filter HandwritingProvider";

const char* const kHandwritingPath = "Library/SMS/Recents/com.apple.Handwriting.HandwritingProvider";
// The address books (HomeDomain Library/AddressBook/AddressBook.sqlitedb and AddressBookImages.sqlitedb):
// replaced only by a full restore.
const wchar_t* const kAddressBookId = L"31bb7ba8914766d4ba40d6dfb6113c8b614be442";
const wchar_t* const kAddressBookImagesId = L"cd6702cea29fe89cf280a76794405adb17f9a0ee";
const wchar_t* const kSmsDbId = L"3d0d7e5fb2ce288813306e4d4636395e047a3d28";
const char* const kSmsDomain = "HomeDomain";
const char* const kSmsPath = "Library/SMS/sms.db";
const char* const kWeChatDomain = "AppDomain-com.tencent.xin";
const char* const kWeChatMergedExtension = ".sqlite";

const char* const kTempSuffix = ".ravelbox-new";
const char* const kKeptSuffix = ".ravelbox-old";

constexpr int kCopyShare = 40;
constexpr int kInsertStart = 40;
constexpr int kInsertCap = 70;
constexpr int kUpdateStart = 70;
constexpr int kUpdateCap = 99;
constexpr int kIndexShare = 30;
constexpr int kSaved = 100;

std::wstring LowerW(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return text;
}

bool FileExistsAt(std::wstring path) {
    NormalizePathW(path);
    return PathFileExistsW(path.c_str()) != FALSE;
}

std::string Native(std::wstring path) {
    NormalizePathW(path);
    return NativePathW(path);
}

// A selected file as step 1 will handle it.
struct PlannedFile {
    DbIosRecord* record = nullptr;  // the destination's view of it: its file id is the destination's
    std::wstring id;
    std::wstring sourcePath;
    std::wstring destinationPath;
    bool existed = false;
    bool copy = true;
};

using DomainPath = std::pair<std::string, std::string>;

const char* const kLogSuffix = "-wal";

// In merge mode a WeChat log the destination holds is not copied, as its database is merged; a
// database copied instead (its logs are indexed) takes the source's log with it.
void KeepLogsWithCopiedDatabases(std::vector<PlannedFile>& plan, const MergeFileMap& mergeFiles) {
    std::set<std::wstring> merged;  // file ids
    for (const auto& entry : mergeFiles) merged.insert(LowerW(GetFileNameW(entry.first)));
    std::set<DomainPath> copiedDatabases;
    for (const PlannedFile& file : plan)
        if (file.copy && !merged.count(file.id)) copiedDatabases.emplace(file.record->domain, file.record->relativePath);
    const size_t suffix = std::char_traits<char>::length(kLogSuffix);
    for (PlannedFile& file : plan) {
        const std::string& path = file.record->relativePath;
        if (file.copy || path.size() <= suffix || path.compare(path.size() - suffix, suffix, kLogSuffix) != 0) continue;
        if (copiedDatabases.count({file.record->domain, path.substr(0, path.size() - suffix)})) file.copy = true;
    }
}

// A database written by this run without the source's log beside it: the log the destination indexes
// for it belongs to the old database, and restored next to the new one it would be replayed onto it.
// Such a log is emptied through the journal and its record updated as replaced; false when one
// could not be emptied.
bool EmptyStaleLogs(DBModifyMgr* manager, const std::vector<PlannedFile>& plan, const std::set<DomainPath>& written,
                    DomainRecordMap& replacedRecords) {
    for (const PlannedFile& file : plan) {
        const DomainPath database(file.record->domain, file.record->relativePath);
        const std::string log = database.second + kLogSuffix;
        if (!written.count(database) || written.count({database.first, log})) continue;
        DbIosRecord* indexed = manager->destination->findRecord(database.first, log);
        if (!indexed) continue;
        // A Manifest.mbdb entry carries no id: its file is named by its domain and path.
        const std::string id = indexed->fileID.empty() ? MakeFileID(indexed->domain, indexed->relativePath) : indexed->fileID;
        if (!IsBackupFileId(id)) continue;
        std::wstring path = manager->destination->getFilePath(AnsiToWide(id));
        NormalizePathW(path);
        if (path.empty() || FileSize64(path) <= 0) continue;  // no log to replay
        if (!manager->journal.Empty(path)) {
            WriteLogW(kTag, kSource, __LINE__, kLogWarn, L"[DBModifyMgr] log [%ls] could not be emptied, the copies are taken back",
                      path.c_str());
            return false;
        }
        WriteLogW(kTag, kSource, __LINE__, kLogInfo, L"[DBModifyMgr] log [%ls] emptied beside its new database",
                  path.c_str());
        AddRecordByDomain(replacedRecords, indexed);
    }
    return true;
}

}  // namespace

// ---- The journal ----------------------------------------------------------------------------------

namespace {

// Copies every byte from one open file to another; false on a read or write error.
bool CopyBytes(int in, int out) {
    bool kernelCopy = true;
    char buffer[65536];
    for (;;) {
        ssize_t n = kernelCopy ? copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0) : -1;
        if (n < 0 && kernelCopy && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
            kernelCopy = false;  // another file system or kernel: plain reads and writes
            continue;
        }
        if (!kernelCopy) {
            n = read(in, buffer, sizeof buffer);
            for (ssize_t done = 0; n > 0 && done < n;) {
                const ssize_t w = write(out, buffer + done, static_cast<size_t>(n - done));
                if (w <= 0) {
                    n = -1;
                    break;
                }
                done += w;
            }
        }
        if (n == 0) return true;
        if (n < 0 && errno != EINTR) return false;
    }
}

// The source opened for reading when it is a regular file; -1 otherwise.
int OpenRegular(const std::string& path) {
    const int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (in >= 0 && (fstat(in, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(in);
        return -1;
    }
    return in;
}

// Copies the bytes of one regular file into a new file (never an existing one, never through a link);
// an empty `from` makes the new file empty. False leaves no target behind.
bool CopyNewFile(const std::string& from, const std::string& to) {
    const int in = from.empty() ? -1 : OpenRegular(from);
    if (in < 0 && !from.empty()) return false;
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (out < 0) {
        if (in >= 0) close(in);
        return false;
    }
    bool ok = in < 0 || CopyBytes(in, out);
    if (in >= 0) close(in);
    if (close(out) != 0) ok = false;
    if (!ok) unlink(to.c_str());
    return ok;
}

// A file new to its folder, written unnamed there and given its name only once whole: 1 done, 0
// failed (nothing left behind), -1 when the file system cannot (the caller takes a named temporary).
int LinkNewCopy(const std::string& from, const std::string& folder, const std::string& to) {
    const int out = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    if (out < 0) return -1;
    const int in = OpenRegular(from);
    bool ok = in >= 0 && CopyBytes(in, out);
    if (in >= 0) close(in);
    int result = ok ? 1 : 0;
    if (ok) {
        const std::string self = "/proc/self/fd/" + std::to_string(out);
        if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) != 0)
            result = errno == ENOENT && access("/proc/self/fd", F_OK) != 0 ? -1 : 0;
    }
    if (close(out) != 0 && result == 1) {
        unlink(to.c_str());
        result = 0;
    }
    return result;
}

}  // namespace

bool CopyJournal::Copy(const std::wstring& source, const std::wstring& target) {
    const std::string from = Native(source);
    return !from.empty() && Put(from, target);
}

bool CopyJournal::Empty(const std::wstring& target) { return Put(std::string(), target); }

bool CopyJournal::Put(const std::string& from, const std::wstring& target) {
    const std::string to = Native(target);
    if (to.empty()) return false;
    const bool repeat = !targets.insert(to).second;

    const std::string folder = to.substr(0, to.rfind('/'));
    if (!knownFolders.count(folder)) {
        std::vector<std::string> missing;  // the folders to make, deepest first
        for (std::string f = folder; !f.empty() && !PathExists(f); f = f.substr(0, f.rfind('/'))) {
            missing.push_back(f);
            if (f.find('/') == std::string::npos) break;
        }
        if (!missing.empty() && !MakeDirs(folder)) return false;
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) madeFolders.push_back(*it);
        knownFolders.insert(folder);
    }

    Entry entry;
    entry.target = to;
    entry.repeat = repeat;
    struct stat st;
    const bool exists = lstat(to.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) return false;
    if (!exists && !repeat && !from.empty()) {
        const int linked = LinkNewCopy(from, folder, to);
        if (linked == 0) return false;
        if (linked == 1) {
            entries.push_back(entry);
            return true;
        }
    }
    const std::string temp = to + kTempSuffix;
    unlink(temp.c_str());  // a leftover of an earlier run; never written through
    if (!CopyNewFile(from, temp)) return false;
    if (!repeat && exists) {
        // The old file stays reachable under a second name until the run is saved.
        entry.kept = to + kKeptSuffix;
        unlink(entry.kept.c_str());
        if (link(to.c_str(), entry.kept.c_str()) != 0 && !CopyNewFile(to, entry.kept)) {
            unlink(temp.c_str());
            return false;
        }
    }
    if (rename(temp.c_str(), to.c_str()) != 0) {
        if (!entry.kept.empty()) unlink(entry.kept.c_str());
        unlink(temp.c_str());
        return false;
    }
    entries.push_back(entry);
    return true;
}

bool CopyJournal::Keep(const std::wstring& target) {
    const std::string to = Native(target);
    struct stat st;
    if (to.empty() || lstat(to.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    Entry entry;
    entry.target = to;
    entry.repeat = !targets.insert(to).second;
    if (!entry.repeat) {
        entry.kept = to + kKeptSuffix;
        unlink(entry.kept.c_str());
        if (link(to.c_str(), entry.kept.c_str()) != 0 && !CopyNewFile(to, entry.kept)) {
            targets.erase(to);
            return false;
        }
    }
    entries.push_back(entry);
    return true;
}

void CopyJournal::Commit() {
    for (const Entry& e : entries)
        if (!e.kept.empty()) unlink(e.kept.c_str());
    entries.clear();
    madeFolders.clear();
    targets.clear();
    knownFolders.clear();
}

void CopyJournal::Undo() {
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (it->repeat) continue;
        if (it->kept.empty()) unlink(it->target.c_str());
        else rename(it->kept.c_str(), it->target.c_str());
    }
    entries.clear();
    for (auto it = madeFolders.rbegin(); it != madeFolders.rend(); ++it) rmdir(it->c_str());
    madeFolders.clear();
    targets.clear();
    knownFolders.clear();
}

// ---- Free operations ------------------------------------------------------------------------------

DB_IOS* CreateDbIos(int backupKind, int mode, bool isFullBackupSource, int iosVersion) {
    DB_IOS* writer = nullptr;
    if (backupKind == kRestoreICloud || iosVersion == 0) {
        writer = new DB_IOS_ICLOUD;
    } else if (iosVersion >= 10) {
        writer = new DB_IOS_10;
    } else if (iosVersion == 9) {
        writer = new DB_IOS_9;
    }
    if (writer) writer->setMode(mode, isFullBackupSource, iosVersion);
    return writer;
}

void ReleaseDbIos(DBModifyMgr* manager) {
    if (!manager) return;
    delete manager->source;
    delete manager->destination;
    manager->source = nullptr;
    manager->destination = nullptr;
}

int ProgressPercent(int phase, int denominator, int counter) {
    const double fraction = denominator > 0 ? static_cast<double>(counter) / denominator : 0.0;
    int percent = 0;
    switch (phase) {
        case kPhaseCopy:
            percent = static_cast<int>(fraction * kCopyShare);
            return percent > kCopyShare ? kCopyShare : percent;
        case kPhaseInsert:
            percent = static_cast<int>(kInsertStart + fraction * kIndexShare);
            return percent > kInsertCap ? kInsertCap : percent;
        case kPhaseUpdate:
            percent = static_cast<int>(kUpdateStart + fraction * kIndexShare);
            return percent > kUpdateCap ? kUpdateCap : percent;
        case kPhaseSaved:
            return kSaved;
        default:
            return 0;
    }
}

void ReportProgress(int phase, DBModifyMgr* manager, int denominator, int counter) {
    if (!manager || !manager->progress) return;
    manager->progress->OnStateChange(kCodeWriteBackProgress, ProgressPercent(phase, denominator, counter), 0, 0);
}

int CountDomainRecords(const DomainRecordMap& records) {
    size_t count = 0;
    for (const auto& entry : records) count += entry.second.size();
    return static_cast<int>(count);
}

void AddRecordByDomain(DomainRecordMap& records, DbIosRecord* record) {
    if (!record || record->domain.empty()) return;
    records[record->domain].push_back(record);
}

void SplitParentPaths(std::vector<std::string>& paths, const std::string& relativePath) {
    if (relativePath.empty()) return;
    std::vector<std::string> parents;
    std::string rest = relativePath;
    for (size_t slash = rest.rfind('/'); slash != std::string::npos; slash = rest.rfind('/')) {
        rest = rest.substr(0, slash);
        if (!rest.empty()) parents.push_back(rest);
    }
    paths.insert(paths.end(), parents.rbegin(), parents.rend());
}

bool CopyOrMergeFile(const std::wstring& destinationPath, const std::wstring& fileId, DBModifyMgr* manager,
                     const std::wstring& sourcePath, bool destinationExisted, int restoreKinds,
                     const MergeFileMap& mergeFiles) {
    (void)fileId;
    (void)destinationExisted;
    auto merge = mergeFiles.find(sourcePath);
    if (!(restoreKinds & kRestoreMerge) || merge == mergeFiles.end() || !FileExistsAt(sourcePath))
        return manager->journal.Copy(sourcePath, destinationPath);
    return manager->MergeFile(destinationPath, sourcePath, merge->second, restoreKinds);
}

void InsertNewRecords(DomainRecordMap& newRecords, DBModifyMgr* manager) {
    const int count = CountDomainRecords(newRecords);
    int i = 0;
    for (auto& entry : newRecords) {
        const std::string& domain = entry.first;
        if (!manager->destination->getDomainRecords(domain)) {
            i += static_cast<int>(entry.second.size());
            continue;
        }
        std::set<std::string> inserted;
        for (DbIosRecord* record : entry.second) {
            ReportProgress(kPhaseInsert, manager, count, ++i);
            std::vector<std::string> paths;
            SplitParentPaths(paths, record->relativePath);
            if (record->relativePath.empty()) paths.push_back(std::string());
            paths.push_back(record->relativePath);
            for (size_t k = 0; k < paths.size(); ++k) {
                const std::string& path = paths[k];
                const bool folder = k + 1 < paths.size();
                if (inserted.count(path) || manager->destination->findRecord(domain, path)) continue;
                std::unique_ptr<DbIosRecordData> data(manager->source->queryRecordData(folder, domain, path));
                if (data && manager->destination->insertDBRecord(data.get())) inserted.insert(path);
            }
        }
    }
}

void UpdateReplacedRecords(DBModifyMgr* manager, DomainRecordMap& replacedRecords) {
    const int count = CountDomainRecords(replacedRecords);
    int i = 0;
    for (auto& entry : replacedRecords) {
        for (DbIosRecord* record : entry.second) {
            ReportProgress(kPhaseUpdate, manager, count, ++i);
            manager->destination->updateMovedHash(record);
        }
    }
}

// ---- The run --------------------------------------------------------------------------------------

int DBModifyMgr::modifyDB(int restoreKinds) {
    WriteLogW(kTag, kSource, __LINE__, kLogInfo, kLogStep1);
    std::vector<std::wstring> ignored;
    LoadIgnoreList(ignored);
    std::vector<DbIosRecord*>* selection = source->getSelectedRecords();
    if (!selection || selection->empty()) return kWriteBackNothingSelected;

    // Every selected file is classified, and the templates checked, before anything is written.
    std::vector<PlannedFile> plan;
    std::vector<std::unique_ptr<DbIosRecord>> destinationRecords;  // an iCloud source's files as the destination names them
    const bool downloaded = source->getIOSVersion() == 0;
    std::set<std::wstring> plannedTargets;
    std::set<std::string> newDomains;
    for (DbIosRecord* record : *selection) {
        if (!record) continue;
        PlannedFile file;
        file.record = record;
        if (downloaded) {
            // A download lies under its save name; in the destination it is the file of its domain and
            // path, which is the id its new index record gets, so copy and record agree.
            if (!IsPlainFileName(record->fileID) || record->domain.empty()) {
                WriteLogW(kTag, kSource, __LINE__, kLogWarn, L"[DBModifyMgr] not a save name, skipped: [%ls]",
                          AnsiToWide(record->fileID).c_str());
                continue;
            }
            file.sourcePath = source->getFilePath(AnsiToWide(record->fileID));
            std::unique_ptr<DbIosRecord> own(new DbIosRecord(*record));
            own->fileID = MakeFileID(record->domain, record->relativePath);
            file.record = own.get();
            destinationRecords.push_back(std::move(own));
            file.id = AnsiToWide(file.record->fileID);
        } else {
            file.id = LowerW(AnsiToWide(record->fileID));
            if (!IsBackupFileId(WideToAnsi(file.id))) {
                WriteLogW(kTag, kSource, __LINE__, kLogWarn, L"[DBModifyMgr] not a file id, skipped: [%ls]",
                          AnsiToWide(record->fileID).c_str());
                continue;
            }
            file.sourcePath = source->getFilePath(file.id);
        }
        NormalizePathW(file.sourcePath);
        struct stat st;
        if (file.sourcePath.empty() || stat(NativePathW(file.sourcePath).c_str(), &st) != 0) continue;
        if (record->relativePath.find(kHandwritingPath) != std::string::npos && destination->iosVersion < 10) {
            WriteLogW(kTag, kSource, __LINE__, kLogInfo, kLogHandwriting);
            continue;
        }
        if (!S_ISREG(st.st_mode) || st.st_size == 0) continue;
        bool skip = false;
        for (const std::wstring& id : ignored) skip = skip || id == file.id;
        if (skip) continue;
        file.destinationPath = destination->getFilePath(file.id);
        NormalizePathW(file.destinationPath);
        if (file.destinationPath.empty() || record->domain.empty()) continue;
        // A file the index does not name is new even when it lies there already (a run killed after the
        // copy, before the index): it is copied again and gets its record.
        file.existed = (lstat(NativePathW(file.destinationPath).c_str(), &st) == 0 &&
                        destination->findRecord(record->domain, record->relativePath)) ||
                       plannedTargets.count(file.destinationPath);
        if (file.existed) {
            if (!(restoreKinds & kRestoreFullBit) && (file.id == kAddressBookId || file.id == kAddressBookImagesId))
                continue;
            if (record->domain == kWeChatDomain && (restoreKinds & kRestoreMerge)) {
                const size_t dot = record->relativePath.rfind('.');
                if (dot != std::string::npos && dot > 0 && record->relativePath.substr(dot) != kWeChatMergedExtension)
                    file.copy = false;
            }
        } else if (!destination->getDomainRecords(record->domain)) {
            // A domain the destination's index does not have would leave the file without a record.
            WriteLogW(kTag, kSource, __LINE__, kLogWarn, L"[DBModifyMgr] no domain [%ls] in the destination, skipped",
                      AnsiToWide(record->domain).c_str());
            continue;
        } else {
            newDomains.insert(record->domain);
        }
        plannedTargets.insert(file.destinationPath);
        plan.push_back(file);
    }
    if (!newDomains.empty() && !destination->initTemplete(newDomains)) return kWriteBackNoTemplate;

    MergeFileMap mergeFiles;
    bool specialMerged = false;
    if (restoreKinds & kRestoreMerge) {
        getMergeFiles(restoreKinds, mergeFiles);
        KeepLogsWithCopiedDatabases(plan, mergeFiles);
        if (restoreKinds & kRestoreWeChat) {
            std::vector<std::string> sessions;
            MergeWeChatSession(sessions);
        }
    } else if (restoreKinds & kRestoreSms) {
        ModifySpecialMSM(specialMerged);
    }

    const int n = static_cast<int>(selection->size());
    ReportProgress(kPhaseStart, this, 0, 0);
    WriteLogW(kTag, kSource, __LINE__, kLogInfo, kLogTotal, n);
    done = 1;
    total = n + n / 4;

    DomainRecordMap newRecords;
    DomainRecordMap replacedRecords;
    std::set<DomainPath> written;  // the files this run wrote into the destination
    const std::wstring smsLogId = AnsiToWide(MakeFileID(kSmsDomain, std::string(kSmsPath) + kLogSuffix));
    for (const PlannedFile& file : plan) {
        // The rebuilt sms.db holds what the source's sms.db file holds, never its log's commits: that
        // log would be replayed onto a database it does not belong to.
        if (specialMerged && file.id == smsLogId) continue;
        bool copied = true;
        if (file.copy && !(specialMerged && file.existed && file.id == kSmsDbId))
            copied = CopyOrMergeFile(file.destinationPath, file.id, this, file.sourcePath, file.existed, restoreKinds,
                                     mergeFiles);
        if (copied && file.copy) written.emplace(file.record->domain, file.record->relativePath);
        if (copied) {
            AddRecordByDomain(file.existed ? replacedRecords : newRecords, file.record);
        } else {
            WriteLogW(kTag, kSource, __LINE__, kLogWarn, L"[DBModifyMgr] copy fail [%ls]", file.destinationPath.c_str());
        }
        ReportProgress(kPhaseCopy, this, total, done);
        ++done;
    }

    if (!EmptyStaleLogs(this, plan, written, replacedRecords)) {
        journal.Undo();
        destination->discardDumps();
        return kWriteBackIndexFailed;
    }

    WriteLogW(kTag, kSource, __LINE__, kLogInfo, kLogStep2);
    if (!newRecords.empty()) InsertNewRecords(newRecords, this);
    WriteLogW(kTag, kSource, __LINE__, kLogInfo, kLogStep3);
    if (!replacedRecords.empty()) UpdateReplacedRecords(this, replacedRecords);
    WriteLogW(kTag, kSource, __LINE__, kLogInfo, kLogStep4);
    if (!destination->saveDB()) {
        WriteLogW(kTag, kSource, __LINE__, kLogWarn, L"[DBModifyMgr] save DB fail, the copies are taken back");
        journal.Undo();
        destination->discardDumps();
        return kWriteBackIndexFailed;
    }
    journal.Commit();
    ReportProgress(kPhaseSaved, this, 0, 0);
    return 0;
}

