// A chat app's Core Data store as the phone keeps it: the app's Z tables from their CREATE texts, the
// Z_PRIMARYKEY entity rows (numbers as the app's join tables imply them) with each entity's highest key,
// Z_METADATA, WAL mode; rows inserted and chosen rows deleted with secure_delete off so their bytes stay
// in free space. Placed like any app database (AppDb.h), or at a fixed file id.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "backupgen/AppDb.h"

namespace backupgen {

struct AppStore {
    std::string domain;
    std::string relativePath;
    std::vector<std::string> schema;       // the app's CREATE texts, in the device's column order
    std::vector<std::string> rows;         // INSERT statements
    std::vector<std::string> deleteAfter;  // run last, secure_delete off
    std::string walSql;                    // commits left in the indexed log (AppDatabase::walSql)
    // The entities as the app numbers and names them; empty: StoreEntities of the schema.
    std::vector<struct StoreEntity> entities;
};

struct StoreEntity {
    int number;
    std::string name;   // the entity's name as Z_PRIMARYKEY holds it ("KikChat")
    std::string table;  // its table ("ZKIKCHAT")
};

// The entities of the schema: every table "Z" + NAME (not "Z_..."), numbered as the join tables imply
// (a join table's column "Z_4CHAT" gives 4 to the table whose name ends in "CHAT"; "Z_6MESSAGES" to the
// one ending in "MESSAGES" or "MESSAGE"); tables no join table names take the next free numbers in
// schema order. Names are the table's without its "Z", in the case given by the CREATE text.
std::vector<StoreEntity> StoreEntities(const std::vector<std::string>& schema);

// The store as an app database: schema, Core Data's own tables, rows, the entity rows, deletions.
AppDatabase StoreDatabase(const AppStore& store);
bool AppStoreFile(const AppStore& store, BackupFile& file, std::string* error = nullptr);

// Writes bytes at a file id's place below a backup folder ("<id>" to 9, "xx/<id>" from 10).
bool WriteAtFileId(const std::string& folder, const std::string& productVersion, const std::string& fileId,
                   const std::string& bytes);

// The sample stores of `backupgen --chat APP` (whatsapp, kik, line): the app's tables, a conversation
// with live messages and one deleted message; false for an app without a sample.
bool SampleChatStore(const std::string& app, AppStore& store);

}  // namespace backupgen
