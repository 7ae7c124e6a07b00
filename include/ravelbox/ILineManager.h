// The LINE manager: one per IDevice getter call, ended by the host with Release.
#pragma once

class ILineManager {
public:
    virtual int Release() = 0;

protected:
    ~ILineManager() = default;  // ended with Release
};
