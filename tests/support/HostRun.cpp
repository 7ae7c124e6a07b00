// Running the sample host (see HostRun.h).
#include "support/HostRun.h"

#include <sys/wait.h>

#include <cstdio>
#include <sstream>

#include "support/TestSupport.h"

namespace testsupport {

CommandRun RunRavelbox(const std::string& arguments, const std::string& prefix) {
    TempDir scratch;
    const std::string errFile = scratch.File("stderr.txt");
    const std::string command =
        prefix + " '" + RAVELBOX_BINARY_DIR + "/host/ravelbox' " + arguments + " 2>'" + errFile + "'";
    CommandRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.out.append(buffer, n);
    int status = pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.err = ReadText(errFile);
    return run;
}

int HostErrorLines(const std::string& err) {
    std::istringstream in(err);
    int count = 0;
    for (std::string line; std::getline(in, line);) count += line.rfind("ravelbox: ", 0) == 0 ? 1 : 0;
    return count;
}

std::string Quote(const std::string& text) { return "'" + text + "'"; }

}  // namespace testsupport
