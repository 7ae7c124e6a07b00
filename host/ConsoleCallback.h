// The sample host's CCallBack: progress codes become a progress bar on a terminal and plain lines
// otherwise; other codes are shown as a line. Calls may come from any thread.
#pragma once

#include <cstdio>
#include <mutex>

#include "ravelbox/CCallBack.h"

class ConsoleCallback : public CCallBack {
public:
    explicit ConsoleCallback(FILE* out);
    int OnStateChange(int code, int64_t current, int64_t total, int extra) override;

private:
    void Progress(const char* what, int64_t current, int64_t total);

    std::mutex lock;
    FILE* out;
    bool terminal;
    bool barOpen = false;
};
