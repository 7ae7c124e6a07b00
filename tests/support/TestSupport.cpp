// Test helpers (see TestSupport.h).
#include "support/TestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <log4cpp/AppenderSkeleton.hh>
#include <log4cpp/Category.hh>

#include <mutex>

#include "Common/Log.h"
#include "Win32Compat.h"

namespace testsupport {

// Provides the surroundings a test needs: a scratch folder, a pretend executable path, a picture
// of a folder's contents and a copy of the log. The first two and the log capture work by scope,
// set up in the constructor and undone in the destructor. Log messages travel from the root
// category through an appender into a buffer guarded by a mutex, which Text reads.
TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ravelbox-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so the string must be writable and afterwards
    // holds the real folder name.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error code keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

ScopedExeFolder::ScopedExeFolder(const std::string& folder) { PlatformSetModuleFileName(folder + "/host-exe"); }
// Sets an empty name, not the one that was set before, so an inner scope that ends also ends the
// outer one's effect.
ScopedExeFolder::~ScopedExeFolder() { PlatformSetModuleFileName(std::string()); }

std::map<std::string, std::string> Snapshot(const std::string& folder) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> entries;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        const std::string relative = fs::relative(path, folder, ec).string();
        // Looks at a link itself, not its target, so a link is recorded as a link even when it
        // leads nowhere.
        const fs::file_status status = fs::symlink_status(path, ec);
        // Type and mode come first, so a change of permissions alone alters the entry. The mode is
        // printed in decimal: 0644 appears as 420.
        std::string entry = std::to_string(static_cast<int>(status.type())) + " " +
                            std::to_string(static_cast<unsigned>(status.permissions())) + " ";
        if (fs::is_symlink(status)) entry += fs::read_symlink(path, ec).string();
        else if (fs::is_regular_file(status)) entry += ReadText(path.string());
        entries[relative] = entry;
    }
    return entries;
}

namespace {

class FunctionAppender : public log4cpp::AppenderSkeleton {
public:
    FunctionAppender(const std::string& name, std::function<void(const std::string&)> onMessage)
        : log4cpp::AppenderSkeleton(name), onMessage_(std::move(onMessage)) {}
    void close() override {}
    bool reopen() override { return true; }
    bool requiresLayout() const override { return false; }
    // The appender takes ownership of a layout it is given but doesn't use it, so it is deleted at
    // once.
    void setLayout(log4cpp::Layout* layout) override { delete layout; }

protected:
    // Passes on the bare message, without the time, priority or category.
    void _append(const log4cpp::LoggingEvent& event) override { onMessage_(event.message); }

private:
    std::function<void(const std::string&)> onMessage_;
};

}  // namespace

log4cpp::Appender* MessageAppender(const std::string& name, std::function<void(const std::string&)> onMessage) {
    return new FunctionAppender(name, std::move(onMessage));
}

struct LogCapture::Messages {
    std::mutex mutex;
    std::string text;
};

LogCapture::LogCapture() : messages_(std::make_shared<Messages>()) {
    // The callback holds its own share of the buffer instead of a pointer to this object, so the
    // buffer lives as long as the appender does.
    std::shared_ptr<Messages> messages = messages_;
    appender_ = MessageAppender("test-capture", [messages](const std::string& message) {
        std::lock_guard<std::mutex> lock(messages->mutex);
        messages->text += message + "\n";
    });
    InitLogger();  // first, so the library still attaches its own file as it would without this capture
    // Passing a pointer gives the root category ownership.
    log4cpp::Category::getRoot().addAppender(appender_);
}

// Removing an owned appender also deletes it, so the pointer must not be used after this.
LogCapture::~LogCapture() { log4cpp::Category::getRoot().removeAppender(appender_); }

std::string LogCapture::Text() const {
    std::lock_guard<std::mutex> lock(messages_->mutex);
    return messages_->text;
}

// Replaces an existing file; binary mode keeps the bytes as given.
void WriteText(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// A file that can't be opened reads as an empty string, so callers can't tell it from an empty
// file.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace testsupport
