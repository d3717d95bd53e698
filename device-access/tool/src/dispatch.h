// Runs the handler of an identified command.
#pragma once

#include "commands.h"

// The command's exit status; failures leave as exceptions. The rules
// handlers read their arguments from argv starting at index.
int run_command(command_t command, int argc, char** argv, int index);
