// Helpers of the tests that run in the namespace runner over the fixed
// directories /etc/torvik, /etc/udev/rules.d and /run.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace zolk::testing {

inline constexpr char devices_cfg[] = "/etc/torvik/ZOLK/devices.cfg";
inline constexpr char rules_cfg[] = "/etc/torvik/ZOLK/rules.cfg";
inline constexpr char local_rules_dir[] = "/etc/udev/rules.d";

// Empties the fixed directories (failing the test outside the runner).
void reset_fixed_paths();
void write_text(std::string const& path, std::string const& text);
std::set<std::string> names_in(std::string const& dir);
// Lines of the fake events library that sent an event: "id param=value ...".
std::vector<std::string> sent_events();
void clear_events();

}  // namespace zolk::testing
