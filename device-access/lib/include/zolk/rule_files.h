// udev rule files of device access control on disk: directories, names,
// source types, writing one per-rule file, removal and existence checks.
#pragma once

#include <string>

namespace zolk {

std::string const& source_type_local();  // "local", under /etc/udev/rules.d
std::string const& source_type_sssd();   // "sss", under /run/udev/rules.d

// Writes "99velto-zolk-00-local-<name>.rules" (local) or
// "99velto-zolk-01-sss-<qualifier>-<name>.rules" (sss).
void write_udev_rule_file(std::string const& source_type, std::string const& qualifier,
                          std::string const& rule_name, std::string const& rule_text);
// Removes every file of the source's patterns; an unknown source removes
// nothing and says so on standard error.
void remove_udev_rules(std::string const& source_type, std::string const& qualifier);
void remove_local_udev_rules();
// Whether any file of the source's patterns exists; problems go to standard
// error and count as "no".
bool check_any_rule_existance(std::string const& source_type, std::string const& qualifier);
bool check_any_local_rule_existance();

}  // namespace zolk
