// The SMS manager's one use of the device's file index: finding an attachment's backup file.
#include <string>

class IDevice;

bool SmsLookupBackupFile(IDevice* device, const std::string& /*text*/, std::wstring& path) {
    path.clear();
    return device != nullptr && false;
}
