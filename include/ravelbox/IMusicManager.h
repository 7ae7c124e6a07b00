// The music manager: one per IDevice getter call, ended by the host with Release.
#pragma once

class IMusicManager {
public:
    virtual int Release() = 0;

protected:
    ~IMusicManager() = default;  // ended with Release
};
