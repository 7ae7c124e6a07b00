// The sample host's commands: each is one row (its name, help texts and run function) defined in the
// command's own file and listed in CommandRows.h. The help is printed from the rows, and the arguments
// are checked against them before a run function sees them.
#pragma once

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

// Exit codes every command keeps.
constexpr int kExitDone = 0;
constexpr int kExitNothing = 1;  // nothing matched, or the backup holds no such data
constexpr int kExitBad = 2;      // bad arguments, or a backup that cannot be read

struct CommandOption {
    const char* name;  // "--json", or with the name of its value: "--registry WORK_DIR"
    const char* meaning;
};

struct CommandExit {
    int code;
    const char* meaning;
};

class Invocation;

struct Command {
    const char* name;
    const char* summary;   // one line for the list of commands
    const char* synopsis;  // what follows "ravelbox NAME"; the upper-case words it starts with are its operands
    std::vector<CommandOption> options;
    std::vector<CommandExit> exits;
    const char* example;   // the arguments after "ravelbox "
    const char* files;     // what the command leaves on disk, for its help
    int (*run)(Invocation& call);
};

// One run of a command: its operands and options as the row allows them.
class Invocation {
public:
    Invocation(const Command& command, FILE* out, FILE* err) : command(command), out(out), err(err) {}

    // Takes argv[first..]; false with one line on err for arguments the row does not allow.
    bool Parse(int argc, char** argv, int first);

    bool Flag(const char* option) const { return flags.count(option) > 0; }
    // The value given to a value option; null when it was not given.
    const char* Value(const char* option) const;
    // The value of an option the command needs; null, with a usage line on err, when it is missing.
    const char* Required(const char* option) const;

    // "ravelbox: NAME: WHY; usage: ravelbox NAME SYNOPSIS" on err; returns kExitBad.
    int UsageError(const std::string& why) const;
    // "ravelbox: bad WHAT 'TEXT' in OPTION" on err; returns kExitBad.
    int BadValue(const char* what, const std::string& text, const char* option) const;

    const Command& command;
    FILE* out;
    FILE* err;
    std::vector<std::string> operands;

private:
    std::map<std::string, std::string> values;
    std::set<std::string> flags;
};

// The row of a command name; null when there is none.
const Command* FindCommand(const std::string& name);
// Every row, in the order of the help.
const std::vector<const Command*>& AllCommands();

// `ravelbox --help`: the commands and what they share.
void PrintOverview(FILE* out);
// `ravelbox help NAME`, `ravelbox NAME --help`.
void PrintCommandHelp(const Command& command, FILE* out);
