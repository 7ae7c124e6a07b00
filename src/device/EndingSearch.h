// The chat managers' search for a database by how its path ends (Kik's "/kik.sqlite", LINE's
// "/Line.sqlite"): over the device's whole file index, through the services, the last match wins.
#pragma once

#include <string>

#include "Common/SqliteRead.h"

class IDevice;
class ConfigureTool;

// A database found by its ending: its path, and the log the backup indexes for it as a file of its own
// (relative path + "-wal"; empty when none), which a read must take in for the rows only it holds.
struct FoundDatabase {
    std::wstring path;
    std::string indexedLog;
};

// The path of the last index record whose relative path, from its last "/" on, equals ending exactly
// (ending starts with "/"; case counts). Sub-folder layout: backup folder + "/" + xx + "/" + id, or
// backup folder + "/" + id with a registry (write-back works on flat copies); flat layout: backup folder
// + "/" + the id made from domain and path. The backup folder carries "\zelmora" when encrypted. A
// record whose id is not a backup file id is passed over. Answers cache when it is not empty, and stores
// a non-empty result there (with its log); empty without a device, host or index, or when nothing
// matches.
std::wstring FindDatabaseByEnding(IDevice* device, ConfigureTool* registry, const std::string& ending,
                                  FoundDatabase& cache);

// The found database through the read opener, confined to root, its indexed log read with it: nothing is
// created or left beside it. The opener's code.
int OpenFoundByEnding(const FoundDatabase& found, const std::wstring& root, ReadDb& db);
