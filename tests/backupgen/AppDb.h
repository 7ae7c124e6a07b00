// Any app's database as the device keeps it, placed in a backup of any product version: the tables as
// CREATE TABLE statements in the device's column order, rows, rows deleted afterwards with secure_delete
// off (their bytes stay in free space), the WAL header; the backup as iOS of that version writes it
// (to 9: Manifest.mbdb, files flat; from 10: Manifest.db, files in "xx/"), a 0-byte file whose bytes
// lie in "<id>.mddata" beside it, and an encrypted-marked backup with its plain copy in "zelmora".
#pragma once

#include <string>
#include <vector>

#include "backupgen/BackupGen.h"

namespace backupgen {

struct AppDatabase {
    std::string domain;
    std::string relativePath;
    std::vector<std::string> schema;       // CREATE statements, in the device's column order
    std::vector<std::string> rows;         // INSERT statements
    std::vector<std::string> deleteAfter;  // run after the rows, secure_delete off
    bool wal = true;                       // the header says WAL, as iOS leaves its databases
    // Run last as commits that stay in the log, which the backup indexes as a file of its own (domain,
    // relative path + "-wal"), as newer iOS versions back it up; the database file lacks them.
    std::string walSql;
};

// The database's bytes; false with error filled when a statement fails.
bool AppDatabaseBytes(const AppDatabase& database, std::string& bytes, std::string* error = nullptr);
// The backup item of the database: its domain, relative path and bytes (walSql must be empty).
bool AppDatabaseFile(const AppDatabase& database, BackupFile& file, std::string* error = nullptr);
// The backup items of the database: the database, and its log when walSql holds commits. Appended.
bool AppDatabaseFiles(const AppDatabase& database, std::vector<BackupFile>& files, std::string* error = nullptr);

// The major version a product version names ("10.3.1" -> 10); 9 for a text without a number.
int MajorOfVersion(const std::string& productVersion);
// The file's place below a backup folder for that product version: "<id>" to 9, "xx/<id>" from 10.
std::string FilePlace(const std::string& productVersion, const BackupFile& file);

// A backup of that product version holding the files.
bool WriteBackupForVersion(const std::string& folder, const std::string& productVersion,
                           const std::vector<BackupFile>& files);

// Makes the file at its place 0 bytes long and writes its bytes to "<place>.mddata" beside it.
bool MoveIntoMddata(const std::string& folder, const std::string& productVersion, const BackupFile& file);

// A backup that says it is encrypted: its plists and index as such a backup has them, every file at its
// place holding only kNotDecrypted, and the plain copy under "zelmora" (its index as "manifest.db"
// from 10, the files at their places below it).
inline const std::string kNotDecrypted = "not decrypted: read the copy in zelmora";
bool WriteEncryptedMarkedBackup(const std::string& folder, const std::string& productVersion,
                                const std::vector<BackupFile>& files);

// Whether the file's bytes contain the marker anywhere (free space included).
bool FileHoldsMarker(const std::string& path, const std::string& marker);
// The first row of PRAGMA integrity_check on the file, opened read-only ("ok" for a sound database).
std::string IntegrityCheck(const std::string& path);

}  // namespace backupgen
