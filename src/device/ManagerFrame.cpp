// The frame the category managers share (see ManagerFrame.h).
#include "device/ManagerFrame.h"

#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "Common/GeneralFunction.h"
#include "Common/Log.h"
#include "Common/SqliteChange.h"
#include "Common/StoredCells.h"
#include "Common/TaskWorker.h"
#include "Win32Compat.h"
#include "deepsift/DbFileClass.h"
#include "device/ManagerHost.h"
#include "device/MbdbParser.h"
#include "ravelbox/CCallBack.h"
#include "ravelbox/ConfigureTool.h"

namespace {

const char* const kVacuumSql = "VACUUM";

// Size of a regular file at a library path, or -1 when there is none.
int64_t RegularFileSize(const std::wstring& path) {
    const std::string native = NativePathW(path);
    struct stat st;
    if (native.empty() || stat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<int64_t>(st.st_size);
}

std::wstring Joined(const std::wstring& root, const std::string& part) { return root + AnsiToWide("/" + part); }

}  // namespace

void FrameLog(const LogPlace& place, int line, const char* text) {
    if (text) WriteLog(kLogInfo, place.function, place.source, line, "%s", text);
}

void ReportCode(CCallBack* callback, int code) {
    if (callback) callback->OnStateChange(code, 0, 0, 0);
}

// ---- Construction -------------------------------------------------------------------------------------

CManagerFrame::CManagerFrame(IDevice* device, ConfigureTool* registry, CTaskWorker* worker, const std::string& version,
                             FrameOrigin origin)
    : device(device), version_(version) {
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
    ownsWorker_ = false;
    CTaskWorker::Stop(worker);
    worker = nullptr;
}

// ---- Loading ------------------------------------------------------------------------------------------

int CManagerFrame::RunLoad(const LoadTexts& texts,
                           const std::function<void(const std::wstring& root, bool flat)>& readRoot) {
    if (stop) return 0;
    FrameLog(texts.place, __LINE__, texts.entry);
    if (loaded.exchange(true)) return 0;
    const size_t count = backupRoots.size();
    try {
        for (size_t i = 0; i < count && !stop; ++i) {
            const std::wstring root = backupRoots[i];
            readRoot(root, FlatReaders());
        }
    } catch (...) {
        // A reader's fault ends the load with what was read so far.
    }
    FrameLog(texts.place, __LINE__, texts.exit);
    return 1;
}

// ---- Finding a database -------------------------------------------------------------------------------

bool CManagerFrame::FindDatabase(const std::wstring& root, const std::string& fileId, bool mddata,
                                 std::wstring& path, const LogPlace& place, const char* notFile) const {
    if (!IsBackupFileId(fileId)) return false;
    const std::wstring flat = Joined(root, fileId);
    const std::wstring nested = Joined(root, fileId.substr(0, 2) + "/" + fileId);
    // The layout the version implies first, then the other one: an old flat backup read by the iOS 10
    // readers still finds its files. Write-back mode works on flat copies.
    const bool nestedFirst = !FlatReaders() && device && !registry;
    const std::wstring first = nestedFirst ? nested : flat, second = nestedFirst ? flat : nested;
    int64_t size = RegularFileSize(first);
    std::wstring found = first;
    if (size < 0) {
        FrameLog(place, __LINE__, notFile);
        size = RegularFileSize(second);
        found = second;
    }
    if (size < 0) return false;
    if (mddata && size < 1) {
        const std::wstring data = found + L".mddata";
        if (RegularFileSize(data) < 0) return false;
        found = data;
    }
    path = found;
    return true;
}

int CManagerFrame::OpenFoundDatabase(const std::wstring& path, const std::wstring& root, ReadDb& db) {
    ReadOptions options;
    options.confineRoot = NativePathW(root);
    return OpenForRead(NativePathW(path), db, options);
}

// ---- Erasing ------------------------------------------------------------------------------------------

CTaskWorker* CManagerFrame::EnsureWorker() {
    if (!worker) {
        worker = new (std::nothrow) CTaskWorker();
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
    int result = -1;
    try {
        ChangeDb db;
        if (OpenForChange(NativePathW(FlatDatabasePath(fileId)), db) == kChangeOk && db.Exec(kVacuumSql) == SQLITE_OK)
            result = 0;
        if (result != 0) WriteLog(kLogError, place.function, place.source, __LINE__, "vacuum failed: %s", db.error().c_str());
        db.Close();
    } catch (...) {
        return -1;
    }
    FrameLog(place, __LINE__, afterClose);
    return result;
}

int CManagerFrame::RunWipeWork(CCallBack* callback, const WipeWork& work) {
    FrameLog(work.place, __LINE__, work.begin);
    int result = -1;
    try {
        result = work.vacuum && work.vacuum() == 0 ? 0 : -1;
        if (result == 0 && registry && work.registration) (registry->*work.registration)();
    } catch (...) {
        // The host waits for a code: a fault is a failed wipe, never a silent one.
        result = -1;
    }
    ReportCode(callback, result == 0 ? work.doneCode : work.failedCode);
    FrameLog(work.place, __LINE__, work.end);
    return result;
}

// ---- Delete statements --------------------------------------------------------------------------------

std::string StatementForId(const char* text, int64_t id) {
    char number[32];
    std::snprintf(number, sizeof number, "%" PRId64, id);
    return std::string(text ? text : "") + number;
}

std::string StatementForIds(const char* text, const std::vector<int64_t>& ids) {
    if (ids.empty()) return std::string();
    std::string sql = text ? text : "";
    char number[32];
    for (int64_t id : ids) {
        std::snprintf(number, sizeof number, "%" PRId64 ",", id);
        sql += number;
    }
    sql.back() = ')';
    return sql;
}

// ---- Recovery -----------------------------------------------------------------------------------------

RecoveredTables::RecoveredTables(const std::wstring& path, CCallBack* callback, const std::vector<std::string>& tables,
                                 bool writeBack)
    : tables_(tables) {
    if (path.empty()) return;
    parser_ = CDbFileClassFactory::GetInstance(path);
    if (!parser_) return;
    parser_->SetCallBack(callback);
    for (const std::string& table : tables_) parser_->AddTable(table);
    parser_->Parse(writeBack ? 1 : 0, 1);
    for (const std::string& table : tables_) rows_.push_back(parser_->GetTableRecords(table));
}

RecoveredTables::~RecoveredTables() {
    if (parser_) parser_->Release();
}

const std::vector<DbFileRow*>& RecoveredTables::Rows(const std::string& table) const {
    static const std::vector<DbFileRow*> kNone;
    for (size_t i = 0; i < tables_.size() && i < rows_.size(); ++i)
        if (tables_[i] == table && rows_[i]) return *rows_[i];
    return kNone;
}

const DbFileCell* UsableCell(const DbFileRow* row, size_t column) {
    if (!row || column >= row->cells.size()) return nullptr;
    const DbFileCell* cell = row->cells[column];
    return cell && cell->data && cell->length > 0 ? cell : nullptr;
}

bool CellText(const DbFileRow* row, size_t column, std::string& out) {
    const DbFileCell* cell = UsableCell(row, column);
    if (!cell || cell->data[0] == 0) return false;
    out = StoredText(cell->data, cell->length);
    return true;
}

bool CellInteger(const DbFileRow* row, size_t column, int64_t& out) {
    const DbFileCell* cell = UsableCell(row, column);
    return cell && StoredInteger(cell->data, cell->length, &out);
}

bool CellReal(const DbFileRow* row, size_t column, double& out) {
    const DbFileCell* cell = UsableCell(row, column);
    if (!cell) return false;
    if (cell->length == 8) {
        out = SwapBytes64(cell->data);
        return true;
    }
    int64_t value = 0;
    if (!CellInteger(row, column, value)) return false;
    out = static_cast<double>(value);
    return true;
}
