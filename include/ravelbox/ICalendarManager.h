// The calendar manager: one per IDevice getter call, ended by the host with Release.
#pragma once

class ICalendarManager {
public:
    virtual int Release() = 0;

protected:
    ~ICalendarManager() = default;  // ended with Release
};
