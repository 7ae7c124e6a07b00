// The video manager: one per IDevice getter call, ended by the host with Release.
#pragma once

class IVideoManager {
public:
    virtual int Release() = 0;

protected:
    ~IVideoManager() = default;  // ended with Release
};
