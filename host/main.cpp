// ravelbox: the sample host over libRavelbox.so. Its commands are the rows of CommandRows.h, each
// defined in its own file; this file takes the options every command shares (--verbose, --help) and
// hands the arguments to the command's row.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "Command.h"
#include "Leftovers.h"
#include "LibraryLog.h"

namespace {

bool IsHelp(const char* argument) { return std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0; }

// "--help" or "-h" among a command's arguments (before a "--" that ends the options).
bool AsksForHelp(int argc, char** argv) {
    for (int i = 2; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
        if (IsHelp(argv[i])) return true;
    return false;
}

int UnknownCommand(const char* name, FILE* err) {
    std::fprintf(err, "ravelbox: unknown command '%s'; ravelbox --help lists the commands\n", name);
    return kExitBad;
}

int Dispatch(int argc, char** argv, FILE* out, FILE* err) {
    if (argc < 2) {
        PrintOverview(err);
        return kExitBad;
    }
    const char* first = argv[1];
    if (IsHelp(first) || std::strcmp(first, "help") == 0) {
        if (argc == 2) {
            PrintOverview(out);
            return kExitDone;
        }
        const Command* command = FindCommand(argv[2]);
        if (!command) return UnknownCommand(argv[2], err);
        if (argc > 3) {
            std::fprintf(err, "ravelbox: help takes one command name; usage: ravelbox help COMMAND\n");
            return kExitBad;
        }
        PrintCommandHelp(*command, out);
        return kExitDone;
    }
    if (std::strcmp(first, "--version") == 0 && argc == 2) {
        std::fprintf(out, "ravelbox %s\n", RAVELBOX_VERSION);
        return kExitDone;
    }
    const Command* command = FindCommand(first);
    if (!command) return UnknownCommand(first, err);
    if (AsksForHelp(argc, argv)) {
        PrintCommandHelp(*command, out);
        return kExitDone;
    }
    Invocation call(*command, out, err);
    if (!call.Parse(argc, argv, 2)) return kExitBad;
    return command->run(call);
}

}  // namespace

int main(int argc, char** argv) {
    // "--verbose", anywhere among the arguments, lets the library's trace lines through.
    bool verbose = false;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--verbose") == 0) verbose = true;
        else argv[kept++] = argv[i];
    }
    argc = kept;
    argv[argc] = nullptr;

    // The library writes a few trace lines to the standard output: the report goes out on a copy of it,
    // and the traces go to the standard error with --verbose, else nowhere, so the report (and --json)
    // stays clean and the terminal shows only what the command says.
    std::fflush(stdout);
    int reportFd = dup(STDOUT_FILENO);
    FILE* out = reportFd >= 0 ? fdopen(reportFd, "w") : nullptr;
    int traceFd = verbose ? STDERR_FILENO : open("/dev/null", O_WRONLY);
    if (!out || traceFd < 0 || dup2(traceFd, STDOUT_FILENO) < 0) out = stdout;
    if (!verbose && traceFd >= 0) close(traceFd);

    int rc;
    {
        const Leftovers leftovers;
        StartLibraryLog(verbose, stderr);
        rc = Dispatch(argc, argv, out, stderr);
        StopLibraryLog();
    }
    std::fflush(out);
    if (out != stdout) std::fclose(out);
    return rc;
}
