// The one way every SQLite file of a backup is opened for reading, so that reading writes nothing into
// the backup: immutable read-only when no log lies beside the file, else a private temporary copy of the
// database and its log, removed when the holder closes. Built as its own small library, shared with
// Deepsift; it depends on SQLite and POSIX only.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <string>

// Results of OpenForRead.
constexpr int kReadOk = 0;
constexpr int kReadMissing = -1;      // no such file (or it is not a regular file)
constexpr int kReadOutside = -2;      // the file resolves outside the folder it must stay in
constexpr int kReadNotDatabase = -3;  // empty, not a SQLite file, or SQLite refused it
constexpr int kReadCopyFailed = -4;   // the private copy of a database with a log could not be made

struct ReadOptions {
    // When set, the file's real path (links followed) must lie inside this folder.
    std::string confineRoot;
    // A log the backup indexes as a file of its own; taken when no "-wal" lies beside the database.
    std::string indexedLog;
};

// A folder of our own under TMPDIR (or /tmp) holding "db" and "db-wal", removed with the holder.
class PrivateDbCopy {
public:
    PrivateDbCopy() = default;
    ~PrivateDbCopy() { Remove(); }
    PrivateDbCopy(const PrivateDbCopy&) = delete;
    PrivateDbCopy& operator=(const PrivateDbCopy&) = delete;

    // From bytes in memory, or from files; a null or empty log writes none. False leaves nothing behind.
    bool Make(const void* db, size_t dbLength, const void* wal, size_t walLength);
    // logSuffix: what the log is named beside the copy ("-wal", or "-journal" for a rollback journal).
    bool MakeFromFiles(const std::string& dbPath, const std::string& walPath, const char* logSuffix = "-wal");
    const std::string& path() const { return path_; }  // the copy of the database; empty when none
    void Remove();

private:
    bool MakeFolder();
    std::string folder_;
    std::string path_;
};

// An open read connection; closes it, then removes its private copy.
class ReadDb {
public:
    ReadDb() = default;
    ~ReadDb() { Close(); }
    ReadDb(const ReadDb&) = delete;
    ReadDb& operator=(const ReadDb&) = delete;

    sqlite3* get() const { return db_; }
    explicit operator bool() const { return db_ != nullptr; }
    const std::string& error() const { return error_; }  // one line on the last failure
    bool copied() const { return !copy_.path().empty(); }  // read through a private copy
    void Close();

private:
    friend int OpenForRead(const std::string& nativePath, ReadDb& db, const ReadOptions& options);
    sqlite3* db_ = nullptr;
    PrivateDbCopy copy_;
    std::string error_;
};

// Opens the file at a native ("/"-separated) path for reading; kReadOk or one of the codes above, with
// db.error() saying why. A file with a non-empty "-wal" beside it (or an indexed log) is read through a
// private copy, so the rows that live only in the log are read and nothing is written beside the file.
int OpenForRead(const std::string& nativePath, ReadDb& db, const ReadOptions& options = ReadOptions());

// Whether the file's real path (links followed) lies inside the folder's real path.
bool ResolvesInside(const std::string& nativePath, const std::string& folder);

// A "file:" URI for a native path, every byte but unreserved ones and "/" percent-encoded.
std::string SqliteFileUri(const std::string& nativePath);
