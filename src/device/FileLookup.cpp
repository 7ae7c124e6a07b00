// The host's way to the device's file index (see ravelbox/FileLookup.h).
#include "ravelbox/FileLookup.h"

#include "device/MbdbParser.h"
#include "device/Ravelbox.h"

// A null device or one of another type fails the cast and gives an empty path, as does an
// exception, so callers cannot tell these cases apart.
std::wstring FindBackupFilePath(IDevice* device, const std::string& text) {
    try {
        CRavelbox* ravelbox = dynamic_cast<CRavelbox*>(device);
        CMbdbParser* index = ravelbox ? ravelbox->GetMbdbParser() : nullptr;
        return index ? index->FindFilePathByRelativePath(text) : std::wstring();
    } catch (...) {
        return std::wstring();
    }
}

int CheckBackupIndex(IDevice* device) {
    try {
        CRavelbox* ravelbox = dynamic_cast<CRavelbox*>(device);
        if (!ravelbox || !ravelbox->GetMbdbParser()) return -1;
        // Any nonzero load result becomes -1, the same answer as for no index.
        return ravelbox->IndexLoadResult() == 0 ? 0 : -1;
    } catch (...) {
        return -1;
    }
}
