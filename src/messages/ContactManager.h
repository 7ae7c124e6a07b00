// The contacts manager: reads the backup's address book (and a protocol backup of contacts) and
// queues its wipe on a worker thread. One per IDevice::GetContactManager call. Its slots live in
// ContactManager.cpp, the load of the address book and its photos in ContactLoad.cpp.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ravelbox/ContactRecords.h"
#include "ravelbox/IContactManager.h"

class IDevice;
class ConfigureTool;
class CTaskWorker;

inline const char* const kContactPhotoFolder = ".\\temp\\appIconTemp\\contactImage\\";

// The label numbers (ABMultiValueLabel ROWIDs) of the label texts the codes know; 0: not in the table.
struct ContactLabelNumbers {
    int64_t home = 0, mobile = 0, work = 0, main = 0, homePage = 0, iPhone = 0, other = 0;
};

// The code of a value's label number: the known texts tested in the address book's order, any other
// number a custom label.
int ContactLabelCode(const ContactLabelNumbers& numbers, int64_t label);
// The code of a multi-value property.
int ContactKindCode(int64_t property);

class CContactManager final : public IContactManager {
public:
    CContactManager(IDevice* device, ConfigureTool* registry, CTaskWorker* worker, std::string version);
    CContactManager(const CContactManager&) = delete;
    CContactManager& operator=(const CContactManager&) = delete;

    ITask* CreateLoadTask() override;
    int LoadContact() override;
    int GetCount() override;
    CContact* GetContactByIndex(int index) override;
    int Release() override;
    int AddBackupFolder(std::wstring folder) override;
    CAsynTask* WipeDeletedRecord(CCallBack* callback) override;
    CAsynTask* DeleteSeletedRecord(std::vector<CContact*> records, CCallBack* callback) override;
    int WipeDeletedRecordWork(CCallBack* callback) override;

    // ---- Loading (ContactLoad.cpp) ----
    void GetContactImageFromSqliteTable(int major, std::wstring root);
    void GetContactFromSqliteTable(std::wstring root);
    void GetContactFromSqliteTableiOS10(std::wstring root);
    std::string GetImagePath(int rowId);
    // The label numbers of an open address book.
    ContactLabelNumbers ReadLabelCodes(sqlite3* db);
    // Where the readers look, in order (paths of the same root, existing or not).
    std::vector<std::wstring> AddressBookCandidates(const std::wstring& root, bool firstReader) const;
    std::vector<std::wstring> ImageDatabaseCandidates(int major, const std::wstring& root) const;

    std::vector<CContact*> contacts;
    std::vector<CContact*> restoredCandidates;
    std::map<int, std::string> photoPaths;
    IDevice* device = nullptr;
    std::vector<std::wstring> backupRoots;
    std::atomic<bool> loaded{false};
    CTaskWorker* worker = nullptr;
    ConfigureTool* registry = nullptr;
    int iosMajor = 9;
    std::string photoFolder;
    std::atomic<bool> stop{false};
    std::map<int, std::string> liveSearchTexts;
    std::wstring protocolBackupPath;

    std::atomic<int> readFailures{0};  // databases or statements of this load that could not be read
    // Logs why a read failed and counts it, so the load reports it instead of an empty list.
    void NoteReadFailure(const char* tag, const std::string& why);

private:
    ~CContactManager();  // through Release only
    // Reads the live contacts of the address book at `path` into `contacts`; `indexedLog` is its log
    // where the backup keeps that as a file of its own.
    void ReadLiveContacts(const std::wstring& path, const std::string& indexedLog);
};
