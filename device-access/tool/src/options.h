// The process-wide option flags of zolk-adm and the options that only some
// commands accept. The flags are written while the command line is parsed and
// only read afterwards.
#pragma once

#include <string>
#include <vector>

bool verbose();
bool forced_operation();
bool display_all_devices();
bool display_empty_types();
bool json_output();
bool no_header();

// Long forms ("--all", "--empty-types", "--force") of every -a, -e and -f in
// command-line order, repeats kept.
std::vector<std::string> const& recorded_options();

enum class options_outcome_t { run, exit_success, exit_usage };

// Parses the options with getopt_long; -h and -v print and end at once. On
// run, optind is the first command word.
options_outcome_t parse_options(int argc, char** argv);
