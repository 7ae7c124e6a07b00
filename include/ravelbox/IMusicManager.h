// The music manager: the audio files of the message and chat applications, grouped into named
// libraries. One per IDevice::GetMusicManager call; the host runs its load task, reads libraries by
// index and ends it with Release, which frees every library and item. The load task is the host's.
#pragma once

class ITask;
class CMusicLibrary;

class IMusicManager {
public:
    virtual ITask* CreateLoadTask() = 0;  // owned by the host
    virtual int LoadMusic() = 0;
    virtual int GetCount() = 0;  // libraries
    virtual CMusicLibrary* GetMusicLibByIndex(int index) = 0;  // null outside 0 .. count - 1
    virtual int Release() = 0;

protected:
    ~IMusicManager() = default;  // ended with Release
};
