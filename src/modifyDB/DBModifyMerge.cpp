// The write-back driver's merges of chat databases (see DBModifyMgr.h): which source files are merged
// rather than copied and how, the WeChat session databases, the rebuild of sms.db from the template,
// and the merges' progress. The merging itself is Confluxa's; every merge it makes works on a copy of
// the destination that replaces it only on success, and the journal keeps the old bytes until the run
// is saved.
#include <sys/stat.h>
#include <unistd.h>

#include <cwctype>
#include <memory>
#include <set>

#include "Common/Digest.h"
#include "Common/GeneralFunction.h"
#include "Common/Log.h"
#include "Common/SqliteRead.h"
#include "Win32Compat.h"
#include "confluxa/MergeBase.h"
#include "device/MbdbParser.h"
#include "modifyDB/DBModifyMgr.h"

namespace {

const char* const kSource = "modifyDB\\DBModifyMgr";
const char* const kTagGetMergeFiles = "DBModifyMgr::getMergeFiles";
const char* const kTagSpecial = "DBModifyMgr::ModifySpecialMSM";
const char* const kTagSession = "DBModifyMgr::MergeWeChatSession";
const char* const kTagMergeFile = "DBModifyMgr::MergeFile";

const char* const kWhatsAppDomain = "AppDomainGroup-group.net.whatsapp.WhatsApp.shared";
const char* const kWhatsAppPath = "ChatStorage.sqlite";
// findRecord is asked by domain and path while getFilePath is asked by this id, so the three
// WhatsApp constants must keep naming one and the same file; the same holds for the sms.db trio
// below.
const wchar_t* const kWhatsAppId = L"7c7fba66680ef796b916b067077cc246adacf01d";
const char* const kSmsDomain = "HomeDomain";
const char* const kSmsPath = "Library/SMS/sms.db";
const wchar_t* const kSmsId = L"3d0d7e5fb2ce288813306e4d4636395e047a3d28";
const char* const kWeChatDomain = "AppDomain-com.tencent.xin";
const wchar_t* const kTemplate = L"\\Config\\MergeDB\\3d0d7e5fb2ce288813306e4d4636395e047a3d28";
// Joins the two paths of a WeChat pair into one string, MM.sqlite first and the contact database
// second. getMergeFiles writes it, MergeFile splits at it and builds the destination pair in the
// same order.
const wchar_t* const kPairSeparator = L"^#^#";
// Ten characters long, a length getMergeFiles repeats as a literal 10 when it strips the prefix;
// change both together.
const char* const kAccountPrefix = "Documents/";
constexpr size_t kAccountLength = 32;
// Appended to the destination's own path, so the work file lies in the same folder and the final
// rename stays within one file system.
const char* const kTemplateWork = ".ravelbox-template";

// Both queries select every column, and QueryWeChatFiles reads columns 0 and 2 by position. The
// pattern has nothing after the file name, so names with a suffix, such as a "-wal" log, do not
// match.
const char* const kWeChatContactSql =
    "select * from Files where domain = 'AppDomain-com.tencent.xin' and relativePath like '%/WCDB_Contact.sqlite'";
const char* const kWeChatMMSql =
    "select * from Files where domain = 'AppDomain-com.tencent.xin' and relativePath like '%/MM.sqlite'";

using FilePairs = std::vector<std::pair<std::string, std::string>>;

// Either backup indexes the database's log as a file of its own: the merge reads and writes the
// database file alone, so a log restored next to the merged file would not belong to it; such a
// database is copied instead.
bool LogIndexed(DB_IOS* source, DB_IOS* destination, const char* domain, const std::string& path) {
    // For "Library/SMS/sms.db" the name looked up is "Library/SMS/sms.db-wal", in the same domain.
    const std::string log = path + "-wal";
    // One index holding the log is enough to rule out the merge.
    if (!destination->findRecord(domain, log) && !source->findRecord(domain, log)) return false;
    WriteLogW(kTagGetMergeFiles, kSource, __LINE__, kLogWarn,
              L"[DBModifyMgr] getMergeFiles [%ls] has its log indexed, copied instead of merged",
              AnsiToWide(path).c_str());
    return true;
}

// A database both backups hold, and neither with its log indexed beside it.
bool MergeableInBoth(DB_IOS* source, DB_IOS* destination, const char* domain, const std::string& path) {
    if (!destination->findRecord(domain, path) || !source->findRecord(domain, path)) return false;
    return !LogIndexed(source, destination, domain, path);
}

// Taken by value because the path is normalized in place; an empty path counts as absent.
bool FileThere(std::wstring path) {
    NormalizePathW(path);
    return !path.empty() && PathFileExistsW(path.c_str()) != FALSE;
}

// The cast to unsigned char is needed because tolower is undefined for negative values, which
// bytes above 127 become where char is signed.
std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// True when `needle` occurs in `text` at a position above 0.
bool InsideAfterStart(const std::string& text, const char* needle) {
    // Only the first occurrence is looked at: "/MM.sqlite" contains "MM.sqlite" at 1 and passes,
    // while "MM.sqlite" alone is found at 0 and does not.
    const size_t at = text.find(needle);
    return at != std::string::npos && at > 0;
}

// Runs one of the WeChat queries on the source index; rows give (xx\fileID, relativePath).
int QueryWeChatFiles(const char* sql, FilePairs& files, DBModifyMgr* manager) {
    sqlite3_stmt* stmt = nullptr;
    // Needs sourceDb to be open, which getMergeFiles arranges just around its two queries. On
    // failure the result is -1 and the list keeps what it had; finalizing a null statement does
    // nothing.
    if (!manager || !manager->sourceDb || sqlite3_prepare_v2(manager->sourceDb, sql, -1, &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return -1;
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        // SQLite owns these texts and may free them at the next step, so both are copied into
        // strings within this pass.
        const unsigned char* id = sqlite3_column_text(stmt, 0);
        const unsigned char* path = sqlite3_column_text(stmt, 2);
        if (!id || !path) continue;
        const std::string fileId = reinterpret_cast<const char*>(id);
        // The id becomes part of a path below, so anything not shaped like a file id is dropped
        // before it gets there.
        if (!IsBackupFileId(fileId)) {
            WriteLog(kLogWarn, kTagGetMergeFiles, kSource, __LINE__, "[DBModifyMgr] not a file id, skipped: [%s]",
                     fileId.c_str());
            continue;
        }
        // Files lie in subfolders named after the first two characters of their id: an id starting
        // "3d0d" gives "3d\3d0d...".
        std::string part = fileId.substr(0, 2) + "\\" + fileId;
        NormalizePath(part);
        files.emplace_back(part, reinterpret_cast<const char*>(path));
    }
    sqlite3_finalize(stmt);
    return 0;
}

// A merge object of the kind, given the progress function; null when the library has none.
std::unique_ptr<CMergeBase> MakeMerge(int kind, DBModifyMgr* manager) {
    std::unique_ptr<CMergeBase> merge(CMergeBase::MergeFactory(kind));
    // The manager travels as the untyped context that OnMergeProgress casts back, so it has to
    // outlive the merge object.
    if (merge) merge->setCallBack(OnMergeProgress, manager);
    return merge;
}

}  // namespace

int QueryWeChatContactFiles(FilePairs& files, DBModifyMgr* manager) {
    return QueryWeChatFiles(kWeChatContactSql, files, manager);
}

int QueryWeChatMMFiles(FilePairs& files, DBModifyMgr* manager) { return QueryWeChatFiles(kWeChatMMSql, files, manager); }

// Turns a merge's own percentage into the run's count. With total 400 and mergeStart 50, a merge
// at 50 percent reaches 50 + 100 * 50 / 100 = 100. Nothing is reported while ModifySpecialMSM runs
// its merge or before a total is set.
void OnMergeProgress(int percent, void* context) {
    DBModifyMgr* manager = static_cast<DBModifyMgr*>(context);
    if (!manager || manager->specialMergeRunning || manager->total <= 0) return;
    if (percent < 0) percent = 0;
    if (percent > 100) percent = 100;
    // A merge's share of step 1 is a quarter of the total, filled by its own percentage.
    const int reached = manager->mergeStart + (manager->total / 4) * percent / 100;
    // The count only rises, so a merge that reports a lower percentage later does not move
    // progress backwards.
    if (reached > manager->done) manager->done = reached;
    ReportProgress(kPhaseCopy, manager, manager->total, manager->done);
}

// Fills the map from normalized source path to the way that file is merged. The text is empty for
// WhatsApp and SMS, where MergeFile's two path arguments suffice; for a WeChat pair it carries
// both source paths. A kMergeWeChatMM entry is only a marker that makes MergeFile leave the file
// alone.
void DBModifyMgr::getMergeFiles(int restoreKinds, MergeFileMap& mergeFiles) {
    WriteLogW(kTagGetMergeFiles, kSource, __LINE__, kLogInfo, L"[DBModifyMgr] getMergeFiles bengin nRestoreKinds:[%d]",
              restoreKinds);
    if ((restoreKinds & kRestoreWhatsApp) && MergeableInBoth(source, destination, kWhatsAppDomain, kWhatsAppPath)) {
        std::wstring key = source->getFilePath(kWhatsAppId);
        NormalizePathW(key);
        mergeFiles[key] = MergeFileEntry{std::wstring(), kMergeWhatsApp};
        WriteLogW(kTagGetMergeFiles, kSource, __LINE__, kLogInfo, L"[DBModifyMgr] getMergeFiles  insert WhatsAppFILE");
    }
    if ((restoreKinds & kRestoreSms) && MergeableInBoth(source, destination, kSmsDomain, kSmsPath)) {
        std::wstring key = source->getFilePath(kSmsId);
        NormalizePathW(key);
        mergeFiles[key] = MergeFileEntry{std::wstring(), kMergeSms};
        WriteLogW(kTagGetMergeFiles, kSource, __LINE__, kLogInfo, L"[getMergeFiles] insert MessageFILE");
    }
    if (restoreKinds & kRestoreWeChat) {
        FilePairs mmFiles, contactFiles;
        std::wstring folder;
        GetParentFolderW(source->dbPath, folder);
        AddTrailingBackslashW(folder);
        // A manifest.mbdb index is not an SQLite database, so the candidates come from the
        // selected records instead of a query. Here the files lie directly beside the index, hence
        // the bare id without a two-character subfolder.
        if (InsideAfterStart(Lower(WideToAnsi(source->dbPath)), "manifest.mbdb")) {
            std::vector<DbIosRecord*>* selection = source->getSelectedRecords();
            for (size_t i = 0; selection && i < selection->size(); ++i) {
                const DbIosRecord* r = (*selection)[i];
                const std::string& path = r->relativePath;
                // The substring tests would also accept the "_0.backup" copies of both databases,
                // so these are excluded by name.
                if ((path.find("MM.sqlite") == std::string::npos && path.find("WCDB_Contact.sqlite") == std::string::npos) ||
                    path.find("WCDB_Contact.sqlite_0.backup") != std::string::npos ||
                    path.find("MM.sqlite_0.backup") != std::string::npos)
                    continue;
                if (!IsBackupFileId(r->fileID)) continue;
                if (InsideAfterStart(path, "MM.sqlite")) mmFiles.emplace_back(r->fileID, path);
                if (InsideAfterStart(path, "WCDB_Contact.sqlite")) contactFiles.emplace_back(r->fileID, path);
            }
        } else {
            // The source's index is read, never written.
            ReadDb index;
            if (OpenForRead(ResolveNoCase(NativePathW(source->dbPath)), index) == kReadOk) {
                // Borrowed from index, which closes the database at the end of this block; the
                // pointer is therefore cleared as soon as both queries are done. If the index
                // cannot be opened, both lists stay empty and no WeChat entry is made.
                sourceDb = index.get();
                QueryWeChatContactFiles(contactFiles, this);
                QueryWeChatMMFiles(mmFiles, this);
                sourceDb = nullptr;
            }
        }
        std::set<std::string> copiedMM;  // MM.sqlite files whose pair is copied for its logs
        for (const auto& contact : contactFiles) {
            std::wstring contactPath = folder + AnsiToWide(contact.first);
            NormalizePathW(contactPath);
            // The account is the 32-character folder name: characters 10 to 41 of a path that
            // starts with "Documents/", otherwise the first 32. It is what ties a contact database
            // to its MM.sqlite.
            const std::string account = contact.second.compare(0, 10, kAccountPrefix) == 0
                                            ? contact.second.substr(10, kAccountLength)
                                            : contact.second.substr(0, kAccountLength);
            std::wstring mmPath;
            std::string mmRelative;
            // The first MM.sqlite whose path contains the account is taken; with no match mmPath
            // stays empty, which is tested further down.
            for (const auto& mm : mmFiles) {
                if (mm.second.find(account) == std::string::npos) continue;
                mmPath = folder + AnsiToWide(mm.first);
                NormalizePathW(mmPath);
                mmRelative = mm.second;
                break;
            }
            // A contact database the destination does not hold has nothing to merge into, so it
            // gets no entry.
            if (!destination->findRecord(kWeChatDomain, contact.second)) continue;
            // The pair is merged together or copied together.
            if (LogIndexed(source, destination, kWeChatDomain, contact.second) ||
                (!mmRelative.empty() && LogIndexed(source, destination, kWeChatDomain, mmRelative))) {
                // Remembered so that the last loop does not mark this MM.sqlite as merged while
                // its contact database is copied.
                if (!mmRelative.empty()) copiedMM.insert(mmRelative);
                continue;
            }
            if (mmPath.empty()) {
                // Merged only together with its MM.sqlite: without one the destination's own stays.
                WriteLogW(kTagGetMergeFiles, kSource, __LINE__, kLogWarn,
                          L"[DBModifyMgr] getMergeFiles no MM.sqlite for [%ls], the destination's is kept",
                          AnsiToWide(contact.second).c_str());
                // The marker kind: MergeFile returns success for it without touching the
                // destination.
                mergeFiles[contactPath] = MergeFileEntry{contactPath, kMergeWeChatMM};
                continue;
            }
            mergeFiles[contactPath] = MergeFileEntry{mmPath + kPairSeparator + contactPath, kMergeWeChat};
        }
        // Each MM.sqlite gets an entry under its own path too. The real work happens when its
        // contact database comes up, and this entry keeps the file from being copied over the
        // merged result.
        for (const auto& mm : mmFiles) {
            std::wstring mmPath = folder + AnsiToWide(mm.first);
            NormalizePathW(mmPath);
            if (destination->findRecord(kWeChatDomain, mm.second) && !copiedMM.count(mm.second) &&
                !LogIndexed(source, destination, kWeChatDomain, mm.second))
                mergeFiles[mmPath] = MergeFileEntry{mmPath, kMergeWeChatMM};
        }
    }
    WriteLogW(kTagGetMergeFiles, kSource, __LINE__, kLogInfo, L"[DBModifyMgr] getMergeFiles end file size:[%d]",
              static_cast<int>(mergeFiles.size()));
}

// Returns true when the merge succeeded, when there was nothing to do for this entry, or when the
// full-restore copy replaced a failed merge.
bool DBModifyMgr::MergeFile(const std::wstring& destinationPath, const std::wstring& sourcePath,
                            const MergeFileEntry& entry, int restoreKinds) {
    if (entry.kind == kMergeWeChatMM) return true;  // merged with its contact database, or kept
    std::wstring mergeDestination = destinationPath;
    std::wstring mergeSource = sourcePath;
    // Lists the destination files the merge will replace; each must be in the journal before it
    // starts.
    std::vector<std::wstring> touched = {destinationPath};
    if (entry.kind == kMergeWeChat) {
        const size_t separator = entry.text.find(kPairSeparator);
        if (separator == std::wstring::npos) return false;
        // The last part of the source's MM.sqlite path is its file id, which the destination then
        // resolves to its own location.
        const std::wstring mmId = GetFileNameW(entry.text.substr(0, separator));
        std::wstring mmDestination = destination->getFilePath(mmId);
        NormalizePathW(mmDestination);
        if (mmDestination.empty() || !FileThere(mmDestination)) return false;
        mergeDestination = mmDestination + kPairSeparator + destinationPath;
        mergeSource = entry.text;
        touched.push_back(mmDestination);
    }
    // Starts as a failure, so a file the journal could not keep takes the same way out as a failed
    // merge.
    int result = -1;
    std::unique_ptr<CMergeBase> merge = MakeMerge(entry.kind, this);
    if (!merge) {
        WriteLogW(kTagMergeFile, kSource, __LINE__, kLogWarn, L"[DBModifyMgr] no merge for kind %d", entry.kind);
        return false;
    }
    // The merge replaces the destination files by rename; their old bytes stay for an undo.
    bool kept = true;
    // Once one Keep fails, the remaining files are not tried and the merge is not run.
    for (const std::wstring& path : touched) kept = kept && journal.Keep(path);
    if (kept) {
        // The base from which OnMergeProgress counts, so it must be set before the merge begins to
        // report.
        mergeStart = done;
        result = merge->MergeAllData(mergeDestination, mergeSource);
    }
    merge.reset();
    if (result == 0) return true;
    WriteLogW(kTagMergeFile, kSource, __LINE__, kLogWarn, L"[DBModifyMgr] merge of [%ls] failed (%d), the destination is kept",
              destinationPath.c_str(), result);
    // Only a full restore falls back to overwriting the destination with the source file;
    // otherwise the failure is returned.
    if (restoreKinds & kRestoreFullBit) return journal.Copy(sourcePath, destinationPath);
    return false;
}

// Works in two passes: it appends the ids of session databases both backups hold, then merges each
// id in the list, including those the caller passed in. An id stays in the list even if its merge
// is skipped or fails.
void DBModifyMgr::MergeWeChatSession(std::vector<std::string>& fileIds) {
    WriteLogW(kTagSession, kSource, __LINE__, kLogInfo, L"[DBModifyMgr] MergeWeChatSession begin ");
    std::vector<DbIosRecord*>* records = destination->getDomainRecords(kWeChatDomain);
    for (size_t i = 0; records && i < records->size(); ++i) {
        const DbIosRecord* r = (*records)[i];
        if (!r || !InsideAfterStart(r->relativePath, "/session/session.db")) continue;
        const DbIosRecord* t = source->findRecord(kWeChatDomain, r->relativePath);
        if (!t) continue;
        // The source's id is preferred, then the destination's, and only if both are empty is one
        // computed from domain and path. The single id then locates the file in both backups.
        if (!t->fileID.empty()) fileIds.push_back(t->fileID);
        else if (!r->fileID.empty()) fileIds.push_back(r->fileID);
        else fileIds.push_back(MakeFileID(r->domain, r->relativePath));
    }
    WriteLogW(kTagSession, kSource, __LINE__, kLogInfo, L"[DBModifyMgr] MergeWeChatSession counts: %d ",
              static_cast<int>(fileIds.size()));
    for (const std::string& id : fileIds) {
        if (!IsBackupFileId(id)) continue;
        std::wstring destinationPath = destination->getFilePath(AnsiToWide(id));
        std::wstring sourcePath = source->getFilePath(AnsiToWide(id));
        NormalizePathW(destinationPath);
        NormalizePathW(sourcePath);
        if (!FileThere(destinationPath) || !FileThere(sourcePath)) continue;
        std::unique_ptr<CMergeBase> merge = MakeMerge(kMergeWeChatSession, this);
        // The old bytes are kept before the merge may replace the file; if that fails, this
        // database is skipped and the loop goes on.
        if (!merge || !journal.Keep(destinationPath)) continue;
        if (merge->MergeAllData(destinationPath, sourcePath) == 0)
            WriteLogW(kTagSession, kSource, __LINE__, kLogInfo, L"[DBModifyMgr] MergeWeChatSession Merge success! des:[%ls] src:[%ls]",
                      destinationPath.c_str(), sourcePath.c_str());
    }
    WriteLogW(kTagSession, kSource, __LINE__, kLogInfo, L"[DBModifyMgr] MergeWeChatSession end ");
}

// Sets merged to true only on success and otherwise leaves it as it was, so the caller must
// initialize it.
void DBModifyMgr::ModifySpecialMSM(bool& merged) {
    WriteLogW(kTagSpecial, kSource, __LINE__, kLogInfo, L"[DBModifyMgr] ModifySpecialMSM DesVer:[%d] SrcVer:[%d]",
              destination->iosVersion, source->iosVersion);
    // The rebuild is for a source with a newer iOS than the destination: 17 into 16 goes on, 16
    // into 16 returns here.
    if (source->iosVersion <= destination->iosVersion) return;
    std::wstring templatePath = GetExeFolderW() + kTemplate;
    std::wstring destinationPath = destination->getFilePath(kSmsId);
    std::wstring sourcePath = source->getFilePath(kSmsId);
    NormalizePathW(templatePath);
    NormalizePathW(destinationPath);
    NormalizePathW(sourcePath);
    if (!FileThere(templatePath) || !FileThere(destinationPath) || !FileThere(sourcePath)) return;
    // The source is merged into a copy of the template; the destination's sms.db is replaced only
    // when that merge succeeded.
    const std::wstring work = destinationPath + AnsiToWide(kTemplateWork);
    const std::string nativeWork = NativePathW(work);
    // Removes a work file an interrupted run may have left; that there usually is none is no
    // error, so the result is ignored.
    unlink(nativeWork.c_str());
    if (!CopyFilePathW(templatePath, work, true)) return;
    std::unique_ptr<CMergeBase> merge = MakeMerge(kMergeSms, this);
    int result = -1;
    if (merge) {
        // Silences OnMergeProgress for this merge, which has no mergeStart of its own; cleared
        // again before any later merge needs to report.
        specialMergeRunning = true;
        result = merge->MergeAllData(work, sourcePath);
        merge.reset();
        specialMergeRunning = false;
    }
    // The order matters: the old sms.db goes into the journal first, and only then does the rename
    // put the finished work file in its place. After the rename no work file is left, so the
    // return skips the cleanup.
    if (result == 0 && journal.Keep(destinationPath) && rename(nativeWork.c_str(), NativePathW(destinationPath).c_str()) == 0) {
        WriteLogW(kTagSpecial, kSource, __LINE__, kLogInfo, L"[DBModifyMgr] ModifySpecialMSM  Merge success! ");
        merged = true;
        return;
    }
    // Reached when the merge, the journal or the rename failed; the destination's sms.db is still
    // the old one and only the work file goes.
    unlink(nativeWork.c_str());
}
