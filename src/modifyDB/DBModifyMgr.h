// The write-back driver: copies the selected files of a source backup into the device's own backup
// and brings the destination's index up to date through the two index writers (DB_IOS) that
// CRavelbox::ModifyFiles makes. Every selected file is classified and every refusal checked before
// the first copy; a copy is written beside its target (a new file unnamed, then linked in whole; a
// replaced one under a temporary name renamed over it), and a run that fails afterwards (a failed
// save, an exception) puts back what it had copied.
#pragma once

#include <sqlite3.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "modifyDB/DbIos.h"

class CCallBack;

// Results of a write-back besides 0.
constexpr int kWriteBackNothingSelected = 1010;
constexpr int kWriteBackIndexFailed = 2001;
constexpr int kWriteBackNoTemplate = 2004;
constexpr int kWriteBackNoWriter = 2005;
constexpr int kWriteBackFilterFailed = 2008;
constexpr int kWriteBackHashCacheFailed = 2010;
// The progress code and its phases.
constexpr int kCodeWriteBackProgress = 74;
constexpr int kPhaseStart = -1;
constexpr int kPhaseCopy = 0;
constexpr int kPhaseInsert = 1;
constexpr int kPhaseUpdate = 2;
constexpr int kPhaseSaved = 3;
// Restore-kind bits only the driver reads.
constexpr int kRestoreFullBit = 1;
constexpr int kRestoreMerge = 0x80;

// A source file to be merged rather than copied: the value text and the merge kind.
struct MergeFileEntry {
    std::wstring text;
    int kind = 0;
};
using MergeFileMap = std::map<std::wstring, MergeFileEntry>;
using DomainRecordMap = std::map<std::string, std::vector<DbIosRecord*>>;

// Files one run put into the destination, so that a run that fails can take them back: a replaced
// file's old bytes are kept aside under a second name until the run is saved.
class CopyJournal {
public:
    CopyJournal() = default;
    ~CopyJournal() { Undo(); }
    CopyJournal(const CopyJournal&) = delete;
    CopyJournal& operator=(const CopyJournal&) = delete;

    // Copies source over target through a temporary file beside it; false leaves the target as it was.
    bool Copy(const std::wstring& source, const std::wstring& target);
    // Replaces the target by an empty file the same way (a database's log emptied: SQLite then finds
    // no log to replay).
    bool Empty(const std::wstring& target);
    // Keeps an existing target's bytes aside before something else (a merge) replaces it by rename, so
    // that Undo puts them back; false when they could not be kept.
    bool Keep(const std::wstring& target);
    // The run was saved: the kept old files go.
    void Commit();
    // Every target back as it was (old files returned, new ones removed, folders made removed).
    void Undo();

private:
    // Copy's work; an empty `from` writes an empty file.
    bool Put(const std::string& from, const std::wstring& target);

    struct Entry {
        std::string target;
        std::string kept;  // empty: the target was new
        bool repeat = false;  // a target already copied in this run: the first entry restores it
    };
    std::vector<Entry> entries;
    std::vector<std::string> madeFolders;
    std::set<std::string> targets;       // every target of this run
    std::set<std::string> knownFolders;  // target folders that exist now
};

class DBModifyMgr {
public:
    DBModifyMgr() = default;
    DBModifyMgr(const DBModifyMgr&) = delete;
    DBModifyMgr& operator=(const DBModifyMgr&) = delete;

    // 0, 1010 (nothing selected), 2004 (no template for a new file's domain; nothing was copied) or
    // 2001 (the destination's index could not be saved, or a log left from an old database could
    // not be emptied; what was copied is taken back).
    int modifyDB(int restoreKinds);

    // Preparatory merges of chat databases (merge mode: the map of files to merge and the WeChat
    // session databases; otherwise the rebuild of the destination's sms.db from the template).
    void getMergeFiles(int restoreKinds, MergeFileMap& mergeFiles);
    void MergeWeChatSession(std::vector<std::string>& fileIds);
    void ModifySpecialMSM(bool& merged);
    // Merges one file of the merge map into destinationPath; false when the destination file is as it
    // was (the merge failed and no full restore allowed the copy).
    bool MergeFile(const std::wstring& destinationPath, const std::wstring& sourcePath, const MergeFileEntry& entry,
                   int restoreKinds);

    int done = 0;
    int total = 0;
    bool specialMergeRunning = false;
    DB_IOS* source = nullptr;
    DB_IOS* destination = nullptr;
    CCallBack* progress = nullptr;
    sqlite3* sourceDb = nullptr;

    CopyJournal journal;  // what this run copied into the destination
    int mergeStart = 0;   // `done` when the running merge began; its progress counts from there
};

// Merge kinds of the map besides the merge library's own.
constexpr int kMergeWeChatMM = 99;  // an MM.sqlite, merged with its account's contact database

// The progress function given to every merge object; the context is the DBModifyMgr.
void OnMergeProgress(int percent, void* context);
// The source index's WeChat contact and MM databases as (file part, relative path) pairs; 0, or -1
// when the query cannot be prepared.
int QueryWeChatContactFiles(std::vector<std::pair<std::string, std::string>>& files, DBModifyMgr* manager);
int QueryWeChatMMFiles(std::vector<std::pair<std::string, std::string>>& files, DBModifyMgr* manager);

// A new writer for a backup of this kind and iOS major version, already given its mode; null when
// no writer serves it (iOS 1 to 8, negative versions).
DB_IOS* CreateDbIos(int backupKind, int mode, bool isFullBackupSource, int iosVersion);
// Destroys both writers of the manager that are set and clears them.
void ReleaseDbIos(DBModifyMgr* manager);

// Copies one source file over the destination path (or merges it, for a file of the merge map in
// merge mode); false when the destination file is not the source's now.
bool CopyOrMergeFile(const std::wstring& destinationPath, const std::wstring& fileId, DBModifyMgr* manager,
                     const std::wstring& sourcePath, bool destinationExisted, int restoreKinds,
                     const MergeFileMap& mergeFiles);
void InsertNewRecords(DomainRecordMap& newRecords, DBModifyMgr* manager);
void UpdateReplacedRecords(DBModifyMgr* manager, DomainRecordMap& replacedRecords);
// Appends every parent folder of a "/"-separated path, the shortest first.
void SplitParentPaths(std::vector<std::string>& paths, const std::string& relativePath);
// Sends code 74 with the phase's percentage; nothing without a callback.
void ReportProgress(int phase, DBModifyMgr* manager, int denominator, int counter);
// The percentage ReportProgress sends.
int ProgressPercent(int phase, int denominator, int counter);
int CountDomainRecords(const DomainRecordMap& records);
// Adds the record under its domain; nothing for a record without one.
void AddRecordByDomain(DomainRecordMap& records, DbIosRecord* record);
