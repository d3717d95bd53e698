// The help text of zolk-adm.
#pragma once

#include <cstdio>

// Prints the translated help with the program's name in its usage line.
void print_help(std::FILE* stream, char const* program);
