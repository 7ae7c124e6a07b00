// Writes the address book (AddressBook.sqlitedb) and its image database (AddressBookImages.sqlitedb)
// with the device's tables: people, their multi-values (phones, e-mail addresses) with labels, the
// full-text search table, and full-size and thumbnail photos.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace backupgen {

inline const std::string kAddressBookDomain = "HomeDomain";
inline const std::string kAddressBookRelativePath = "Library/AddressBook/AddressBook.sqlitedb";
inline const std::string kAddressBookImagesRelativePath = "Library/AddressBook/AddressBookImages.sqlitedb";

constexpr int kAbPhoneProperty = 3;
constexpr int kAbEmailProperty = 4;

struct AbMultiValue {
    int property = kAbPhoneProperty;
    std::string label = "_$!<Mobile>!$_";
    std::string value;  // "+86 138-0000-0000", "a-b@example.com"
};

struct AbPerson {
    int64_t rowId = 0;
    std::string first, last, middle, organization;  // empty: NULL
    std::vector<AbMultiValue> values;
    std::string photo;  // full-size image bytes; empty: none
    bool deleted = false;  // written, then deleted (its cells stay in free space)
};

// Each writes (replaces) the database at `path`; false with `error` filled when SQLite fails.
bool WriteAddressBook(const std::string& path, const std::vector<AbPerson>& people, std::string* error = nullptr);
bool WriteAddressBookImages(const std::string& path, const std::vector<AbPerson>& people,
                            std::string* error = nullptr);

}  // namespace backupgen
