// Helpers shared by the suites: a temporary folder removed afterwards, and a pretend executable
// folder so the library's files beside the executable (log, configuration) land in a test folder.
#pragma once

#include <map>
#include <string>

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

void WriteText(const std::string& path, const std::string& bytes);
std::string ReadText(const std::string& path);

}  // namespace testsupport
