// Running a shell command line from a test and reading what it printed.
#pragma once

#include <set>
#include <string>

namespace velto_test {

// Standard output of `sh -c command`; a command that cannot start gives "".
// The wait status goes to *status when given (-1: not started).
std::string command_output(const std::string &command, int *status = nullptr);

// Names of the symbols a shared object defines in its dynamic table
// (`nm -D --defined-only`, plus the given nm options such as "-C"); a failing
// nm fails the current test.
std::set<std::string> defined_dynamic_symbols(const std::string &library,
                                              const std::string &nm_options = "");

}  // namespace velto_test
