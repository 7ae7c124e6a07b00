// Writes the address book (AddressBook.sqlitedb) and its image database (AddressBookImages.sqlitedb)
// with the device's tables, in WAL mode as iOS keeps them: people, their multi-values (phones, e-mail
// addresses, URLs) with labels, the full-text search table, and full-size and thumbnail photos; and
// backup folders that hold them in either index layout.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "backupgen/BackupGen.h"

namespace backupgen {

inline const std::string kAddressBookDomain = "HomeDomain";
inline const std::string kAddressBookRelativePath = "Library/AddressBook/AddressBook.sqlitedb";
inline const std::string kAddressBookImagesRelativePath = "Library/AddressBook/AddressBookImages.sqlitedb";

constexpr int kAbPhoneProperty = 3;
constexpr int kAbEmailProperty = 4;
constexpr int kAbUrlProperty = 22;

struct AbMultiValue {
    int property = kAbPhoneProperty;
    std::string label = "_$!<Mobile>!$_";  // empty: NULL
    std::string value;  // "+86 138-0000-0000", "a-b@example.com"
    bool deleted = false;  // written, then deleted while its person stays
};

struct AbPerson {
    int64_t rowId = 0;
    std::string first, last, middle, organization;  // empty: NULL
    std::string prefix, suffix, department, jobTitle, displayName, nickname;  // empty: NULL
    int64_t creationDate = 500000000;  // Apple seconds, as stored
    std::vector<AbMultiValue> values;
    std::string photo;  // full-size image bytes; empty: none
    bool deleted = false;  // written, then deleted (its cells stay in free space)
    bool onlyInLog = false;  // written after the last checkpoint: its rows live in the -wal file only
};

struct AddressBookPlan {
    // The full-text table's layout: from iOS 10 on its columns include OrganizationPhonetic and
    // SupplementalCompositeNameTerms (docid + 25), up to iOS 9 SupplementalCompositeNameTerms only (+ 24).
    int iosMajor = 15;
    std::vector<AbPerson> people;
    // Label rows written before the people's labels and deleted afterwards, so the later labels'
    // ROWIDs are no longer their positions in the table. Texts no person uses.
    std::vector<std::string> deletedLabels;
};

// Each writes (replaces) the database at `path`; false with `error` filled when SQLite fails.
// With `log`, people onlyInLog are left in the database's log, whose bytes go to `log` (the file at
// `path` then holds the rest); without it they are not written.
bool WriteAddressBook(const std::string& path, const AddressBookPlan& plan, std::string* error = nullptr,
                      std::string* log = nullptr);
bool WriteAddressBook(const std::string& path, const std::vector<AbPerson>& people, std::string* error = nullptr);
bool WriteAddressBookImages(const std::string& path, const std::vector<AbPerson>& people,
                            std::string* error = nullptr);

// A backup holding the address books in HomeDomain Library/AddressBook/.
struct ContactsBackupPlan {
    int iosMajor = 10;            // up to 9: Manifest.mbdb and flat files; from 10: Manifest.db and "xx/"
    std::string productVersion;   // empty: "9.3.5", "10.3.1" or "<major>.0"
    AddressBookPlan book;
    bool withImages = true;       // AddressBookImages.sqlitedb beside it
    // Up to iOS 9: the indexed AddressBook.sqlitedb is empty and its content lies beside it as
    // "<file id>.mddata", as older iTunes versions left it.
    bool mddataTwin = false;
};

// The address book files (and the image database when asked), appended to `items`; the address book's
// log as a file of its own ("...sqlitedb-wal") when people live only in it.
bool ContactsBackupItems(const AddressBookPlan& book, bool withImages, std::vector<BackupFile>& items,
                         std::string* error = nullptr);
bool WriteContactsBackup(const std::string& folder, const ContactsBackupPlan& plan, std::string* error = nullptr);

// A small plausible set: a full name with prefix, middle name and suffix, an organisation alone, custom
// labels, phones, e-mail addresses, a URL, a photo, a deleted label row, a deleted person with a phone
// and an e-mail address (its full-text row deleted with it) and a deleted value of a live person.
ContactsBackupPlan SampleContactsBackup(int iosMajor);

}  // namespace backupgen
