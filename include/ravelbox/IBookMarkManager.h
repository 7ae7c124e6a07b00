// The Safari bookmarks manager: one per IDevice getter call, ended by the host with Release.
#pragma once

class IBookMarkManager {
public:
    virtual int Release() = 0;

protected:
    ~IBookMarkManager() = default;  // ended with Release
};
