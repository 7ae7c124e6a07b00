// The read opener of every SQLite file the library and Deepsift read (see SqliteRead.h).
#include "Common/SqliteRead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kHeaderLength = 100;
constexpr char kMagic[] = "SQLite format 3";  // 16 bytes with its NUL

bool WriteAllFd(int fd, const unsigned char* data, size_t length) {
    while (length > 0) {
        ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool WriteFile(const std::string& path, const void* data, size_t length) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = WriteAllFd(fd, static_cast<const unsigned char*>(data), length);
    return ::close(fd) == 0 && ok;
}

bool CopyFile(const std::string& from, const std::string& to) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    std::vector<unsigned char> buffer(1 << 20);
    for (;;) {
        ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        if (!WriteAllFd(out, buffer.data(), static_cast<size_t>(n))) {
            ok = false;
            break;
        }
    }
    ::close(in);
    return ::close(out) == 0 && ok;
}

// Size of a regular file (links followed); -1 when there is none.
long long RegularSize(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<long long>(st.st_size);
}

std::string RealPath(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return std::string();
    std::string out = resolved;
    std::free(resolved);
    return out;
}

bool Inside(const std::string& file, const std::string& folder) {
    if (folder == "/") return !file.empty();
    return file.size() > folder.size() && file.compare(0, folder.size(), folder) == 0 && file[folder.size()] == '/';
}

bool HasSqliteHeader(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    unsigned char header[kHeaderLength];
    size_t have = 0;
    while (have < sizeof header) {
        ssize_t n = ::read(fd, header + have, sizeof header - have);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        have += static_cast<size_t>(n);
    }
    ::close(fd);
    return have == sizeof header && std::memcmp(header, kMagic, sizeof kMagic) == 0;
}

// A backup's file is untrusted: no trigger, view or virtual table of it may run code of ours.
void Harden(sqlite3* db) {
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
}

}  // namespace

// ---- PrivateDbCopy --------------------------------------------------------------------------------

bool PrivateDbCopy::MakeFolder() {
    Remove();
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/ravelbox-db.XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!::mkdtemp(name.data())) return false;
    folder_ = name.data();
    return true;
}

bool PrivateDbCopy::Make(const void* db, size_t dbLength, const void* wal, size_t walLength) {
    if (!MakeFolder()) return false;
    const std::string dbPath = folder_ + "/db";
    bool ok = WriteFile(dbPath, db, dbLength);
    if (ok && wal && walLength > 0) ok = WriteFile(dbPath + "-wal", wal, walLength);
    if (!ok) {
        Remove();
        return false;
    }
    path_ = dbPath;
    return true;
}

bool PrivateDbCopy::MakeFromFiles(const std::string& dbPath, const std::string& walPath, const char* logSuffix) {
    if (!MakeFolder()) return false;
    const std::string copy = folder_ + "/db";
    bool ok = CopyFile(dbPath, copy);
    if (ok && !walPath.empty()) ok = CopyFile(walPath, copy + logSuffix);
    if (!ok) {
        Remove();
        return false;
    }
    path_ = copy;
    return true;
}

void PrivateDbCopy::Remove() {
    if (folder_.empty()) return;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) ::unlink((folder_ + "/db" + suffix).c_str());
    ::rmdir(folder_.c_str());
    folder_.clear();
    path_.clear();
}

// ---- ReadDb ---------------------------------------------------------------------------------------

void ReadDb::Close() {
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
    copy_.Remove();
}

bool ResolvesInside(const std::string& nativePath, const std::string& folder) {
    const std::string real = RealPath(nativePath);
    const std::string root = RealPath(folder);
    return !real.empty() && !root.empty() && Inside(real, root);
}

std::string SqliteFileUri(const std::string& nativePath) {
    static const char* hex = "0123456789ABCDEF";
    std::string uri = "file:";
    for (unsigned char c : nativePath) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
            c == '_' || c == '.' || c == '~') {
            uri.push_back(static_cast<char>(c));
        } else {
            uri.push_back('%');
            uri.push_back(hex[c >> 4]);
            uri.push_back(hex[c & 15]);
        }
    }
    return uri;
}

int OpenForRead(const std::string& nativePath, ReadDb& db, const ReadOptions& options) {
    db.Close();
    db.error_.clear();
    const long long size = RegularSize(nativePath);
    if (size < 0) {
        db.error_ = "no such file: " + nativePath;
        return kReadMissing;
    }
    if (!options.confineRoot.empty()) {
        if (!ResolvesInside(nativePath, options.confineRoot)) {
            db.error_ = "refused, it lies outside its backup folder: " + nativePath;
            return kReadOutside;
        }
    }
    if (size == 0 || !HasSqliteHeader(nativePath)) {
        db.error_ = size == 0 ? "empty file, not a database: " + nativePath : "not a SQLite database: " + nativePath;
        return kReadNotDatabase;
    }
    std::string log = nativePath + "-wal";
    if (RegularSize(log) <= 0) log = options.indexedLog;
    if (!log.empty() && RegularSize(log) <= 0) log.clear();
    // A rollback journal beside a file without a log is what a writer killed in its transaction leaves:
    // the file may hold half of it. SQLite rolls it back on opening, in a copy of our own.
    const char* logSuffix = "-wal";
    if (log.empty() && RegularSize(nativePath + "-journal") > 0) {
        log = nativePath + "-journal";
        logSuffix = "-journal";
    }

    std::string uri;
    int flags = SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    if (log.empty()) {
        uri = SqliteFileUri(nativePath) + "?mode=ro&immutable=1";
        flags |= SQLITE_OPEN_READONLY;
    } else {
        // Reading a log needs its shared-memory file (a journal, its rollback): both live beside a copy
        // of our own.
        if (!db.copy_.MakeFromFiles(nativePath, log, logSuffix)) {
            db.error_ = "cannot make a private copy of " + nativePath + ": " + std::strerror(errno);
            return kReadCopyFailed;
        }
        uri = SqliteFileUri(db.copy_.path());
        flags |= SQLITE_OPEN_READWRITE;
    }
    int rc = sqlite3_open_v2(uri.c_str(), &db.db_, flags, nullptr);
    if (rc == SQLITE_OK) {
        Harden(db.db_);
        if (!log.empty()) sqlite3_exec(db.db_, "PRAGMA query_only=1;", nullptr, nullptr, nullptr);
        // The schema is read now, so a file SQLite cannot read fails here rather than as an empty table.
        rc = sqlite3_exec(db.db_, "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr);
    }
    if (rc != SQLITE_OK) {
        db.error_ = std::string("cannot read ") + nativePath + ": " +
                    (db.db_ ? sqlite3_errmsg(db.db_) : sqlite3_errstr(rc));
        db.Close();
        return kReadNotDatabase;
    }
    return kReadOk;
}
