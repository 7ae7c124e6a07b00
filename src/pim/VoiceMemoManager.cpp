// The voice-memo manager: its slots, the readers of Recordings.db and CloudRecordings.db with the audio
// path of each recording, and the wipe that vacuums the first root's copy of Recordings.db.
#include "pim/VoiceMemoManager.h"

#include <memory>

#include "device/ManagerHost.h"
#include "pim/PimCells.h"
#include "ravelbox/ConfigureTool.h"

namespace {

const char* const kSource = "VoiceMemoManager";
const TaskTexts kLoadTask{{"CVoiceMemoLoadTask::Dowork", kSource},
                          "[Ravelbox] : CVoiceMemoLoadTask dowork",
                          "[Ravelbox] : CVoiceMemoLoadTask Stopwork"};
// The entry is logged before the loaded test; no stop test of the load's own.
const CManagerFrame::LoadTexts kLoad{{"CVoiceMemoManager::LoadVoiceMemo", kSource},
                                     "[Ravelbox] : CMemoManager load memo",
                                     "[Ravelbox] : CMemoManager load memo end"};
const LoadAnswers kLoadAnswers{false, false, 0, 0, 1, -1};
const LogPlace kIndexPlace{"CVoiceMemoManager::GetVoiceMemoByIndex", kSource};
const char* const kIndexRefused = "[Ravelbox] : CMemoManager GetMemoByIndex failed for index too large";
const LogPlace kRelease{"CVoiceMemoManager::Release", kSource};
const LogPlace kDestructor{"CVoiceMemoManager::~CVoiceMemoManager", kSource};

const LogPlace kFlatLive{"CVoiceMemoManager::GetMemoFromSqliteTable", kSource};
const LogPlace kNestedLive{"CVoiceMemoManager::GetMemoFromSqliteTableiOS10", kSource};
const LogPlace kPaths{"CVoiceMemoManager::GetDataBasePathiOS10", kSource};
const LogPlace kFlatDeleted{"CVoiceMemoManager::GetDeletedMemoFromSqliteFile", kSource};
const LogPlace kNestedDeleted{"CVoiceMemoManager::GetDeletedMemoFromSqliteFileiOS10", kSource};
const char* const kLiveEntry = "[Ravelbox] : GetVoiceMemoFromSqliteTable";
const char* const kLiveEnd = "[Ravelbox] : GetMemoFromSqliteTable End";
const char* const kDeletedEntry = "[Ravelbox] : GetDeletedMemoFromSqliteFile";
const char* const kNotFile = "[Ravelbox] : CMemoManager load memo failed for not file";
const char* const kIdNotFile = "[Ravelbox] : %s memo failed for not file";
const char* const kOpenFailed = "open memo db fail %d";

// The two databases in table order, each with its query, newest first.
struct RecordingsDatabase {
    const std::string& fileId;
    const char* name;
    const char* query;
};
const RecordingsDatabase kDatabases[] = {
    {kRecordingsDbFileId, "Recordings.db",
     "Select Z_PK,ZDATE,ZDURATION,ZCUSTOMLABEL,ZPATH from ZRECORDING order by ZDATE DESC"},
    {kCloudRecordingsDbFileId, "CloudRecordings.db",
     "Select Z_PK,ZDATE,ZDURATION,ZCUSTOMLABEL,ZPATH from ZCLOUDRECORDING order by ZDATE DESC"},
};
enum LiveColumn { kKey, kDate, kDuration, kLabel, kStoredPath };

const char* const kMediaDomain = "MediaDomain";
const char* const kRestoredTable = "ZRECORDING";
constexpr size_t kRestoredMinCells = 12;
constexpr size_t kRestoredDuration = 9, kRestoredLabel = 10, kRestoredPath = 11;

const LogPlace kWipePlace{"CVoiceMemoManager::WipeDeletedRecordWork", kSource};
const LogPlace kVacuumPlace{"CVoiceMemoManager::VacuumMethod", kSource};
const char* const kWipeBegin = "[CVoiceMemoManager] : WipeDeletedRecordWork begin";
const char* const kWipeEnd = "[CVoiceMemoManager] : WipeDeletedRecordWork end";

// The relative path of a stored path: from its first capital 'M' to its end; empty without one.
std::string RelativeOf(const std::string& storedPath) {
    const size_t at = storedPath.find('M');
    return at == std::string::npos ? std::string() : storedPath.substr(at);
}

// The place of a file id below a root: "\" id, or "\" xx "\" id.
std::wstring PlaceOf(const std::string& fileId, bool flat) {
    return AnsiToWide(flat ? "\\" + fileId : "\\" + fileId.substr(0, 2) + "\\" + fileId);
}

}  // namespace

std::wstring RecordingAudioPath(const std::wstring& root, const std::string& storedPath, bool flat) {
    const std::string relative = RelativeOf(storedPath);
    if (relative.empty()) return std::wstring();
    return root + PlaceOf(GetBackupFileHash(kMediaDomain, relative), flat);
}

bool RestoredRecording(const DbFileRow* row, const std::wstring& root, bool flat, CVoiceMemo& record) {
    if (!row || row->cells.size() < kRestoredMinCells) return false;
    record.deleted = 1;
    CellText(row, kRestoredLabel, record.label);
    CellWhole(row, kRestoredDuration, record.duration);
    std::string stored;
    CellText(row, kRestoredPath, stored);
    const std::wstring audio = RecordingAudioPath(root, stored, flat);
    record.audioPath = audio.empty() ? root : audio;
    return true;
}

CVoiceMemoManager::CVoiceMemoManager(IDevice* device, ConfigureTool* registry, CTaskWorker* worker, std::string version)
    : CManagerFrame(device, registry, worker, version) {}

CVoiceMemoManager::~CVoiceMemoManager() {
    FrameLog(kDestructor, __LINE__, "[Ravelbox] : ~CVoiceMemoManager ");
    for (CVoiceMemo* record : records) delete record;
    records.clear();
    FrameLog(kDestructor, __LINE__, "[Ravelbox] : ~CVoiceMemoManager End");
}

ITask* CVoiceMemoManager::CreateLoadTask() { return new (std::nothrow) CVoiceMemoLoadTask(this, kLoadTask); }

int CVoiceMemoManager::LoadVoiceMemo() {
    return RunLoad(
        kLoad,
        [&](const std::wstring& root, bool flat) {
            if (flat) {
                GetMemoFromSqliteTable(root);
                GetDeletedMemoFromSqliteFile(root);
            } else {
                GetMemoFromSqliteTableiOS10(root);
                GetDeletedMemoFromSqliteFileiOS10(root);
            }
        },
        kLoadAnswers);
}

void CVoiceMemoManager::Append(CVoiceMemo* record) {
    records.push_back(record);
    KeepRoot(record);
}

bool CVoiceMemoManager::ReadLive(const FoundDatabase& found, const std::wstring& root, const LogPlace& place,
                                 size_t database, bool flat, std::set<std::string>* seen) {
    bool opened = false;
    const std::unique_ptr<TableRows> rows =
        QueryFound(*this, place, kDatabases[database].name, found, root, kDatabases[database].query, &opened);
    if (!opened) return false;
    for (int r = 0; rows && r < rows->rows() && !stop; ++r) {
        auto cell = [&](int column) { return rows->cell(r, column); };
        std::unique_ptr<CVoiceMemo> record(new CVoiceMemo());
        TakeText(cell(kLabel), record->label);
        record->date = LiveWhole(cell(kDate));
        record->duration = LiveWhole(cell(kDuration));
        if (Present(cell(kStoredPath))) {
            // A recording in both databases is one memo, the first database's; rows without a stored
            // path are never taken for one another.
            if (seen && !seen->insert(cell(kStoredPath)).second) continue;
            record->audioPath = RecordingAudioPath(root, cell(kStoredPath), flat);
        }
        Append(record.release());
    }
    return true;
}

void CVoiceMemoManager::GetMemoFromSqliteTable(const std::wstring& root) {
    if (stop) return;
    FrameLog(kFlatLive, __LINE__, kLiveEntry);
    FoundDatabase found;
    if (!FindDatabase(root, kRecordingsDbFileId, true, found, kFlatLive, kNotFile)) return;
    ReadLive(found, root, kFlatLive, 0, true, nullptr);
    FrameLog(kFlatLive, __LINE__, kLiveEnd);
}

std::vector<FoundDatabase> CVoiceMemoManager::GetDataBasePathiOS10(const std::wstring& root) {
    std::vector<FoundDatabase> paths;
    for (const RecordingsDatabase& database : kDatabases) {
        FoundDatabase found;
        const std::string notFile = FormatString(kIdNotFile, database.fileId.c_str());
        FindDatabase(root, database.fileId, false, found, kPaths, notFile.c_str());
        paths.push_back(found);
    }
    return paths;
}

void CVoiceMemoManager::GetMemoFromSqliteTableiOS10(const std::wstring& root) {
    if (stop) return;
    FrameLog(kNestedLive, __LINE__, kLiveEntry);
    const std::vector<FoundDatabase> paths = GetDataBasePathiOS10(root);
    std::set<std::string> seen;  // the stored paths of this root
    for (size_t i = 0; i < paths.size(); ++i) {
        if (paths[i].empty()) continue;
        if (!ReadLive(paths[i], root, kNestedLive, i, false, &seen))
            FrameLog(kNestedLive, __LINE__, FormatString(kOpenFailed, static_cast<int>(i)).c_str());
    }
    FrameLog(kNestedLive, __LINE__, kLiveEnd);
}

void CVoiceMemoManager::ReadRestored(const std::wstring& root, const LogPlace& place, bool flat) {
    if (stop) return;
    FrameLog(place, __LINE__, kDeletedEntry);
    FoundDatabase found;
    if (!FindDatabase(root, kRecordingsDbFileId, true, found, place, kNotFile)) return;
    RestoreRows(*this, found, root, kRestoredTable, kRestoredMinCells, false, records,
                [&](const DbFileRow* row, CVoiceMemo& record) { RestoredRecording(row, root, flat, record); });
}

void CVoiceMemoManager::GetDeletedMemoFromSqliteFile(const std::wstring& root) { ReadRestored(root, kFlatDeleted, true); }

void CVoiceMemoManager::GetDeletedMemoFromSqliteFileiOS10(const std::wstring& root) {
    ReadRestored(root, kNestedDeleted, false);
}

int CVoiceMemoManager::GetCount() { return CountOf(records); }

CVoiceMemo* CVoiceMemoManager::GetVoiceMemoByIndex(int index) {
    return EntryAt(records, index, &kIndexPlace, kIndexRefused);
}

int CVoiceMemoManager::Release() {
    FrameLog(kRelease, __LINE__, "[Ravelbox] : CMemoManager Release");
    StopOwnWorker();  // a queued wipe must not outlive the manager
    delete this;
    return 1;
}

CAsynTask* CVoiceMemoManager::WipeDeletedRecord(CCallBack* callback) {
    return MakeWipeTask<CWipeDeletedVoiceMemoDataTask>(this, callback, kWipePlace, nullptr);
}

CAsynTask* CVoiceMemoManager::DeleteSeletedRecord(std::vector<CVoiceMemo*> chosen, CCallBack* callback) {
    return DeleteSeletedRecordStub(std::move(chosen), callback);
}

int CVoiceMemoManager::WipeDeletedRecordWork(CCallBack* callback) {
    // Recordings.db only, in every version.
    return RunWipeWork(callback, {kWipePlace, kWipeBegin, kWipeEnd, kVoiceMemoCodes.done, kVoiceMemoCodes.failed,
                                  [&] { return VacuumDatabase(kRecordingsDbFileId, kVacuumPlace, nullptr); },
                                  &ConfigureTool::RegisterRecordingsDb});
}
