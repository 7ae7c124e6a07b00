// The contacts manager: reads the backup's address book (and a protocol backup of contacts) and
// queues its wipe on a worker thread. One per IDevice::GetContactManager call. Its slots live in
// ContactManager.cpp, the load of the address book and its photos in ContactLoad.cpp, the recovery of
// deleted contacts in ContactDeleted.cpp and the wipe in ContactWipe.cpp.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Common/TaskWorker.h"
#include "ravelbox/ContactRecords.h"
#include "ravelbox/IContactManager.h"

class IDevice;
class ConfigureTool;
class CTaskWorker;
struct DbFileRow;

inline const char* const kContactPhotoFolder = ".\\temp\\appIconTemp\\contactImage\\";
inline const char* const kContactDomain = "HomeDomain";
inline const char* const kContactBookRelativePath = "Library/AddressBook/AddressBook.sqlitedb";
// The multi-values of one person, live people's and restored ones' alike.
inline const char* const kContactValueSql = "select property,label,value from abmultivalue where record_id = ? ";
inline const char* const kContactLogNoBook = "[Ravelbox] : CContactManager LoadContact failed for not file";
constexpr int kCodeContactsWiped = 44;
constexpr int kCodeContactsWipeFailed = 45;

// The label numbers (ABMultiValueLabel ROWIDs) of the label texts the codes know; 0: not in the table.
struct ContactLabelNumbers {
    int64_t home = 0, mobile = 0, work = 0, main = 0, homePage = 0, iPhone = 0, other = 0;
};

// The code of a value's label number: the known texts tested in the address book's order, any other
// number a custom label.
int ContactLabelCode(const ContactLabelNumbers& numbers, int64_t label);
// The code of a multi-value property.
int ContactKindCode(int64_t property);

// The rows Deepsift recovered from one address book, per table; a null list counts as empty.
struct ContactDeletedRows {
    const std::vector<DbFileRow*>* people = nullptr;      // ABPerson
    const std::vector<DbFileRow*>* values = nullptr;      // ABMultiValue
    const std::vector<DbFileRow*>* searchRows = nullptr;  // ABPersonFullTextSearch_content
};

// Positions of the full-text columns the recovery reads; -1: not in the table.
struct ContactSearchColumns {
    int phone = -1, email = -1, first = -1, last = -1, middle = -1, department = -1, displayName = -1,
        organization = -1;
};

// The words of a text cut at every blank, an empty piece between two blanks included.
std::set<std::string> SplitWords(const std::string& text);
// Whether a kept text contains the piece, or the piece is a short fragment holding "+".
bool IsVariantOfKept(const std::set<std::string>& kept, const std::string& piece);
// The phone numbers of a full-text phone text: its words, or with "+" the pieces that are no variant
// of the longest one (that one alone when every piece is).
std::set<std::string> RestoredPhoneTexts(const std::string& phone);
// The first contact of the range whose first, middle and last names equal the contact's.
std::vector<CContact*>::const_iterator FindSameName(std::vector<CContact*>::const_iterator begin,
                                                    std::vector<CContact*>::const_iterator end,
                                                    const CContact* contact);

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
    // Appends the rows of a prepared value statement (property, label, value) to the contact; the step's
    // last result.
    int AppendValues(sqlite3_stmt* values, const ContactLabelNumbers& labels, CContact* contact);
    // Where the readers look, in order (paths of the same root, existing or not).
    std::vector<std::wstring> AddressBookCandidates(const std::wstring& root, bool firstReader) const;
    std::vector<std::wstring> ImageDatabaseCandidates(int major, const std::wstring& root) const;

    // ---- Deleted contacts (ContactDeleted.cpp) ----
    int GetContactFromFullTextSearch(int major, std::wstring root);
    std::wstring GetDBPath(std::wstring root);
    void GetDeletedContactFromSqliteFile(std::wstring root);
    void GetDeletedContactFromSqliteFileiOS10(std::wstring root);
    void GetDeletedContactFromFullTextSearch(std::vector<CContact*>& into, const std::vector<DbFileRow*>* rows,
                                             const ContactSearchColumns& columns);
    // Restores the people and values of one address book's recovered rows; `livePath` (with its
    // indexed log) is the live database whose values a restored person may still have.
    void RestoreDeletedContacts(const ContactDeletedRows& rows, const std::wstring& livePath,
                                const std::string& indexedLog, bool ios10);

    // ---- Wipe (ContactWipe.cpp) ----
    int VacuumMethod();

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

    bool ownsWorker = false;  // made here on a wipe request, so stopped at Release
    std::atomic<int> readFailures{0};  // databases or statements of this load that could not be read
    // Logs why a read failed and counts it, so the load reports it instead of an empty list.
    void NoteReadFailure(const char* tag, const std::string& why);

private:
    ~CContactManager();  // through Release only
    // Reads the live contacts of the address book at `path` into `contacts`; `indexedLog` is its log
    // where the backup keeps that as a file of its own.
    void ReadLiveContacts(const std::wstring& path, const std::string& indexedLog);
    void ScanDeleted(const std::wstring& root, bool ios10);
};

// ---- Helpers shared by the contacts sources ----
namespace contactdb {
using Statement = std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)>;
// A prepared statement; null when it could not be prepared.
Statement Prepare(sqlite3* db, const char* sql);
// A column as text; empty for NULL.
std::string Text(sqlite3_stmt* stmt, int column);
// Size of the file, -1 when there is none.
long long FileSize(std::wstring path);
std::wstring Under(const std::wstring& root, const std::string& suffix);
// The first of the candidates that exists; logs `missing` under `tag` once when the first one does not.
std::wstring FirstExisting(const std::vector<std::wstring>& candidates, const char* tag, const char* missing);
}  // namespace contactdb

// Runs the contacts manager's wipe on the worker thread.
class CWipeDeletedContactDataTask : public CAsynTask {
public:
    using CAsynTask::CAsynTask;
    int Execute() override;
};
