// The Skype manager: one per IDevice getter call, ended by the host with Release.
#pragma once

class ISkypeSmsManager {
public:
    virtual int Release() = 0;

protected:
    ~ISkypeSmsManager() = default;  // ended with Release
};
