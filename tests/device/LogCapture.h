// Captures the library's log lines in a test, whatever file the logger was first set up to write.
#pragma once

#include <log4cpp/Category.hh>
#include <log4cpp/StringQueueAppender.hh>

#include <queue>
#include <string>

#include "Common/Log.h"

namespace testsupport {

// The library's log lines while alive, whatever file the logger writes to.
class LogCapture {
public:
    LogCapture() : appender(new log4cpp::StringQueueAppender("capture")) {
        WriteLog(kLogDebug, "LogCapture", __FILE__, __LINE__, "capture starts");  // the logger is set up now
        log4cpp::Category::getRoot().addAppender(appender);
    }
    ~LogCapture() { log4cpp::Category::getRoot().removeAppender(appender); }
    size_t Count(const std::string& text) {
        std::queue<std::string> lines = appender->getQueue();  // a copy to walk
        size_t n = 0;
        for (; !lines.empty(); lines.pop()) n += lines.front().find(text) != std::string::npos;
        return n;
    }

private:
    log4cpp::StringQueueAppender* appender;  // the category owns it while it is added
};

}  // namespace testsupport
