// The host's appender on log4cpp's root category (see LibraryLog.h).
#include "LibraryLog.h"

#include <log4cpp/AppenderSkeleton.hh>
#include <log4cpp/Category.hh>
#include <log4cpp/LoggingEvent.hh>
#include <log4cpp/Priority.hh>

#include <mutex>

namespace {

// Enough for the reason of a failure; a run with more errors keeps its first ones.
constexpr size_t kKeptErrors = 64;
const char kTag[] = "[Ravelbox] : ";
const char kReadFailed[] = "read failed: ";

// "(File:Function, 12)[Ravelbox] : text" -> "text".
std::string WithoutPlace(std::string message) {
    if (!message.empty() && message[0] == '(') {
        const size_t close = message.find(')');
        if (close != std::string::npos) message.erase(0, close + 1);
    }
    if (message.compare(0, sizeof kTag - 1, kTag) == 0) message.erase(0, sizeof kTag - 1);
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    return message;
}

// Lines may come from the library's worker threads.
class HostAppender : public log4cpp::AppenderSkeleton {
public:
    HostAppender(bool verbose, FILE* err) : AppenderSkeleton("ravelbox host"), verbose(verbose), err(err) {}
    void close() override {}
    bool requiresLayout() const override { return false; }
    void setLayout(log4cpp::Layout* layout) override { delete layout; }

    std::vector<std::string> Errors() {
        std::lock_guard<std::mutex> guard(lock);
        return errors;
    }

protected:
    void _append(const log4cpp::LoggingEvent& event) override {
        std::lock_guard<std::mutex> guard(lock);
        if (verbose) {
            std::string message = event.message;
            while (!message.empty() && message.back() == '\n') message.pop_back();
            std::fprintf(err, "[%s] %s\n", log4cpp::Priority::getPriorityName(event.priority).c_str(), message.c_str());
        }
        if (event.priority <= log4cpp::Priority::ERROR && errors.size() < kKeptErrors)
            errors.push_back(WithoutPlace(event.message));
    }

private:
    std::mutex lock;
    const bool verbose;
    FILE* const err;
    std::vector<std::string> errors;
};

HostAppender* g_appender = nullptr;  // owned by the root category while attached

}  // namespace

void StartLibraryLog(bool verbose, FILE* err) {
    if (g_appender) return;
    log4cpp::Category& root = log4cpp::Category::getRoot();
    g_appender = new HostAppender(verbose, err);
    root.addAppender(g_appender);
    // Lines below the error level are only formatted when someone reads them.
    root.setPriority(verbose ? log4cpp::Priority::DEBUG : log4cpp::Priority::ERROR);
}

void StopLibraryLog() {
    if (!g_appender) return;
    log4cpp::Category::getRoot().removeAppender(g_appender);  // and deletes it
    g_appender = nullptr;
}

std::vector<std::string> LibraryErrors() { return g_appender ? g_appender->Errors() : std::vector<std::string>(); }

std::string LibraryFailure() {
    const std::vector<std::string> errors = LibraryErrors();
    for (const std::string& line : errors) {
        const size_t at = line.find(kReadFailed);
        if (at != std::string::npos) return line.substr(at + sizeof kReadFailed - 1);
    }
    return errors.empty() ? std::string() : errors.front();
}
