// The chat managers' search for a database by how its path ends (Kik's "/kik.sqlite", LINE's
// "/Line.sqlite"): over the device's whole file index, through the services, the last match wins.
#pragma once

#include <string>

#include "device/FrameDatabase.h"

class IDevice;
class ConfigureTool;

// The path of the last index record whose relative path, from its last "/" on, equals ending exactly
// (ending starts with "/"; case counts). Sub-folder layout: backup folder + "/" + xx + "/" + id, or
// backup folder + "/" + id with a registry (write-back works on flat copies); flat layout: backup folder
// + "/" + the id made from domain and path. The backup folder carries "\zelmora" when encrypted. A
// record whose id is not a backup file id is passed over. Answers cache when it is not empty, and stores
// a non-empty result there (with its log); empty without a device, host or index, or when nothing
// matches. A device without an index of its own (a folder of working copies) with a registry is searched
// through the registry's index instead: backup folder + "/" + id, the copy's log beside it.
std::wstring FindDatabaseByEnding(IDevice* device, ConfigureTool* registry, const std::string& ending,
                                  FoundDatabase& cache);
