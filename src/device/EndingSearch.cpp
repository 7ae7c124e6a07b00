// The search by path ending over the device's file index (see EndingSearch.h).
#include "device/EndingSearch.h"

#include "Common/GeneralFunction.h"
#include "device/ManagerHost.h"
#include "device/MbdbParser.h"
#include "ravelbox/ConfigureTool.h"
#include "ravelbox/MbdbIndex.h"
#include "Win32Compat.h"

namespace {

bool EndsAs(const std::string& path, const std::string& ending) {
    const size_t slash = path.rfind('/');
    return slash != std::string::npos && path.compare(slash, std::string::npos, ending) == 0;
}

// Write-back mode over a folder of working copies, which has no index of its own: the registry's index
// names the backup's files, and each copy lies flat under its id.
std::wstring FindInRegistryIndex(ConfigureTool* registry, const std::wstring& folder, const std::string& ending) {
    if (!registry || !registry->index || !registry->index->Load()) return std::wstring();
    std::wstring result;
    for (const MbdbEntry* entry : registry->index->entries) {
        if (!entry || !EndsAs(entry->relativePath, ending)) continue;
        const std::string id = IsBackupFileId(entry->fileId) ? entry->fileId : GetBackupFileHash(entry->domain, entry->relativePath);
        if (IsBackupFileId(id)) result = folder + L"/" + AnsiToWide(id);
    }
    return result;
}

}  // namespace

std::wstring FindDatabaseByEnding(IDevice* device, ConfigureTool* registry, const std::string& ending,
                                  FoundDatabase& cache) {
    if (!cache.path.empty()) return cache.path;
    IBaseDevice* host = HostOfDevice(device);
    if (!host || ending.empty()) return std::wstring();
    const std::wstring folder = FirstBackupRoot(host);
    const std::vector<MbdbRecord*>* records = IndexRecords(device, IndexList::All);
    if (!records || records->empty()) {
        // A copy's log lies beside it, where the read opener finds it.
        cache.path = FindInRegistryIndex(registry, folder, ending);
        return cache.path;
    }
    const bool subfolders = IndexUsesSubfolders(device);
    std::wstring result;
    const MbdbRecord* matched = nullptr;
    // The whole list: the last record that matches is the one used.
    for (const MbdbRecord* record : *records) {
        if (!record) continue;
        const std::string& path = record->relativePath;
        if (!EndsAs(path, ending)) continue;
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
