// Finding and opening the databases a manager reads: a database found in a backup comes with the log the
// backup indexes for it as a file of its own (newer iOS versions back up "PATH-wal" beside "PATH"), every
// open goes through the read opener with that log, and Deepsift gets a private copy with the log folded
// in. What a load met (a database there but unreadable, or of a layout the reader does not know) is
// counted, so the load can answer for it.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>

#include "Common/SqliteChange.h"
#include "Common/SqliteRead.h"
#include "device/FrameLog.h"

class IDevice;

// A database found in a backup: its path, and the log the backup indexes for it as a file of its own
// (relative path + "-wal"; empty when none), which a read must take in for the rows only it holds.
struct FoundDatabase {
    std::wstring path;
    std::string indexedLog;
    bool empty() const { return path.empty(); }
};

// The log the device's index lists for domain + relative path, when it lies inside root (the index
// describes the device's first root only); empty otherwise.
std::string IndexedLogInRoot(IDevice* device, const std::string& domain, const std::string& relativePath,
                             const std::wstring& root);
// The same for a database known by its file id: the indexed log whose own path, without "-wal", has that
// id.
std::string IndexedLogOfFileId(IDevice* device, const std::string& fileId, const std::wstring& root);

// The found database through the read opener, confined to root, its indexed log read with it (unless it
// links out of root): nothing is created or left beside it. The opener's code.
int OpenFound(const FoundDatabase& found, const std::wstring& root, ReadDb& db);

// The file Deepsift should parse for the found database: the file itself when no indexed log is to be
// folded in (or a log lies beside it already), else a private copy of both in copy. Empty when the file
// resolves outside root (it is not handed on).
std::wstring RecoveryFile(const FoundDatabase& found, const std::wstring& root, PrivateDbCopy& copy);

// ---- What a load met ---------------------------------------------------------------------------------

enum class ReadResult { Read, Absent, Unreadable };

// The databases of one load that were there but could not be read, with the first reason.
class LoadTally {
public:
    void Reset() {
        unreadable_ = 0;
        reason_.clear();
    }
    void NoteUnreadable(const std::string& reason) {
        if (unreadable_++ == 0) reason_ = reason;
    }
    int unreadable() const { return unreadable_; }
    const std::string& reason() const { return reason_; }

private:
    int unreadable_ = 0;
    std::string reason_;
};

// One database a reader reads, named as the user knows it ("Calendar.sqlitedb"). Opened through the read
// opener; its statements prepared through it, so that a table or column the file lacks (a layout this
// reader does not know) is told from damage: the first is logged once per name and that statement
// yields nothing, the second counts the database as unreadable. When the database is there but not one
// statement of it could be prepared, it counts as unreadable too, with the missing name as the reason.
class FrameReading {
public:
    FrameReading(LoadTally& tally, const LogPlace& place, std::string name);
    ~FrameReading();
    FrameReading(const FrameReading&) = delete;
    FrameReading& operator=(const FrameReading&) = delete;

    // Absent: nothing there (nothing noted); Unreadable: there but refused (noted, logged); Read.
    ReadResult Open(const FoundDatabase& found, const std::wstring& root);
    sqlite3* db() const { return db_.get(); }

    // sqlite3_prepare_v2 with the failure sorted and logged; SQLITE_OK or its code.
    int Prepare(const char* sql, sqlite3_stmt** stmt);
    // A whole query as text cells (sqlite3_get_table); null when it could not run (sorted as Prepare).
    std::unique_ptr<TableRows> Query(const char* sql);
    // The end of a statement's steps: anything but SQLITE_DONE means the file is damaged.
    void NoteStepEnd(int rc);
    // A failure of the connection with this code: sorted into a missing name or damage.
    void NoteFailure(int rc);

    // Why the database could not be read ("Calendar.sqlitedb has no table calendaritem"), once noted.
    static std::string MissingName(const std::string& name, const char* sqliteMessage);

private:
    LoadTally& tally_;
    LogPlace place_;
    std::string name_;
    ReadDb db_;
    bool opened_ = false;
    bool damaged_ = false;
    int prepared_ = 0;
    std::string firstMissing_;
    std::string missingLogged_;  // names already logged, "\n"-joined
};
