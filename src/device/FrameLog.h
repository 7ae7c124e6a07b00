// How a manager's lines and outcomes leave it: one log line at info level under the manager's method
// name and source name, and an erasing outcome sent to the host's callback.
#pragma once

class CCallBack;

// Where a manager's lines come from: the qualified method name and the source file's name.
struct LogPlace {
    const char* function;
    const char* source;
};

// The text at level 600; nothing for a null text.
void FrameLog(const LogPlace& place, int line, const char* text);
// The text at level 300 (a failed statement, a refused file).
void FrameError(const LogPlace& place, int line, const char* format, ...) __attribute__((format(printf, 3, 4)));

// The code of an erasing outcome to the host, as OnStateChange(code, 0, 0, 0); nothing for a null callback.
void ReportCode(CCallBack* callback, int code);
