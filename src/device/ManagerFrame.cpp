// The frame the category managers share (see ManagerFrame.h).
#include "device/ManagerFrame.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "Common/GeneralFunction.h"
#include "Common/Log.h"
#include "Common/SqliteChange.h"
#include "Common/TaskWorker.h"
#include "Win32Compat.h"
#include "device/EndingSearch.h"
#include "device/ManagerHost.h"
#include "device/MbdbParser.h"
#include "ravelbox/CCallBack.h"
#include "ravelbox/ConfigureTool.h"

namespace {

// Carries a category manager through loading, finding its databases and erasing from them. A load
// runs once over the backup roots, and the position of the current root marks the records read
// from it. An erase changes the database in one transaction, and the files it wants removed wait
// in pendingRemovals. They reach the registry only when the request ends well through RunWipeWork
// or FinishErase; a failure at any stage drops them, and the host is told the outcome last.
const char* const kDeleteFailed = "[Ravelbox] : delete rolled back, nothing changed: %s";

// Size of a regular file at a library path, or -1 when there is none.
int64_t RegularFileSize(const std::wstring& path) {
    const std::string native = NativePathW(path);
    struct stat st;
    // An empty file gives 0 and a missing one -1, which FindDatabase tells apart. A directory of
    // that name counts as missing.
    if (native.empty() || stat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<int64_t>(st.st_size);
}

std::wstring Joined(const std::wstring& root, const std::string& part) { return root + AnsiToWide("/" + part); }

}  // namespace

// ---- Construction -------------------------------------------------------------------------------------

CManagerFrame::CManagerFrame(IDevice* device, ConfigureTool* registry, CTaskWorker* worker, const std::string& version,
                             FrameOrigin origin)
    : device(device), version_(version) {
    // TakeOrigin reads device and version_, which the initializer list has already set.
    if (origin == FrameOrigin::AtConstruction) TakeOrigin();
    if (registry) this->registry = registry;
    if (worker) this->worker = worker;
}

void CManagerFrame::TakeOrigin() { ReadManagerOrigin(device, version_, backupRoots, &iosMajor); }

CManagerFrame::~CManagerFrame() {
    StopOwnWorker();
    device = nullptr;
}

void CManagerFrame::StopOwnWorker() {
    if (!ownsWorker_) return;
    // Cleared first, so the destructor's call does nothing when the worker was already stopped
    // earlier, and it is not freed twice.
    ownsWorker_ = false;
    CTaskWorker::Stop(worker);
    worker = nullptr;
}

// ---- Loading ------------------------------------------------------------------------------------------

int CManagerFrame::RunLoad(const LoadTexts& texts,
                           const std::function<void(const std::wstring& root, bool flat)>& readRoot,
                           const LoadAnswers& answers) {
    if (answers.stopTestFirst && stop) return answers.stopped;
    FrameLog(texts.place, __LINE__, texts.entry);
    // Setting and testing in one atomic step lets only one of two concurrent calls load. The flag
    // stays set even if the load is cut short, whereas a stop caught by the test above leaves it
    // clear and a later call can still load.
    if (loaded.exchange(true)) return answers.alreadyLoaded;
    loadTally.Reset();
    // Fixed before the loop, so a root appended while reading is not visited in this load.
    const size_t count = backupRoots.size();
    try {
        for (size_t i = 0; i < count && !(answers.stopBetweenRoots && stop); ++i) {
            const std::wstring root = backupRoots[i];
            // Set before the reader runs, because KeepRoot stamps each record with this number and
            // deletes later accept only records stamped 0.
            currentRoot = i;
            readRoot(root, FlatReaders());
        }
    } catch (...) {
        // A reader's fault ends the load with what was read so far.
    }
    FrameLog(texts.place, __LINE__, texts.exit);
    return LoadAnswer(answers.ran, answers.unreadable);
}

// ---- Finding a database -------------------------------------------------------------------------------

bool CManagerFrame::FindDatabase(const std::wstring& root, const std::string& fileId, bool mddata,
                                 FoundDatabase& found, const LogPlace& place, const char* notFile) const {
    found = FoundDatabase();
    // Refusing a malformed id here also keeps the two-character prefix below meaningful: an id
    // starting "ab" is looked for as root/ab... and as root/ab/ab....
    if (!IsBackupFileId(fileId)) return false;
    const std::wstring flat = Joined(root, fileId);
    const std::wstring nested = Joined(root, fileId.substr(0, 2) + "/" + fileId);
    // The layout the version implies first, then the other one: an old flat backup read by the iOS 10
    // readers still finds its files. Write-back mode works on flat copies.
    const bool nestedFirst = !FlatReaders() && device && !registry;
    const std::wstring first = nestedFirst ? nested : flat, second = nestedFirst ? flat : nested;
    int64_t size = RegularFileSize(first);
    std::wstring path = first;
    if (size < 0) {
        // Logged whenever the first layout misses, even if the second one then has the file.
        FrameLog(place, __LINE__, notFile);
        size = RegularFileSize(second);
        path = second;
    }
    if (size < 0) return false;
    // Without mddata an empty file is accepted as found. With it, the request fails unless the
    // companion file exists.
    if (mddata && size < 1) {
        const std::wstring data = path + L".mddata";
        if (RegularFileSize(data) < 0) return false;
        path = data;
    }
    found.path = path;
    found.indexedLog = IndexedLogOfFileId(device, fileId, root);
    return true;
}

bool CManagerFrame::FindDatabaseByPath(const std::wstring& root, const std::string& domain,
                                       const std::string& relativePath, bool mddata, FoundDatabase& found,
                                       const LogPlace& place, const char* notFile) const {
    if (!FindDatabase(root, GetBackupFileHash(domain, relativePath), mddata, found, place, notFile)) return false;
    // Replaces the log FindDatabase looked up by file id with the one indexed for this exact path.
    found.indexedLog = IndexedLogInRoot(device, domain, relativePath, root);
    return true;
}

bool CManagerFrame::FindDatabaseEnding(const std::string& ending, FoundDatabase& found) const {
    return !FindDatabaseByEnding(device, registry, ending, found).empty();
}

// ---- Erasing ------------------------------------------------------------------------------------------

CTaskWorker* CManagerFrame::EnsureWorker() {
    if (!worker) {
        worker = new (std::nothrow) CTaskWorker();
        // If memory runs out, worker stays null, nothing is owned, and the next request tries
        // again.
        ownsWorker_ = worker != nullptr;
    }
    return worker;
}

std::wstring CManagerFrame::FlatDatabasePath(const std::string& fileId) const {
    if (backupRoots.empty()) return std::wstring();
    return Joined(backupRoots.front(), fileId);
}

int CManagerFrame::VacuumDatabase(const std::string& fileId, const LogPlace& place, const char* afterClose) {
    if (backupRoots.empty()) return -1;
    return VacuumDatabaseAt(FlatDatabasePath(fileId), place, afterClose);
}

int CManagerFrame::VacuumDatabaseAt(const std::wstring& path, const LogPlace& place, const char* afterClose) {
    if (backupRoots.empty() || path.empty()) return -1;
    std::wstring root = backupRoots.front(), file = path;
    // Both paths are normalized alike before VacuumAt checks that the file lies inside the root.
    NormalizePathW(root);
    NormalizePathW(file);
    const int result = VacuumAt(NativePathW(file), NativePathW(root), place);
    FrameLog(place, __LINE__, afterClose);
    return result;
}

int CManagerFrame::RunWipeWork(CCallBack* callback, const WipeWork& work) {
    FrameLog(work.place, __LINE__, work.begin);
    int result = -1;
    try {
        // Work without a vacuum function counts as failed, so nothing is registered for it.
        result = work.vacuum && work.vacuum() == 0 ? 0 : -1;
        if (result == 0 && registry && work.registration) (registry->*work.registration)();
        // In read-only mode registry is null, and Register then merely empties the list.
        if (result == 0) pendingRemovals.Register(registry, work.place);
    } catch (...) {
        // The host waits for a code: a fault is a failed wipe, never a silent one.
        result = -1;
    }
    if (result != 0) pendingRemovals.Drop();
    ReportCode(callback, result == 0 ? work.doneCode : work.failedCode);
    FrameLog(work.place, __LINE__, work.end);
    return result;
}

bool CManagerFrame::RunDeleteTransaction(const std::wstring& path, const LogPlace& place,
                                         const std::function<void(ChangeTransaction&)>& statements) {
    bool committed = false;
    std::string why;
    try {
        std::wstring file = path;
        NormalizePathW(file);
        ChangeDb db;
        if (file.empty() || OpenForChange(NativePathW(file), db) != kChangeOk) {
            // An empty path never reaches the opener, so db has no error text and the general
            // reason is logged.
            why = db.error().empty() ? "no database to change" : db.error();
        } else {
            // Declared inside this block, the transaction ends before db closes, so it never
            // outlives its connection.
            ChangeTransaction transaction(db);
            if (statements) statements(transaction);
            committed = transaction.Commit();
            if (!committed) why = transaction.error();
        }
    } catch (...) {
        committed = false;
        why = "exception";
    }
    if (!committed) {
        // The rows still refer to their files after a rollback, so the removals noted by the
        // statements must not survive it.
        pendingRemovals.Drop();
        FrameError(place, __LINE__, kDeleteFailed, why.c_str());
    }
    return committed;
}

int CManagerFrame::FinishErase(CCallBack* callback, bool succeeded, const ErasingCodes& codes,
                               bool (ConfigureTool::*registration)(), const LogPlace& place) {
    try {
        if (succeeded && registry && registration) (registry->*registration)();
        // Callers pass the result of RunDeleteTransaction as succeeded, so removals are registered
        // only for rows that are really gone.
        if (succeeded) pendingRemovals.Register(registry, place);
    } catch (...) {
        succeeded = false;
    }
    if (!succeeded) pendingRemovals.Drop();
    // Sent last, so the host hears of success only after the registry has its entries.
    ReportCode(callback, succeeded ? codes.done : codes.failed);
    return succeeded ? 0 : -1;
}
