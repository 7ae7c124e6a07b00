// The location-history manager: its slots and its one reader, the located assets of Photos.sqlite.
#include "pim/LocationHistoryMgr.h"

#include <sys/stat.h>

#include <memory>

#include "Common/GeneralFunction.h"
#include "Win32Compat.h"

namespace {

const char* const kSource = "LocationHistoryMgr";
const TaskTexts kLoadTask{{"CLocationHistoryLoadTask::Dowork", kSource},
                          "[Ravelbox] : CLocationHistoryLoadTask dowork",
                          "[Ravelbox] : CLocationHistoryLoadTask Stopwork"};
const LogPlace kRelease{"CLocationHistoryMgr::Release", kSource};
const LogPlace kLoad{"CLocationHistoryMgr::LoadLocationHistory", kSource};
const LogPlace kFind{"CLocationHistoryMgr::GetPhotoDataBasePath", kSource};
const LogPlace kParse{"CLocationHistoryMgr::ParseLocationLongtitudeLatitude", kSource};

const char* const kLoadEntry = "[Ravelbox] : CLocationHistoryMgr LoadLocationHistory";
const char* const kHasScan = "[Ravelbox] : CLocationHistoryMgr Has Scan";
const char* const kInitFail = "[Ravelbox] : CLocationHistoryMgr Init Fail!";
const char* const kScanOver = "[Ravelbox] : CLocationHistoryMgr Scan over";
const char* const kLoadException = "[Ravelbox] : CLocationHistoryMgr LoadLocationHistory Exception";
const char* const kLoadEnd = "[Ravelbox] : CLocationHistoryMgr LoadLocationHistory end";
const char* const kNotExist = "file NOT exist!";
const char* const kSizeInvalid = "file Size Invalid!";
const char* const kOpenFailed = "[CLocationHistoryMgr] open db fail";
const char* const kDbName = "Photos.sqlite";

// The assets with a position (-180 marks none), oldest first; the blanks are the query's own.
const std::string kQuery = std::string("select zdatecreated,zlatitude,zlongitude") + std::string(35, ' ') +
                           "from zgenericasset" + std::string(36, ' ') +
                           "where zlatitude!=-180 and zlongitude!=-180 order by zdatecreated";

// Size of a regular file, or -1 when there is none (a folder counts as none; where a link leads is the
// read opener's to judge).
int64_t FileSize(const std::wstring& path) {
    // Works on a copy, since normalising changes the string in place. An empty file gives 0 and a
    // missing one -1, and GetPhotoDataBasePath relies on that difference.
    std::wstring normal = path;
    NormalizePathW(normal);
    struct stat st;
    const std::string native = NativePathW(normal);
    if (native.empty() || stat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<int64_t>(st.st_size);
}

}  // namespace

// Passes no worker, and FrameOrigin::Later puts off taking the first root until Init runs in the
// first load.
CLocationHistoryMgr::CLocationHistoryMgr(IDevice* device, ConfigureTool* registry, std::string version)
    : CManagerFrame(device, registry, nullptr, version, FrameOrigin::Later) {}

CLocationHistoryMgr::~CLocationHistoryMgr() {
    for (CLocationPoint* point : records) delete point;
}

// The argument is carried to LoadLocationHistory, which ignores it.
ITask* CLocationHistoryMgr::CreateLoadTask(int argument) {
    return new (std::nothrow) CLocationHistoryLoadTask(this, kLoadTask, argument);
}

void CLocationHistoryMgr::Init() { TakeOrigin(); }

// Loads once, root by root: find the database, then append its points. Later calls answer 0
// whatever the first one answered, so a failure can be learned only from the first call.
int CLocationHistoryMgr::LoadLocationHistory(int) {
    FrameLog(kLoad, __LINE__, kLoadEntry);
    if (loaded) {
        FrameLog(kLoad, __LINE__, kHasScan);
        return 0;
    }
    // Has to come before the test of backupRoots below, because this is where the first root is
    // taken.
    Init();
    // Set before any reading, so a load that stops early or fails also counts as done. A repeat
    // would append the points already read a second time.
    loaded = true;
    loadTally.Reset();
    // Gives up only when both are lacking. A device without roots passes, and the loop then has
    // nothing to do.
    if (!device && backupRoots.empty()) {
        FrameLog(kLoad, __LINE__, kInitFail);
        return 0;
    }
    try {
        for (size_t i = 0; i < backupRoots.size(); ++i) {
            const std::wstring root = backupRoots[i];
            // Set before the parse, which calls KeepRoot for each point while this root is the
            // current one.
            currentRoot = i;
            FoundDatabase found;
            // Leaves at once, unlike an unreadable database, which is only noted in the tally.
            // With three roots and none found in the second, the first root's points stay in the
            // records vector and the third is not read.
            if (!GetPhotoDataBasePath(root, found)) return -1;
            ParseLocationLongtitudeLatitude(found, root);
            FrameLog(kLoad, __LINE__, kScanOver);
        }
    } catch (...) {
        // An exception ends the loop over the roots, but the points already appended stay and the
        // answer still comes from the tally.
        FrameLog(kLoad, __LINE__, kLoadException);
    }
    FrameLog(kLoad, __LINE__, kLoadEnd);
    return LoadAnswer(0, -1);
}

bool CLocationHistoryMgr::GetPhotoDataBasePath(const std::wstring& root, FoundDatabase& found) {
    // Cleared first, so a false return cannot leave the data of an earlier root in it.
    found = FoundDatabase();
    if (root.empty()) return false;
    std::wstring path = root + AnsiToWide("/" + kPhotosDbFileId);
    int64_t size = FileSize(path);
    if (size < 0) {
        // The folder is named after the first two characters of the id, here "12", as in
        // "12/12b144...".
        path = root + AnsiToWide("/" + kPhotosDbFileId.substr(0, 2) + "/" + kPhotosDbFileId);
        size = FileSize(path);
    }
    if (size < 0) {
        FrameError(kFind, __LINE__, "%s", kNotExist);
        return false;
    }
    // Tests whichever file was found first. An empty flat file is therefore refused without trying
    // the nested one.
    if (size == 0) {
        FrameError(kFind, __LINE__, "%s", kSizeInvalid);
        return false;
    }
    found.path = path;
    // A backup stores files under hashed names, so the log is not beside the database under its
    // usual name and is looked up by domain and relative path.
    found.indexedLog = IndexedLogInRoot(device, kPhotosDbDomain, kPhotosDbRelativePath, root);
    return true;
}

// Failures part ways here: a database that cannot be opened or read goes into the tally, while one
// that lacks the expected table or column is only logged, so it does not by itself make the load
// answer -1.
void CLocationHistoryMgr::ParseLocationLongtitudeLatitude(const FoundDatabase& found, const std::wstring& root) {
    ReadDb db;
    if (OpenFoundDatabase(found, root, db) != kReadOk) {
        FrameLog(kParse, __LINE__, kOpenFailed);
        loadTally.NoteUnreadable(std::string(kDbName) + " cannot be read: " + db.error());
        return;
    }
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db.get(), kQuery.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
        // A library of another layout (later iOS keeps its assets in ZASSET) has no points for this
        // reader; anything else is damage.
        const std::string missing = FrameReading::MissingName(kDbName, sqlite3_errmsg(db.get()));
        if (!missing.empty()) {
            FrameError(kParse, __LINE__, "[Ravelbox] : %s", missing.c_str());
            return;
        }
        const std::string reason = std::string(kDbName) + " cannot be read: " + sqlite3_errmsg(db.get());
        FrameError(kParse, __LINE__, "[Ravelbox] : %s", reason.c_str());
        loadTally.NoteUnreadable(reason);
        return;
    }
    // Declared after db, so it is destroyed first and the statement is finalized before the
    // connection goes. A failed prepare leaves raw null, which is why the exits above need no
    // finalize.
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw, sqlite3_finalize);
    int rc;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
        // Returns instead of breaking, because rc is SQLITE_ROW at this point and the check after
        // the loop would take the stop for a read error.
        if (stop) return;
        auto* point = new CLocationPoint();
        // A null date reads as 0, and SQLite sorts nulls first in ascending order, so such points
        // lead the root's list.
        point->date = sqlite3_column_int64(raw, 0);  // a fraction is dropped
        // Null positions do not get this far: in SQL, null != -180 is not true, so the query drops
        // those rows.
        point->latitude = sqlite3_column_double(raw, 1);
        point->longitude = sqlite3_column_double(raw, 2);
        // Points are sorted within a root only; those of the next root follow behind, whatever
        // their dates.
        records.push_back(point);
        KeepRoot(point);
    }
    // Any end other than SQLITE_DONE means the rows broke off. The points read so far are kept and
    // the reason is noted for the load's answer.
    if (rc != SQLITE_DONE) {
        const std::string reason = std::string(kDbName) + " cannot be read: " + sqlite3_errmsg(db.get());
        FrameError(kParse, __LINE__, "[Ravelbox] : %s", reason.c_str());
        loadTally.NoteUnreadable(reason);
    }
}

int CLocationHistoryMgr::GetCount() { return CountOf(records); }

// Passes no log place or text for a refused index, unlike the calendar manager.
CLocationPoint* CLocationHistoryMgr::GetLocationByIndex(int index) { return EntryAt(records, index); }

// The worker is stopped before the delete because a load task holds a pointer to this manager. All
// points handed out end with it.
int CLocationHistoryMgr::Release() {
    FrameLog(kRelease, __LINE__, "[Ravelbox] : CLocationHistoryMgr Release");
    StopOwnWorker();
    delete this;
    return 0;
}
