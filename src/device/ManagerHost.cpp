// Host answers shared by the managers' constructors.
#include "device/ManagerHost.h"

#include <cstdlib>

#include "Win32Compat.h"
#include "device/MbdbParser.h"
#include "device/Ravelbox.h"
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

std::string FindIndexedLog(IDevice* device, const std::string& domain, const std::string& relativePath) {
    if (!device || domain.empty() || relativePath.empty()) return std::string();
    try {
        // Every device handed to a manager is the library's own facade.
        CMbdbParser* index = static_cast<CRavelbox*>(device)->GetMbdbParser();
        if (!index) return std::string();
        const std::string log = relativePath + "-wal";
        for (const MbdbRecord* record : index->records) {
            if (record->size <= 0 || record->domain != domain || record->relativePath != log) continue;
            std::wstring path = index->GetRecordFilePath(index->indexFolder, *record);
            return path.empty() ? std::string() : NativePathW(path);
        }
    } catch (...) {
    }
    return std::string();
}
