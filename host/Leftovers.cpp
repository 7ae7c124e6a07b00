// Removing what the library leaves beside the program (see Leftovers.h).
#include "Leftovers.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>

namespace {

// As the library names them, beside the program.
const char* const kFiles[] = {"AttachDBName.config"};
// Removed with all they contain, unlike the folders below.
const char* const kFolders[] = {"temp/appIconTemp/contactImage", "temp/appIconTemp/smscontactImage"};
// Removed only when nothing else lies in them.
const char* const kEmptied[] = {"temp/appIconTemp", "temp", "Log"};

std::string ProgramFolder() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    // readlink adds no terminating zero, so the text is built from the returned length. An empty
    // result turns the cleanup off.
    if (length <= 0) return std::string();
    return std::filesystem::path(std::string(path, static_cast<size_t>(length))).parent_path().string();
}

// Retries when a signal interrupts the wait; other failures, such as a lock held elsewhere under
// LOCK_NB, are returned.
int Lock(int fd, int how) {
    int rc;
    while ((rc = flock(fd, how)) != 0 && errno == EINTR) {
    }
    return rc;
}

}  // namespace

// The shared lock on the program's folder marks this process as running; several can hold it at
// once.
Leftovers::Leftovers() : folder(ProgramFolder()) {
    if (folder.empty()) return;
    fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 && Lock(fd, LOCK_SH) != 0) {
        close(fd);
        fd = -1;
    }
}

Leftovers::~Leftovers() {
    if (fd < 0) return;
    Lock(fd, LOCK_UN);
    // Succeeds only when no other process holds the lock, so the last one out cleans up.
    if (Lock(fd, LOCK_EX | LOCK_NB) == 0) Remove();
    close(fd);
}

void Leftovers::Remove() const {
    std::error_code ec;
    for (const char* file : kFiles) std::filesystem::remove(folder + "/" + file, ec);
    for (const char* photos : kFolders) std::filesystem::remove_all(folder + "/" + photos, ec);
    // rmdir refuses a folder that is not empty, and temp/appIconTemp must go before temp.
    for (const char* empty : kEmptied) rmdir((folder + "/" + empty).c_str());
}
