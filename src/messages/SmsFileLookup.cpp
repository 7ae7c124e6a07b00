// The SMS manager's one use of the device's file index: finding an attachment's backup file.
#include <string>

#include "device/MbdbParser.h"
#include "device/Ravelbox.h"

bool SmsLookupBackupFile(IDevice* device, const std::string& text, std::wstring& path) {
    path.clear();
    if (!device) return false;
    // Every device handed to a manager is the library's own facade.
    CMbdbParser* index = static_cast<CRavelbox*>(device)->GetMbdbParser();
    if (!index) return false;
    path = index->FindFilePathByRelativePath(text);
    return true;
}
