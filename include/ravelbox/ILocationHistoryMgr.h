// The location-history manager: one per IDevice getter call, ended by the host with Release.
#pragma once

class ILocationHistoryMgr {
public:
    virtual int Release() = 0;

protected:
    ~ILocationHistoryMgr() = default;  // ended with Release
};
