// The rows' argument check and the help printed from them (see Command.h).
#include "Command.h"

#include <algorithm>
#include <cstring>

namespace {

// Options every command takes; main handles them before a row is consulted.
const CommandOption kCommonOptions[] = {
    {"--verbose", "show the library's log lines of the run on the standard error"},
    {"--help", "show this help (also -h)"},
};

// Said of every command under "files:".
const char kRemovedFiles[] =
    ". What the library writes beside the program (AttachDBName.config, contact photos in temp/, an empty Log/) is "
    "removed when the command ends.";

// "--registry WORK_DIR" -> "--registry".
std::string OptionFlag(const char* name) {
    // The cut is at the first blank, so a row's name must be the bare flag, one blank, then the
    // value's name. FindOption and ValueName both rely on that form.
    const char* space = std::strchr(name, ' ');
    return space ? std::string(name, space) : std::string(name);
}

// "--registry WORK_DIR" -> "WORK_DIR"; null for an option without value.
const char* ValueName(const char* name) {
    // The result points into the row's own text, so nothing has to be freed and it lives as long
    // as the row.
    const char* space = std::strchr(name, ' ');
    return space ? space + 1 : nullptr;
}

// True for words such as DEST_DIR: an upper-case letter first, then upper-case letters, digits or
// underscores. "[--json]" and "--kinds" fail at their first character, which is how OperandNames
// finds the end of the operands.
bool IsOperandName(const std::string& word) {
    if (word.empty() || word[0] < 'A' || word[0] > 'Z') return false;
    for (char c : word)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

// The operands a synopsis starts with: "SOURCE_DIR DEST_DIR --kinds LIST" -> SOURCE_DIR, DEST_DIR.
std::vector<std::string> OperandNames(const char* synopsis) {
    std::vector<std::string> names;
    const std::string text = synopsis;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find(' ', at);
        const std::string word = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // The first word of another form ends the list, so upper-case words after it, such as the
        // DIR in "[--photos DIR]", are not taken for operands.
        if (!IsOperandName(word)) break;
        names.push_back(word);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return names;
}

// Compares the flag without its value's name: "--photos" finds the row "--photos DIR". The match
// is exact, so "--photos=DIR" finds nothing and Parse calls it unknown.
const CommandOption* FindOption(const Command& command, const std::string& flag) {
    for (const CommandOption& option : command.options)
        if (OptionFlag(option.name) == flag) return &option;
    return nullptr;
}

// A target, not a hard limit: PrintWrapped goes past it for a word that does not fit and for a
// column that starts far to the right.
constexpr size_t kLineWidth = 100;

// The text, begun at column `start`, broken at blanks into lines of kLineWidth; the lines after the
// first begin at column `indent`.
void PrintWrapped(FILE* out, size_t start, size_t indent, const std::string& text) {
    size_t at = 0;
    size_t column = start;
    bool first = true;
    while (at < text.size()) {
        // At least 20 characters are allowed, however far right the text begins. Column 11 leaves
        // 89, column 85 still gets 20.
        const size_t room = kLineWidth > column + 20 ? kLineWidth - column : 20;
        size_t end = text.size();
        if (end - at > room) {
            // Looks backwards for the last blank that keeps the line within room; a blank exactly
            // at at + room still counts, as it is not printed. When the word at hand is longer
            // than room there is no such blank, and the line runs on to the next one instead of
            // splitting the word.
            end = text.rfind(' ', at + room);
            if (end == std::string::npos || end <= at) end = text.find(' ', at + room);
            if (end == std::string::npos) end = text.size();
        }
        // The caller has already printed up to column `start`, so the first line gets no padding
        // and later ones get `indent` blanks.
        std::fprintf(out, "%*s%s\n", first ? 0 : static_cast<int>(indent), "", text.substr(at, end - at).c_str());
        first = false;
        column = indent;
        at = end;
        while (at < text.size() && text[at] == ' ') ++at;
    }
    // Nothing was printed for an empty text, so the line the caller began is ended here.
    if (first) std::fprintf(out, "\n");
}

// Width of the option column. The common options are measured too because PrintCommandHelp prints
// them under the command's own in the same column.
size_t Width(const Command& command) {
    size_t width = 0;
    for (const CommandOption& option : command.options) width = std::max(width, std::strlen(option.name));
    for (const CommandOption& option : kCommonOptions) width = std::max(width, std::strlen(option.name));
    return width;
}

}  // namespace

// Sorts the arguments into operands, flags and values, then checks the operand count against the
// synopsis. It adds to what the members already hold, so it is meant to run once per Invocation.
bool Invocation::Parse(int argc, char** argv, int first) {
    bool optionsEnded = false;
    for (int i = first; i < argc; ++i) {
        const std::string argument = argv[i];
        // After "--" every argument is an operand, which lets a folder whose name begins with '-'
        // be given. A second "--" is then an operand itself.
        if (!optionsEnded && argument == "--") {
            optionsEnded = true;
            continue;
        }
        // A lone "-" and an empty argument are shorter than two characters and count as operands.
        if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            operands.push_back(argument);
            continue;
        }
        const CommandOption* option = FindOption(command, argument);
        if (!option) {
            UsageError("unknown option '" + argument + "'");
            return false;
        }
        const char* valueName = ValueName(option->name);
        if (!valueName) {
            // A flag given twice is harmless, since the set keeps one; a value option given twice
            // is refused below, as it would be unclear which value counts.
            flags.insert(argument);
            continue;
        }
        if (i + 1 >= argc) {
            UsageError(argument + " needs " + valueName);
            return false;
        }
        if (values.count(argument)) {
            UsageError(argument + " is given twice");
            return false;
        }
        // Takes the next argument as it stands, even when it begins with '-', and moves i past it
        // so that the loop does not read it again.
        values[argument] = argv[++i];
    }
    // The synopsis is a rule as well as help text: changing its leading upper-case words changes
    // how many operands are accepted. An operand written in brackets would not be counted and
    // would be refused as unexpected.
    const std::vector<std::string> names = OperandNames(command.synopsis);
    if (operands.size() < names.size()) {
        // The number of operands given is also the index of the first one missing: with SOURCE_DIR
        // DEST_DIR and one operand, names[1] gives "missing DEST_DIR".
        UsageError("missing " + names[operands.size()]);
        return false;
    }
    if (operands.size() > names.size()) {
        UsageError("unexpected '" + operands[names.size()] + "'");
        return false;
    }
    return true;
}

// Ask with the bare flag ("--photos"), the key Parse stores. The pointer belongs to the stored
// string and is valid as long as this Invocation keeps it.
const char* Invocation::Value(const char* option) const {
    auto found = values.find(option);
    return found == values.end() ? nullptr : found->second.c_str();
}

const char* Invocation::Required(const char* option) const {
    const char* value = Value(option);
    if (value) return value;
    // The row's name carries the value's name too, so the line reads "missing --registry
    // WORK_DIR". An option that has no row is named as the caller wrote it.
    const CommandOption* row = FindOption(command, option);
    UsageError(std::string("missing ") + (row ? row->name : option));
    return nullptr;
}

// Returns the exit code so that a run function can print and leave in one statement; Parse and
// Required ignore it and signal the failure by their own result.
int Invocation::UsageError(const std::string& why) const {
    std::fprintf(err, "ravelbox: %s: %s; usage: ravelbox %s %s\n", command.name, why.c_str(), command.name,
                 command.synopsis);
    return kExitBad;
}

// For an option that was given but whose value does not parse; the usage is left out because the
// form of the command was right.
int Invocation::BadValue(const char* what, const std::string& text, const char* option) const {
    std::fprintf(err, "ravelbox: bad %s '%s' in %s\n", what, text.c_str(), option);
    return kExitBad;
}

// The name must match exactly, case included.
const Command* FindCommand(const std::string& name) {
    for (const Command* command : AllCommands())
        if (name == command->name) return command;
    return nullptr;
}

void PrintOverview(FILE* out) {
    size_t width = 0;
    for (const Command* command : AllCommands()) width = std::max(width, std::strlen(command->name));
    std::fprintf(out, "usage: ravelbox COMMAND ARGUMENTS [--json] [--verbose]\n\ncommands:\n");
    for (const Command* command : AllCommands()) {
        std::fprintf(out, "  %-*s  ", static_cast<int>(width), command->name);
        // Two blanks before the name and two after it make width + 4, so wrapped summaries line up
        // under their first line.
        PrintWrapped(out, width + 4, width + 4, command->summary);
    }
    std::fprintf(out,
                 "\n"
                 "ravelbox help COMMAND (or ravelbox COMMAND --help) shows a command's options, exit codes and an\n"
                 "example; ravelbox --version its version.\n"
                 "\n"
                 "Listings print one record a line, its index first (the index that delete --select takes), and\n"
                 "what belongs to it on indented lines under it. With --json they print JSON Lines: one object\n"
                 "per record and line and nothing else on the standard output, snake_case keys, an \"index\" in\n"
                 "every record, true/false for flags, dates as ISO 8601 UTC texts (null when unknown).\n"
                 "\n"
                 "Exit codes: 0 done; 1 nothing matched, or the backup holds no such data (one line on the\n"
                 "standard error); 2 bad arguments, or a backup or database that cannot be read (one line naming\n"
                 "what is wrong).\n"
                 "\n"
                 "What the library writes beside the program (AttachDBName.config, contact photos in temp/, an\n"
                 "empty Log/) is removed when the command ends; what a command hands to you stays where you asked\n"
                 "(see the files of its help).\n");
}

void PrintCommandHelp(const Command& command, FILE* out) {
    std::fprintf(out, "ravelbox %s: ", command.name);
    // "ravelbox " and ": " take 11 columns around the name. The 17 for the usage line below is
    // "usage: ravelbox " and the blank after the name. Changing either text means changing its
    // number.
    PrintWrapped(out, std::strlen(command.name) + 11, 2, command.summary);
    std::fprintf(out, "\nusage: ravelbox %s ", command.name);
    PrintWrapped(out, std::strlen(command.name) + 17, 8, command.synopsis);
    std::fprintf(out, "\noptions:\n");
    const int width = static_cast<int>(Width(command));
    auto printOption = [&](const CommandOption& option) {
        std::fprintf(out, "  %-*s  ", width, option.name);
        // The longest name sets the column: "--protocol-backup DIR" has 21 characters, so the
        // meanings begin at column 25.
        PrintWrapped(out, width + 4, width + 4, option.meaning);
    };
    for (const CommandOption& option : command.options) printOption(option);
    for (const CommandOption& option : kCommonOptions) printOption(option);
    std::fprintf(out, "\nexit codes:\n");
    for (const CommandExit& exit : command.exits) {
        std::fprintf(out, "  %d  ", exit.code);
        // Column 5 holds for exit codes of one digit.
        PrintWrapped(out, 5, 5, exit.meaning);
    }
    std::fprintf(out, "\nfiles:\n  ");
    // The shared sentence begins with its own full stop, so a row's `files` text must end without
    // one.
    PrintWrapped(out, 2, 2, command.files + std::string(kRemovedFiles));
    std::fprintf(out, "\nexample:\n  ravelbox %s\n", command.example);
}
