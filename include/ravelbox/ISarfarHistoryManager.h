// The Safari history manager: one per IDevice getter call, ended by the host with Release.
#pragma once

class ISarfarHistoryManager {
public:
    virtual int Release() = 0;

protected:
    ~ISarfarHistoryManager() = default;  // ended with Release
};
