// The location-history manager: the dated positions of the photo library's assets. One per
// IDevice::GetLocationHistoryMgr call; the host runs its load task, reads points by index and ends it
// with Release. Points stay the manager's until then; the load task is the host's.
#pragma once

#include <string>

class ITask;
struct CLocationPoint;

class ILocationHistoryMgr {
public:
    // Owned by the host; the task hands its argument to LoadLocationHistory.
    virtual ITask* CreateLoadTask(int argument) = 0;
    virtual int Reserved1(std::string unused) = 0;  // 0
    virtual int GetCount() = 0;
    virtual CLocationPoint* GetLocationByIndex(int index) = 0;  // null outside 0 .. count - 1
    virtual int Release() = 0;
    virtual int LoadLocationHistory(int unused) = 0;

protected:
    ~ILocationHistoryMgr() = default;  // ended with Release
};
