// The QQ manager: one per IDevice getter call, ended by the host with Release.
#pragma once

class IQQManager {
public:
    virtual int Release() = 0;

protected:
    ~IQQManager() = default;  // ended with Release
};
