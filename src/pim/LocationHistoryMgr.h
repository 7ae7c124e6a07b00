// The location-history manager: the creation time and position of every located asset of the photo
// library (Photos.sqlite) in each backup root, oldest first. One per IDevice::GetLocationHistoryMgr
// call; ended by the host with Release. It reads live rows only and erases nothing.
#pragma once

#include <string>
#include <vector>

#include "device/ManagerFrame.h"
#include "ravelbox/ILocationHistoryMgr.h"
#include "ravelbox/LocationRecords.h"

class IDevice;
class ConfigureTool;

inline const std::string kPhotosDbFileId = "12b144c0bd44f2b3dffd9186d3f9c05b917cee25";
inline const std::string kPhotosDbDomain = "CameraRollDomain";
inline const std::string kPhotosDbRelativePath = "Media/PhotoData/Photos.sqlite";

// Device, registry (kept, unused), backup roots, iOS major and the load flags are the frame's; the first
// root and the iOS major are taken at the first load, not at construction.
class CLocationHistoryMgr final : public ILocationHistoryMgr, public CManagerFrame {
public:
    CLocationHistoryMgr(IDevice* device, ConfigureTool* registry, std::string version);
    CLocationHistoryMgr(const CLocationHistoryMgr&) = delete;
    CLocationHistoryMgr& operator=(const CLocationHistoryMgr&) = delete;

    ITask* CreateLoadTask(int argument) override;
    int Reserved1(std::string) override { return 0; }
    int GetCount() override;
    CLocationPoint* GetLocationByIndex(int index) override;
    int Release() override;
    // 0, or -1 when a root holds no usable Photos.sqlite (later roots unread) or one that is there could
    // not be read (after the other roots).
    int LoadLocationHistory(int unused) override;

    // The root's Photos.sqlite (flat, then in its "xx/" folder) with the log the backup indexes for it;
    // false, logged, when there is none or it is empty.
    bool GetPhotoDataBasePath(const std::wstring& root, FoundDatabase& found);
    // Appends the root's located points in ascending creation time.
    void ParseLocationLongtitudeLatitude(const FoundDatabase& found, const std::wstring& root);

    std::vector<CLocationPoint*> records;  // load order; owned

private:
    ~CLocationHistoryMgr();  // through Release only
    void Init();
};

using CLocationHistoryLoadTask = CFrameArgLoadTask<CLocationHistoryMgr, &CLocationHistoryMgr::LoadLocationHistory>;
