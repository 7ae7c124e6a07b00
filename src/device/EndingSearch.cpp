// The search by path ending over the device's file index (see EndingSearch.h).
#include "device/EndingSearch.h"

#include "Common/GeneralFunction.h"
#include "device/ManagerHost.h"
#include "device/MbdbParser.h"
#include "Win32Compat.h"

std::wstring FindDatabaseByEnding(IDevice* device, ConfigureTool* registry, const std::string& ending,
                                  FoundDatabase& cache) {
    if (!cache.path.empty()) return cache.path;
    IBaseDevice* host = HostOfDevice(device);
    if (!host || ending.empty()) return std::wstring();
    const std::wstring folder = FirstBackupRoot(host);
    const std::vector<MbdbRecord*>* records = IndexRecords(device, IndexList::All);
    if (!records || records->empty()) return std::wstring();
    const bool subfolders = IndexUsesSubfolders(device);
    std::wstring result;
    const MbdbRecord* matched = nullptr;
    // The whole list: the last record that matches is the one used.
    for (const MbdbRecord* record : *records) {
        if (!record) continue;
        const std::string& path = record->relativePath;
        const size_t slash = path.rfind('/');
        if (slash == std::string::npos || path.compare(slash, std::string::npos, ending) != 0) continue;
        const std::string id = subfolders ? record->fileId : GetBackupFileHash(record->domain, path);
        if (!IsBackupFileId(id)) continue;
        std::wstring found = folder + L"/";
        if (subfolders && !registry) found += AnsiToWide(id.substr(0, 2)) + L"/";
        found += AnsiToWide(id);
        result = found;
        matched = record;
    }
    if (!matched) return result;
    cache.path = result;
    cache.indexedLog = FindIndexedLog(device, matched->domain, matched->relativePath);
    return result;
}
