// Finding one backed-up file by its relative path, the way the managers find theirs: through the
// device's file index, which the device builds on first use and keeps.
#pragma once

#include <string>

#include "ravelbox/RavelboxFactory.h"

class IDevice;

// The full path of the first file of positive size whose relative path contains text; empty when
// nothing matches, or when device is null or was not made by CRavelboxFactory::GetInstance.
RAVELBOX_API std::wstring FindBackupFilePath(IDevice* device, const std::string& text);

// 0 when the device's file index was read whole; -1 when it could not be read or was cut short (the
// records read before the fault are still searched), or when device is not one of the library's.
RAVELBOX_API int CheckBackupIndex(IDevice* device);
