// The sample host's CCallBack: progress codes become a progress bar on a terminal and, off a terminal,
// plain lines at most once a second or every 5 percent; other codes are shown as a line. Calls may
// come from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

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
    // The last progress shown: its label, count, percent and time.
    std::string shownWhat;
    int64_t shownCurrent = -1;
    int64_t shownPercent = -1;
    std::chrono::steady_clock::time_point shownAt;
};

// A step that takes long without reporting progress ("unlocking keybag..."): on a terminal the line
// shows the seconds so far until Finish; off a terminal it is one line.
class ElapsedLine {
public:
    ElapsedLine(FILE* out, const char* what);
    ~ElapsedLine() { Finish(); }
    ElapsedLine(const ElapsedLine&) = delete;
    ElapsedLine& operator=(const ElapsedLine&) = delete;
    void Finish();

private:
    void Show(bool last);

    FILE* out;
    const char* what;
    const std::chrono::steady_clock::time_point start;
    std::mutex lock;
    std::condition_variable wake;
    bool finished = false;
    std::thread ticker;
};
