// The managers' window on the device (see ManagerHost.h). A device that is not the library's own
// facade (a host's stand-in) has no index, worker or mask: the answers are empty.
#include "device/ManagerHost.h"

#include <cstdlib>

#include "Win32Compat.h"
#include "device/MbdbParser.h"
#include "device/Ravelbox.h"
#include "ravelbox/IBaseDevice.h"
#include "ravelbox/IDevice.h"

namespace {

// Carries a manager's question from an IDevice to the object that can answer it. The index calls
// go through Facade and IndexOf to the CMbdbParser and hand back its answer, with a null at either
// step turned into null, false or an empty string. The worker and mask calls stop at the
// CRavelbox. The origin calls use the IDevice interface instead, so they also work for a device
// that is no CRavelbox. A null device needs no test in Facade, because dynamic_cast of null gives
// null. Nothing is cached here.
CRavelbox* Facade(IDevice* device) { return dynamic_cast<CRavelbox*>(device); }

// An exception from GetMbdbParser ends here as null, so the callers need one null test for both a
// failed and an absent index.
CMbdbParser* IndexOf(IDevice* device) {
    CRavelbox* ravelbox = Facade(device);
    if (!ravelbox) return nullptr;
    try {
        return ravelbox->GetMbdbParser();
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

IBaseDevice* HostOfDevice(IDevice* device) {
    if (!device) return nullptr;
    IBaseDevice* host = nullptr;
    // The host starts as null, so a device that leaves the pointer untouched is reported as having
    // none.
    device->GetBaseDevice(&host);
    return host;
}

// The host is used without a test, so callers must pass a real one, as ReadManagerOrigin does.
std::wstring FirstBackupRoot(IBaseDevice* host) {
    std::wstring root = host->GetBackupPath();
    if (host->IsBackupEncrypted()) root += L"\\zelmora";
    return root;
}

// "10.3.2" gives 10, while "12" has no dot and gives 9. A text whose first part is no number, such
// as "x.1", gives 0 through atoi, not 9.
int IosMajorFromVersion(const std::string& version) {
    size_t dot = version.find('.');
    if (version.empty() || dot == std::string::npos) return 9;
    return std::atoi(version.substr(0, dot).c_str());
}

// A device that is present but has no host leaves *iosMajor as the caller set it, so the caller
// should give it a starting value.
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

// The pointer leads to the index's own vector, not to a copy, so records added later show through
// it.
const std::vector<MbdbRecord*>* IndexRecords(IDevice* device, IndexList list) {
    CMbdbParser* index = IndexOf(device);
    if (!index) return nullptr;
    switch (list) {
        case IndexList::All: return &index->records;
        case IndexList::Wechat: return &index->wechatRecords;
        case IndexList::Thumbnails: return &index->thumbnailRecords;
        case IndexList::WechatSessions: return &index->wechatSessionRecords;
        case IndexList::WechatGroupPictures: return &index->wechatGroupPicRecords;
        case IndexList::Kik: return &index->kikRecords;
    }
    return nullptr;
}

bool IndexUsesSubfolders(IDevice* device) {
    CMbdbParser* index = IndexOf(device);
    return index && index->twoCharLayout;
}

std::wstring IndexRecordPath(IDevice* device, const std::wstring& root, const MbdbRecord& record) {
    CMbdbParser* index = IndexOf(device);
    return index ? index->GetRecordFilePath(root, record) : std::wstring();
}

std::wstring FindFileByRelativePath(IDevice* device, const std::string& text) {
    CMbdbParser* index = IndexOf(device);
    return index ? index->FindFilePathByRelativePath(text) : std::wstring();
}

std::wstring FindThumbnailFile(IDevice* device, const std::string& name) {
    CMbdbParser* index = IndexOf(device);
    return index ? index->FindThumbnailFilePath(name) : std::wstring();
}

std::wstring FindWhatsAppProfileFile(IDevice* device, const std::string& name) {
    CMbdbParser* index = IndexOf(device);
    return index ? index->FindWhatsAppProfileFilePath(name) : std::wstring();
}

std::wstring FindKikFile(IDevice* device, std::string text) {
    CMbdbParser* index = IndexOf(device);
    return index ? index->FindKikFilePath(text) : std::wstring();
}

std::wstring FindWechatFile(IDevice* device, const std::string& text, bool thumbnail, const std::string& secondText) {
    CMbdbParser* index = IndexOf(device);
    return index ? index->FindWechatFilePath(text, thumbnail, secondText) : std::wstring();
}

std::string FindIndexedLog(IDevice* device, const std::string& domain, const std::string& relativePath) {
    if (domain.empty() || relativePath.empty()) return std::string();
    try {
        CMbdbParser* index = IndexOf(device);
        if (!index) return std::string();
        const std::string log = relativePath + "-wal";
        // For the path "a/b.sqlite" this looks for "a/b.sqlite-wal" in the same domain. The first
        // match with a size above 0 decides: if it has no path the answer is empty, and later
        // records are not tried.
        for (const MbdbRecord* record : index->records) {
            if (record->size <= 0 || record->domain != domain || record->relativePath != log) continue;
            std::wstring path = index->GetRecordFilePath(index->indexFolder, *record);
            return path.empty() ? std::string() : NativePathW(path);
        }
    } catch (...) {
    }
    return std::string();
}

CTaskWorker* DeviceWorker(IDevice* device) {
    CRavelbox* ravelbox = Facade(device);
    return ravelbox ? ravelbox->GetWorker() : nullptr;
}

// Unlike DeviceWorker, this call may change the device, so a mere query belongs there.
CTaskWorker* DeviceWorkerMadeOnce(IDevice* device) {
    CRavelbox* ravelbox = Facade(device);
    return ravelbox ? ravelbox->GetOrMakeWorker() : nullptr;
}

uint32_t ManagersMade(IDevice* device) {
    CRavelbox* ravelbox = Facade(device);
    return ravelbox ? ravelbox->GetManagerMask() : 0;
}
