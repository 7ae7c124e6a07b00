// Helpers shared by the suites: a temporary folder removed afterwards, and a pretend executable
// folder so the library's files beside the executable (log, configuration) land in a test folder.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace log4cpp {
class Appender;
}

namespace testsupport {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }  // native form, no trailing "/"
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// While alive, the library sees "<folder>/host-exe" as the host executable.
class ScopedExeFolder {
public:
    explicit ScopedExeFolder(const std::string& folder);
    ~ScopedExeFolder();
};

// Every file, folder and link below a folder with its kind, mode and bytes (a link: its target), by
// relative path: two snapshots are equal only when nothing below the folder changed.
std::map<std::string, std::string> Snapshot(const std::string& folder);

// While alive, a copy of every message the library logs, whatever file the process-wide logger
// opened first (a test program that runs every case in one process keeps the first case's file).
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    std::string Text() const;  // the messages so far, one a line

private:
    struct Messages;
    std::shared_ptr<Messages> messages_;
    log4cpp::Appender* appender_;  // owned by the root category while attached
};

// A log4cpp appender that hands each message to onMessage; whoever adds it to a category owns it.
log4cpp::Appender* MessageAppender(const std::string& name, std::function<void(const std::string&)> onMessage);

void WriteText(const std::string& path, const std::string& bytes);
std::string ReadText(const std::string& path);

}  // namespace testsupport
