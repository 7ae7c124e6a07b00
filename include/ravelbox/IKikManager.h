// The Kik manager: one per IDevice getter call, ended by the host with Release.
#pragma once

class IKikManager {
public:
    virtual int Release() = 0;

protected:
    ~IKikManager() = default;  // ended with Release
};
