// Runs the sample host `ravelbox` as a user would, for the end-to-end suites.
#pragma once

#include <string>

#include "support/TestSupport.h"

namespace testsupport {

struct CommandRun {
    int exitCode = -1;  // -1 when it did not exit normally
    std::string out;
    std::string err;
};

// `prefix` goes before the program (another user, say); arguments are passed to the shell as given.
CommandRun RunRavelbox(const std::string& arguments, const std::string& prefix = std::string());

// `program arguments` as RunRavelbox runs the sample host.
CommandRun RunProgram(const std::string& program, const std::string& arguments, const std::string& prefix = std::string());

// A copy of the sample host (the program and its Config folder) in a folder of its own, so that a
// test sees exactly what a run leaves beside the program.
class PrivateProgram {
public:
    PrivateProgram();
    const std::string& Folder() const { return dir.path(); }
    CommandRun Run(const std::string& arguments) const { return RunProgram(dir.File("ravelbox"), arguments); }

private:
    TempDir dir;
};

// DIR/NAME written by the backupgen program with its options, as a user would write a sample backup.
std::string GeneratedBackup(const TempDir& dir, const std::string& name, const std::string& options);

// The lines of err that the host itself wrote ("ravelbox: ..."), not the library's trace.
int HostErrorLines(const std::string& err);

std::string Quote(const std::string& text);

// How many line breaks the text holds.
size_t LineCount(const std::string& text);

}  // namespace testsupport
