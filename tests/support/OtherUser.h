// Reading a backup as a user who cannot write it. The tests run as root, and root writes anywhere, so
// only another user (through setpriv) shows that a read needs no write.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace testsupport {

inline bool CanRunAsOtherUser() { return geteuid() == 0 && std::system("command -v setpriv >/dev/null 2>&1") == 0; }
// The prefix RunRavelbox takes to run as nobody.
inline const char* const kAsNobody = "setpriv --reuid=65534 --regid=65534 --clear-groups";

// Lets others read and enter the path and every folder above it.
inline void OpenToOthers(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    for (fs::path p = path; !p.empty() && p != p.root_path(); p = p.parent_path())
        fs::permissions(p, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add, ec);
}

// Takes every write bit away (or gives the owner's back) below and on the folder.
inline void MakeReadOnly(const std::string& folder, bool readOnly) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::perms bits =
        readOnly ? fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write : fs::perms::owner_write;
    const fs::perm_options option = readOnly ? fs::perm_options::remove : fs::perm_options::add;
    fs::permissions(folder, bits, option, ec);
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        fs::permissions(it->path(), bits, option, ec);
}

}  // namespace testsupport
