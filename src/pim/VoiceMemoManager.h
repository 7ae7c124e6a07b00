// The voice-memo manager: reads the recordings of Recordings.db (and from iOS 10 CloudRecordings.db) in
// every backup root with the path of each one's audio file in the backup, and the recordings Deepsift
// restores from Recordings.db's free space; its wipe vacuums Recordings.db. One per
// IDevice::GetVoiceMemoManager call; ended by the host with Release.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "device/ManagerFrame.h"
#include "ravelbox/IVoiceMemoManager.h"
#include "ravelbox/VoiceMemoRecords.h"

class IDevice;
class ConfigureTool;
class CTaskWorker;

inline const std::string kRecordingsDbFileId = "303e04f2a5b473c5ca2127d65365db4c3e055c05";
inline const std::string kCloudRecordingsDbFileId = "d772584b01fa324f5e88f2775869130f56a46e02";

// Device, registry, worker, backup roots, iOS major and the load flags are the frame's.
class CVoiceMemoManager final : public IVoiceMemoManager, public CManagerFrame {
public:
    CVoiceMemoManager(IDevice* device, ConfigureTool* registry, CTaskWorker* worker, std::string version);
    CVoiceMemoManager(const CVoiceMemoManager&) = delete;
    CVoiceMemoManager& operator=(const CVoiceMemoManager&) = delete;

    ITask* CreateLoadTask() override;
    int LoadVoiceMemo() override;
    int GetCount() override;
    CVoiceMemo* GetVoiceMemoByIndex(int index) override;
    int Release() override;
    int AddBackupFolder(std::wstring folder) override { return CManagerFrame::AddBackupFolder(std::move(folder)); }
    CAsynTask* WipeDeletedRecord(CCallBack* callback) override;
    CAsynTask* DeleteSeletedRecord(std::vector<CVoiceMemo*> records, CCallBack* callback) override;
    int WipeDeletedRecordWork(CCallBack* callback) override;

    // ---- Readers of one root ----
    void GetMemoFromSqliteTable(const std::wstring& root);
    void GetMemoFromSqliteTableiOS10(const std::wstring& root);
    void GetDeletedMemoFromSqliteFile(const std::wstring& root);
    void GetDeletedMemoFromSqliteFileiOS10(const std::wstring& root);
    // Recordings.db and CloudRecordings.db of the root, in that order; a missing one is logged by its id
    // and left empty.
    std::vector<FoundDatabase> GetDataBasePathiOS10(const std::wstring& root);

    std::vector<CVoiceMemo*> records;  // load order; owned

private:
    ~CVoiceMemoManager();  // through Release only
    // The recordings of one of the two databases (its position in table order); a stored path already in
    // seen drops its record, when seen is given. False when the database could not be opened.
    bool ReadLive(const FoundDatabase& found, const std::wstring& root, const LogPlace& place, size_t database,
                  bool flat, std::set<std::string>* seen);
    void ReadRestored(const std::wstring& root, const LogPlace& place, bool flat);
    void Append(CVoiceMemo* record);
};

using CVoiceMemoLoadTask = CFrameLoadTask<CVoiceMemoManager, &CVoiceMemoManager::LoadVoiceMemo>;
using CWipeDeletedVoiceMemoDataTask = CFrameWorkTask<CVoiceMemoManager, &CVoiceMemoManager::WipeDeletedRecordWork>;

// The audio file of a recording whose stored path is given: the relative path from the path's first
// capital 'M' on ("/var/mobile/Media/Recordings/a.m4a" gives "Media/Recordings/a.m4a") names the file
// in MediaDomain, placed as the layout keeps it (root "\" id, or root "\" xx "\" id). Empty when the
// stored path has no 'M'. Nothing of the stored path itself becomes part of the path.
std::wstring RecordingAudioPath(const std::wstring& root, const std::string& storedPath, bool flat);

// A recording restored from a "ZRECORDING" row of at least 12 cells (false for a shorter one): label,
// duration (from its REAL cell), and the root with the audio file's place after it when the stored path
// yields one.
bool RestoredRecording(const DbFileRow* row, const std::wstring& root, bool flat, CVoiceMemo& record);
