// The table of commands: the rows of CommandRows.h, in their order.
#include "Command.h"

#define RAVELBOX_COMMAND(row) extern const Command row;
#include "CommandRows.h"
#undef RAVELBOX_COMMAND

const std::vector<const Command*>& AllCommands() {
    static const std::vector<const Command*> table = {
#define RAVELBOX_COMMAND(row) &row,
#include "CommandRows.h"
#undef RAVELBOX_COMMAND
    };
    return table;
}
