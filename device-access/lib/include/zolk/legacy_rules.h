// Expressions of the legacy rules that device rules name.
#pragma once

#include <string>
#include <vector>

namespace zolk {

inline constexpr char legacy_rules_file_path[] = "/etc/torvik/ZOLK/rules.cfg";

// The expressions of the enabled legacy rules of those names, in the order of
// the names passed (a name without an enabled rule adds nothing).
// The legacy rules file is loaded once per process, on the first call.
std::vector<std::string> relict_rules_expressions(std::vector<std::string> const& names);
void append_relict_rules_expressions(std::vector<std::string> const& names, std::vector<std::string>& expressions);

}  // namespace zolk
