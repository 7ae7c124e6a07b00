// What every manager reads from its device's host when it is made: the first backup root and the
// iOS major version.
#pragma once

#include <string>
#include <vector>

class IDevice;
class IBaseDevice;

// The device's host, or null (no device, or the device delivers none).
IBaseDevice* HostOfDevice(IDevice* device);

// The backup folder, with "\zelmora" appended when the host reports the backup as encrypted.
std::wstring FirstBackupRoot(IBaseDevice* host);

// The number before the first "." of a product version; 9 for an empty text or one without ".".
int IosMajorFromVersion(const std::string& version);

// The constructors' common reading: with a host, its first backup root is appended to roots and,
// when iosMajor is given, the major version comes from the host's product version text; without a
// host no root is added and the version argument gives the major version.
// The log of a database that the backup indexes as a file of its own (domain, relative path + "-wal"):
// its full path through the device's file index, or empty when the index lists none.
std::string FindIndexedLog(IDevice* device, const std::string& domain, const std::string& relativePath);

void ReadManagerOrigin(IDevice* device, const std::string& versionArgument, std::vector<std::wstring>& roots,
                       int* iosMajor);
