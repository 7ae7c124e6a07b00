// Start-up state and small conversions: the configuration file's path and reading, Apple time,
// and the text constants the backup side shares.
#pragma once

#include <cstdint>
#include <string>

// The configuration file "Config\zm_config.ini" beside the host executable, built once at load.
struct ConfigPath {
    std::wstring path;
    void* cache = nullptr;  // nothing fills it; kept for the record's shape
};
extern ConfigPath ConfigIniPath;

void InitConfigIniPath();
// At most 259 characters come back; the default when the file, section or key is missing.
std::wstring ReadIni(const ConfigPath& config, std::wstring section, std::wstring key, std::wstring defaultValue);

constexpr int64_t kAppleEpochOffset = 978307200;  // Unix time of 2001-01-01 00:00:00 UTC
// Brings a stored time of either epoch to Apple time; future and negative values become now.
int64_t ToAppleTime(int64_t value, int64_t now);

// Databases whose paths the file index lists in "AttachDBName.config", in this order.
inline const std::string kKeyDatabaseNames[11] = {
    "sms.db",           "AddressBook.sqlitedb", "CallHistory.storedata", "NoteStore.sqlite",
    "ChatStorage.sqlite", "Contacts.sqlite",    "/kik.sqlite",           "/Contacts.data",
    "/MM.sqlite",       "/WCDB_Contact.sqlite", "/Line.sqlite"};
inline const std::string kKeyDatabaseFileName = "AttachDBName.config";
inline const std::string kWechatSessionMarker = "session/data";
inline const std::string kFullTextTableName = "ABPersonFullTextSearch_content";
