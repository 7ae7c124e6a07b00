// The Viber manager: one per IDevice getter call, ended by the host with Release.
#pragma once

class IViberManager {
public:
    virtual int Release() = 0;

protected:
    ~IViberManager() = default;  // ended with Release
};
