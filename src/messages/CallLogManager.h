// The call-history manager: reads call_history.db and CallHistory.storedata of every backup root, with
// the calls Deepsift restores from their free space, and queues its wipe and delete work on a worker.
// One per IDevice::GetCallLogManager call. Loading lives in CallLogLoad.cpp, wipe and delete in
// CallLogWipe.cpp.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "Common/TaskWorker.h"
#include "ravelbox/CallRecords.h"
#include "ravelbox/ICallLogManager.h"
#include "ravelbox/ITask.h"

class IDevice;
class ConfigureTool;
class IDbFileClass;

inline const std::string kCallHistoryDbFileId = "2b2b0084a1bc3a5ac8c27afdf14afb42c61a19ca";
inline const std::string kCallHistoryDbDomain = "WirelessDomain";
inline const std::string kCallHistoryDbRelativePath = "Library/CallHistory/call_history.db";
inline const std::string kCallStoreFileId = "5a4935c78a5255723f707230a451d79c540d2741";
inline const std::string kCallStoreDomain = "HomeDomain";
inline const std::string kCallStoreRelativePath = "Library/CallHistoryDB/CallHistory.storedata";
constexpr int kCodeCallsWiped = 42;
constexpr int kCodeCallsWipeFailed = 43;

// The two databases iOS has kept calls in: call_history.db up to iOS 9, CallHistory.storedata from iOS 8.
enum class CallDatabase { kCallHistoryDb, kCallStore };

// Where a record was read: which root of backupRoots and which of its databases. A record's own
// recordId names a row only in that file.
struct CallRecordSource {
    size_t root = 0;
    CallDatabase database = CallDatabase::kCallStore;
};

// How a restored reader finds its cells: the table, the fewest cells a row must have, and each
// field's column by name, with the position a known layout gives when the parser does not know it.
struct RestoredCallLayout {
    const char* table;
    size_t minimumCells;
    const char* addressColumn;
    int addressCell;
    const char* dateColumn;
    int dateCell;
    const char* durationColumn;
    int durationCell;
    const char* originatedColumn;
    int originatedCell;
    bool realDateAndDuration;  // TIMESTAMP and FLOAT columns: an 8-byte cell is a double
    bool unixDate;             // call_history.db: Unix seconds, converted only when above 0
    CallDatabase database;
};

class CCalllogManager final : public ICallLogManager {
public:
    CCalllogManager(IDevice* device, ConfigureTool* registry, CTaskWorker* worker, std::string version);
    CCalllogManager(const CCalllogManager&) = delete;
    CCalllogManager& operator=(const CCalllogManager&) = delete;

    ITask* CreateLoadTask() override;
    int LoadCCalllog() override;
    int GetCount() override;
    CCallHistory* GetCallHistoryByIndex(int index) override;
    int Release() override;
    int AddBackupFolder(std::wstring folder) override;
    CAsynTask* WipeDeletedRecord(CCallBack* callback) override;
    CAsynTask* DeleteSeletedRecord(std::vector<CCallHistory*> records, CCallBack* callback) override;
    int WipeDeletedRecordWork(CCallBack* callback) override;
    int DeleteSeletedRecordWork(CCallBack* callback) override;

    // ---- Loading (CallLogLoad.cpp) ----
    int GetCalllogFromSqliteTable(std::wstring root);
    int GetCalllogFromSqliteTableIOS9(std::wstring root);
    int GetCalllogFromSqliteTableIOS10(std::wstring root);
    int GetDeletedCallogFromSqliteFile(std::wstring root);
    int GetDeletedCallogFromSqliteFileIOS9(std::wstring root);
    int GetDeletedCallogFromSqliteFileIOS10(std::wstring root);

    // ---- Wipe and delete (CallLogWipe.cpp) ----
    int VacuumMethod();
    int CommonDeleteCallHistoryMethod(std::string ids);

    IDevice* device = nullptr;
    std::vector<CCallHistory*> records;
    std::vector<std::wstring> backupRoots;
    unsigned char loaded = 0;
    CTaskWorker* worker = nullptr;
    ConfigureTool* registry = nullptr;
    std::vector<CCallHistory*> selection;
    int iosMajor = 9;
    std::atomic<unsigned char> stop{0};  // written by StopWork on another thread

    // Where each record of `records` was read; the wipe and delete change only the first root's file.
    std::unordered_map<const CCallHistory*, CallRecordSource> sources;
    int readFailures = 0;   // databases or statements of this load that were there but could not be read
    size_t rootIndex = 0;   // the root being loaded
    bool ownsWorker = false;  // made here on a wipe or delete request, so stopped at Release

    // The database the wipe and delete change: call_history.db below iOS 8 (the file the registry
    // registers there), else CallHistory.storedata.
    CallDatabase ChangedDatabase() const;

private:
    ~CCalllogManager();  // through Release only
    void EnsureWorker();
    void NoteReadFailure(const char* tag, const std::string& why);
    // The database's log as this root's index lists it, when it does.
    std::string IndexedLog(const std::wstring& root, CallDatabase database) const;
    void Append(CCallHistory* record, CallDatabase database);
    // Runs one live statement over the file at path and appends a record per row.
    void ReadLive(const char* tag, const std::wstring& root, std::wstring path, bool readMddata, const char* sql,
                  CallDatabase database);
    void ReadRestored(const char* tag, const std::wstring& root, const std::wstring& path,
                      const RestoredCallLayout& layout);
    void RestoreRows(IDbFileClass* parser, const RestoredCallLayout& layout);
    std::wstring FindFlatFirst(const std::wstring& root, const std::string& fileId, const char* tag) const;
    std::wstring FindByMode(const std::wstring& root, const char* tag) const;
};

class CCalllogLoadTask : public ITask {
public:
    explicit CCalllogLoadTask(CCalllogManager* manager) : manager(manager) {}
    int Dowork() override;
    void StopWork() override;

    CCalllogManager* manager;
};

class CWipeDeletedCalllogDataTask : public CAsynTask {
public:
    using CAsynTask::CAsynTask;
    int Execute() override;
};

class CDeletedSelectCalllogDataTask : public CAsynTask {
public:
    using CAsynTask::CAsynTask;
    int Execute() override;
};

// The records' ids joined by "," (null records skipped), as the delete statement lists them.
std::string JoinRecordIds(std::vector<CCallHistory*> records);

// A restored cell of an integer column (1, 2, 4 or 8 big-endian bytes, signed), or of a FLOAT or
// TIMESTAMP column when `real` (whole values stored as such integers, others as an 8-byte double,
// truncated toward zero). False leaves value untouched: no usable cell.
bool DecodeCallNumberCell(const unsigned char* data, int32_t length, bool real, int64_t* value);
// A restored address: the cell's bytes up to a NUL within its length; empty when it starts with 0.
std::string DecodeCallAddressCell(const unsigned char* data, int32_t length);
