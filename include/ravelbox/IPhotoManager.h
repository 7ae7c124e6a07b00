// The photo manager: one per IDevice getter call, ended by the host with Release.
#pragma once

class IPhotoManager {
public:
    virtual int Release() = 0;

protected:
    ~IPhotoManager() = default;  // ended with Release
};
