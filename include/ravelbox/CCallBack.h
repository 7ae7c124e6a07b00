// The host's callback: the library reports progress and results through it as codes, on the thread
// that does the work (a host thread or a worker thread). The host owns it; the library never frees it.
#pragma once

#include <cstdint>

class CCallBack {
public:
    // current, total and extra are 0 unless the code says otherwise; the result matters only where a
    // sender says so (a poll answered with -1 asks the caller to stop).
    virtual int OnStateChange(int code, int64_t current, int64_t total, int extra) = 0;
};
