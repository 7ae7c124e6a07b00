// The notes manager: one per IDevice getter call, ended by the host with Release.
#pragma once

class IMemoManager {
public:
    virtual int Release() = 0;

protected:
    ~IMemoManager() = default;  // ended with Release
};
