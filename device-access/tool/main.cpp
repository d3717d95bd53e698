// zolk-adm: the admin tool of device access control.
#include <getopt.h>
#include <libintl.h>

#include <clocale>
#include <cstdio>
#include <exception>
#include <locale>
#include <stdexcept>

#include <zolk/zolk.h>

#include "commands.h"
#include "dispatch.h"
#include "options.h"
#include "program.h"
#include "report_notices.h"
#include "text_escape.h"

namespace {

constexpr int status_usage = 1;
constexpr int status_failure = 8;

// A locale the environment names but the system lacks leaves the program in
// the "C" locale, as setlocale would, instead of ending it.
void install_environment_locale() {
  try {
    std::locale::global(std::locale(""));
  } catch (std::runtime_error const&) {
    std::locale::global(std::locale::classic());
  }
}

int run(int argc, char** argv) {
  switch (parse_options(argc, argv)) {
    case options_outcome_t::exit_success:
      return 0;
    case options_outcome_t::exit_usage:
      return status_usage;
    case options_outcome_t::run:
      break;
  }
  if (optind >= argc)
    throw_error(gettext("too few arguments"));
  int const first_word = optind;
  int index = optind;
  command_t command = identify_command(parse_command_tokens(argc, argv, index));
  check_command_specific_options(command, recorded_options());
  if (command == command_invalid)
    throw_error(gettext("invalid command"), concatenate_args(argc, argv, first_word));
  return run_command(command, argc, argv, index);
}

}  // namespace

int main(int argc, char** argv) {
  set_invoked_path(argc > 0 ? argv[0] : nullptr);
  install_environment_locale();
  bindtextdomain("zolk-adm", "/usr/share/locale");
  textdomain("zolk-adm");
  tell_report_notices();
  try {
    return run(argc, argv);
  } catch (std::exception const& e) {
    // The text may hold what was typed or read (an expression, a value).
    std::fprintf(stderr, "%s: %s\n", invoked_path(), shown_text(e.what()).c_str());
    return status_failure;
  }
}
