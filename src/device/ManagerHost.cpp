// Host answers shared by the managers' constructors.
#include "device/ManagerHost.h"

#include <cstdlib>

#include "ravelbox/IBaseDevice.h"
#include "ravelbox/IDevice.h"

IBaseDevice* HostOfDevice(IDevice* device) {
    if (!device) return nullptr;
    IBaseDevice* host = nullptr;
    device->GetBaseDevice(&host);
    return host;
}

std::wstring FirstBackupRoot(IBaseDevice* host) {
    std::wstring root = host->GetBackupPath();
    if (host->IsBackupEncrypted()) root += L"\\zelmora";
    return root;
}

int IosMajorFromVersion(const std::string& version) {
    size_t dot = version.find('.');
    if (version.empty() || dot == std::string::npos) return 9;
    return std::atoi(version.substr(0, dot).c_str());
}

void ReadManagerOrigin(IDevice* device, const std::string& versionArgument, std::vector<std::wstring>& roots,
                       int* iosMajor) {
    IBaseDevice* host = HostOfDevice(device);
    if (host) {
        roots.push_back(FirstBackupRoot(host));
        if (iosMajor) *iosMajor = IosMajorFromVersion(host->GetProductVersion());
    } else if (iosMajor && !device) {
        *iosMajor = IosMajorFromVersion(versionArgument);
    }
}
