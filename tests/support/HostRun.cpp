// Running the sample host (see HostRun.h).
#include "support/HostRun.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "support/TestSupport.h"

namespace testsupport {

// Starts programs through the shell and returns what they printed and how they ended. Runs of the
// sample host, whether from the build folder or from a private copy, go through RunProgram, which
// reads standard output from a pipe while standard error goes to a file in a scratch folder. The
// generator of sample backups is started separately, and only its success matters. The small text
// helpers quote paths for these command lines and count lines in the captured output.
CommandRun RunRavelbox(const std::string& arguments, const std::string& prefix) {
    return RunProgram(std::string(RAVELBOX_BINARY_DIR) + "/host/ravelbox", arguments, prefix);
}

CommandRun RunProgram(const std::string& program, const std::string& arguments, const std::string& prefix) {
    TempDir scratch;
    const std::string errFile = scratch.File("stderr.txt");
    // A popen pipe carries one stream, so standard error takes its own way through a file. Prefix
    // and arguments stay unquoted so that the shell splits them into words.
    const std::string command = prefix + " " + Quote(program) + " " + arguments + " 2>'" + errFile + "'";
    CommandRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[4096];
    // Reads to the end of the output before pclose, so the child can't be cut off while still
    // writing.
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.out.append(buffer, n);
    int status = pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.err = ReadText(errFile);
    return run;
}

PrivateProgram::PrivateProgram() {
    const std::string built = std::string(RAVELBOX_BINARY_DIR) + "/host";
    std::filesystem::copy_file(built + "/ravelbox", dir.File("ravelbox"));
    std::filesystem::copy(built + "/Config", dir.File("Config"), std::filesystem::copy_options::recursive);
}

std::string GeneratedBackup(const TempDir& dir, const std::string& name, const std::string& options) {
    const std::string folder = dir.File(name);
    const std::string program = std::string(RAVELBOX_BINARY_DIR) + "/tests/backupgen/backupgen";
    // An empty string, not a folder name, tells the caller that the generator failed.
    if (std::system((Quote(program) + " " + Quote(folder) + " " + options + " >/dev/null").c_str()) != 0) return std::string();
    return folder;
}

int HostErrorLines(const std::string& err) {
    std::istringstream in(err);
    int count = 0;
    // With start position 0, rfind matches only at the start of the line, so "ravelbox: " further
    // along isn't counted.
    for (std::string line; std::getline(in, line);) count += line.rfind("ravelbox: ", 0) == 0 ? 1 : 0;
    return count;
}

std::string Quote(const std::string& text) { return "'" + text + "'"; }

size_t LineCount(const std::string& text) {
    size_t count = 0;
    for (char c : text) count += c == '\n';
    return count;
}

}  // namespace testsupport
