// The photo manager: the backup's image files, grouped into named libraries by where they come from.
// One per IDevice::GetPhotoManager call; the host runs its load task, reads libraries by index and ends
// it with Release, which frees every library and photo. The load task is the host's.
#pragma once

#include <cstdint>

class ITask;
class IPhotoLibrary;

class IPhotoManager {
public:
    virtual ITask* CreateLoadTask() = 0;  // owned by the host
    virtual int GetCount() = 0;           // libraries
    // The library at index into *out (left as it was outside 0 .. count - 1); 0.
    virtual int GetPhotoLibrary(IPhotoLibrary** out, int index) = 0;
    virtual int Release() = 0;
    virtual int Reserved4() = 0;  // 0
    // Frees a buffer the library handed out (nothing when null); the other arguments are ignored. 0.
    virtual int FreeBuffer(void* buffer, int32_t unused1, int32_t unused2, int32_t unused3) = 0;

protected:
    ~IPhotoManager() = default;  // ended with Release
};
