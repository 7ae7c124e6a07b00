// The video manager: the backup's video files with their thumbnails, grouped into named libraries.
// One per IDevice::GetVideoManager call; the host runs its load task, reads libraries by index and ends
// it with Release, which frees every library and item. The load task is the host's.
#pragma once

class ITask;
class CVideoLibrary;

class IVideoManager {
public:
    virtual ITask* CreateLoadTask() = 0;  // owned by the host
    virtual int LoadVideo() = 0;
    virtual int GetCount() = 0;  // libraries
    virtual CVideoLibrary* GetVideoLibByIndex(int index) = 0;  // null outside 0 .. count - 1
    virtual int Release() = 0;

protected:
    ~IVideoManager() = default;  // ended with Release
};
