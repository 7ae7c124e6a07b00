// Runs the sample host `ravelbox` as a user would, for the end-to-end suites.
#pragma once

#include <string>

namespace testsupport {

struct CommandRun {
    int exitCode = -1;  // -1 when it did not exit normally
    std::string out;
    std::string err;
};

// `prefix` goes before the program (another user, say); arguments are passed to the shell as given.
CommandRun RunRavelbox(const std::string& arguments, const std::string& prefix = std::string());

// The lines of err that the host itself wrote ("ravelbox: ..."), not the library's trace.
int HostErrorLines(const std::string& err);

std::string Quote(const std::string& text);

}  // namespace testsupport
