/*
 * Parses the command-line switches with getopt_long into one process-wide flags record, which
 * accessors expose to the commands afterwards. Short and long forms map to the same letters, so -J
 * and --json set the same flag. Help and version print to stdout and stop parsing at once. An
 * unrecognized option prints a usage hint to stderr and ends with the usage outcome.
 */
#include "options.h"

#include <getopt.h>
#include <libintl.h>

#include <cstdio>

#include "help.h"
#include "program.h"

namespace {

// recorded holds the long forms of -f, -e and -a in the order given, repeats kept.
struct flags_t {
  bool verbose{false};
  bool forced_operation{false};
  bool display_all_devices{false};
  bool display_empty_types{false};
  bool json_output{false};
  bool no_header{false};
  std::vector<std::string> recorded;
};

// A function-local static, so the record exists before any accessor or parse_options first touches
// it.
flags_t& flags() {
  static flags_t value;
  return value;
}

// No letter takes an argument; each matches one long option below.
constexpr char short_options[] = "sVhvHJfae";

// Every option is a switch; its value is the short option letter.
constexpr option long_options[] = {
    {"dry-run", no_argument, nullptr, 's'},     {"verbose", no_argument, nullptr, 'V'},
    {"help", no_argument, nullptr, 'h'},        {"version", no_argument, nullptr, 'v'},
    {"no-header", no_argument, nullptr, 'H'},   {"json", no_argument, nullptr, 'J'},
    {"force", no_argument, nullptr, 'f'},       {"empty-types", no_argument, nullptr, 'e'},
    {"all", no_argument, nullptr, 'a'},         {nullptr, 0, nullptr, 0},
};

constexpr char version[] = "3.11+ru183";

}  // namespace

bool verbose() { return flags().verbose; }
bool forced_operation() { return flags().forced_operation; }
bool display_all_devices() { return flags().display_all_devices; }
bool display_empty_types() { return flags().display_empty_types; }
bool json_output() { return flags().json_output; }
bool no_header() { return flags().no_header; }

std::vector<std::string> const& recorded_options() { return flags().recorded; }

options_outcome_t parse_options(int argc, char** argv) {
  flags_t& f = flags();
  int c;
  while ((c = getopt_long(argc, argv, short_options, long_options, nullptr)) != -1) {
    switch (c) {
      // Dry run is accepted but sets no flag here.
      case 's':
        break;
      case 'V':
        f.verbose = true;
        break;
      // Returning here leaves any later options unparsed and unapplied.
      case 'h':
        print_help(stdout, program_name());
        return options_outcome_t::exit_success;
      case 'v':
        std::printf("%s\n", version);
        return options_outcome_t::exit_success;
      case 'H':
        f.no_header = true;
        break;
      case 'J':
        f.json_output = true;
        break;
      case 'f':
        f.forced_operation = true;
        f.recorded.emplace_back("--force");
        break;
      case 'e':
        f.display_empty_types = true;
        f.recorded.emplace_back("--empty-types");
        break;
      case 'a':
        f.display_all_devices = true;
        f.recorded.emplace_back("--all");
        break;
      // getopt_long returns '?' for an unknown switch, so any such switch ends parsing here.
      default:
        std::fprintf(stderr, gettext("Try '%s --help' for more information.\n"), program_name());
        return options_outcome_t::exit_usage;
    }
  }
  // Only a full parse with no help, version or error reaches this outcome.
  return options_outcome_t::run;
}
