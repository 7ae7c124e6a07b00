// A manager's log lines and erasing outcomes (see FrameLog.h).
#include "device/FrameLog.h"

#include <cstdarg>
#include <cstdio>

#include "Common/Log.h"
#include "ravelbox/CCallBack.h"

// Hands a manager's lines to the log and its outcome codes to the host. Text goes through "%s", so
// a percent sign in it is never taken as a format.
void FrameLog(const LogPlace& place, int line, const char* text) {
    if (text) WriteLog(kLogInfo, place.function, place.source, line, "%s", text);
}

void FrameError(const LogPlace& place, int line, const char* format, ...) {
    char text[2048];
    va_list args;
    va_start(args, format);
    // Longer text is cut at 2047 characters and still ends with a NUL.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    WriteLog(kLogError, place.function, place.source, line, "%s", text);
}

void ReportCode(CCallBack* callback, int code) {
    if (callback) callback->OnStateChange(code, 0, 0, 0);
}
