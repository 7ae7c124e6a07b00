// Finding and opening a manager's databases with their indexed logs, and what a load met (see
// FrameDatabase.h).
#include "device/FrameDatabase.h"

#include <sys/stat.h>

#include <cstring>

#include "Common/GeneralFunction.h"
#include "Common/Log.h"
#include "Win32Compat.h"
#include "device/ManagerHost.h"
#include "device/MbdbParser.h"

namespace {

const char* const kLogSuffix = "-wal";

std::string NativeRoot(const std::wstring& root) {
    std::wstring normal = root;
    NormalizePathW(normal);
    return NativePathW(normal);
}

bool LiesUnder(const std::string& path, const std::string& folder) {
    return !path.empty() && !folder.empty() && path.compare(0, folder.size() + 1, folder + "/") == 0;
}

}  // namespace

std::string IndexedLogInRoot(IDevice* device, const std::string& domain, const std::string& relativePath,
                             const std::wstring& root) {
    const std::string log = FindIndexedLog(device, domain, relativePath);
    return LiesUnder(log, NativeRoot(root)) ? log : std::string();
}

std::string IndexedLogOfFileId(IDevice* device, const std::string& fileId, const std::wstring& root) {
    if (!IsBackupFileId(fileId)) return std::string();
    const std::vector<MbdbRecord*>* records = IndexRecords(device, IndexList::All);
    if (!records) return std::string();
    try {
        // Only records of logs are hashed: a file id is the digest of its domain and path, in both
        // index generations.
        const size_t suffix = std::strlen(kLogSuffix);
        for (const MbdbRecord* record : *records) {
            if (!record || record->size <= 0) continue;
            const std::string& path = record->relativePath;
            if (path.size() <= suffix || path.compare(path.size() - suffix, suffix, kLogSuffix) != 0) continue;
            const std::string base = path.substr(0, path.size() - suffix);
            if (GetBackupFileHash(record->domain, base) == fileId)
                return IndexedLogInRoot(device, record->domain, base, root);
        }
    } catch (...) {
    }
    return std::string();
}

int OpenFound(const FoundDatabase& found, const std::wstring& root, ReadDb& db) {
    ReadOptions options;
    options.confineRoot = NativeRoot(root);
    // A log is bytes of the backup like the database: one that links out of the root is not read.
    if (!found.indexedLog.empty() && ResolvesInside(found.indexedLog, options.confineRoot))
        options.indexedLog = found.indexedLog;
    std::wstring path = found.path;
    NormalizePathW(path);
    return OpenForRead(NativePathW(path), db, options);
}

std::wstring RecoveryFile(const FoundDatabase& found, const std::wstring& root, PrivateDbCopy& copy) {
    std::wstring normal = found.path;
    NormalizePathW(normal);
    if (normal.empty()) return std::wstring();
    const std::string native = NativePathW(normal);
    const std::string folder = NativeRoot(root);
    // Deepsift reads the file itself: one that links out of its backup is not handed to it.
    if (!ResolvesInside(native, folder)) return std::wstring();
    struct stat st;
    const bool logBeside = stat((native + kLogSuffix).c_str(), &st) == 0;
    if (found.indexedLog.empty() || logBeside || !ResolvesInside(found.indexedLog, folder)) return found.path;
    // Deepsift reads a log beside the database: it gets a copy of both, so that rows the log deleted are
    // recovered and rows it holds are known to be live.
    if (!copy.MakeFromFiles(native, found.indexedLog)) return found.path;
    return Utf8ToWide(copy.path());
}

// ---- FrameReading -----------------------------------------------------------------------------------

FrameReading::FrameReading(LoadTally& tally, const LogPlace& place, std::string name)
    : tally_(tally), place_(place), name_(std::move(name)) {}

FrameReading::~FrameReading() {
    // A database that is there but of which nothing could be read answers as an unreadable one.
    if (opened_ && !damaged_ && prepared_ == 0 && !firstMissing_.empty()) tally_.NoteUnreadable(firstMissing_);
}

ReadResult FrameReading::Open(const FoundDatabase& found, const std::wstring& root) {
    if (found.empty()) return ReadResult::Absent;
    const int rc = OpenFound(found, root, db_);
    if (rc == kReadOk) {
        opened_ = true;
        return ReadResult::Read;
    }
    if (rc == kReadMissing) return ReadResult::Absent;
    damaged_ = true;
    const std::string reason = name_ + " cannot be read: " + db_.error();
    FrameError(place_, __LINE__, "[Ravelbox] : %s", reason.c_str());
    tally_.NoteUnreadable(reason);
    return ReadResult::Unreadable;
}

std::string FrameReading::MissingName(const std::string& name, const char* message) {
    if (!message) return std::string();
    for (const char* kind : {"table", "column"}) {
        const std::string lead = std::string("no such ") + kind + ": ";
        if (std::strncmp(message, lead.c_str(), lead.size()) == 0)
            return name + " has no " + kind + " " + (message + lead.size());
    }
    return std::string();
}

void FrameReading::NoteFailure(int rc) {
    if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW || !db_.get()) return;
    const char* message = sqlite3_errmsg(db_.get());
    const std::string missing = MissingName(name_, message);
    if (!missing.empty()) {
        // A layout this reader does not know: said once per name, the other statements still run.
        if (firstMissing_.empty()) firstMissing_ = missing;
        if (missingLogged_.find(missing + "\n") == std::string::npos) {
            missingLogged_ += missing + "\n";
            FrameError(place_, __LINE__, "[Ravelbox] : %s", missing.c_str());
        }
        return;
    }
    if (damaged_) return;
    damaged_ = true;
    const std::string reason = name_ + " cannot be read: " + (message ? message : sqlite3_errstr(rc));
    FrameError(place_, __LINE__, "[Ravelbox] : %s", reason.c_str());
    tally_.NoteUnreadable(reason);
}

int FrameReading::Prepare(const char* sql, sqlite3_stmt** stmt) {
    *stmt = nullptr;
    if (!db_.get()) return SQLITE_MISUSE;
    const int rc = sqlite3_prepare_v2(db_.get(), sql, -1, stmt, nullptr);
    if (rc == SQLITE_OK) {
        ++prepared_;
        return rc;
    }
    NoteFailure(rc);
    return rc;
}

std::unique_ptr<TableRows> FrameReading::Query(const char* sql) {
    if (!db_.get()) return nullptr;
    std::unique_ptr<TableRows> rows(new TableRows(db_.get(), sql));
    if (rows->ok()) {
        ++prepared_;
        return rows;
    }
    NoteFailure(sqlite3_errcode(db_.get()));
    return nullptr;
}

void FrameReading::NoteStepEnd(int rc) {
    if (rc != SQLITE_DONE) NoteFailure(rc);
}
