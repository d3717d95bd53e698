// Rewriting rules saved in the old expression format in the new one: listed
// by default, saved with --force.
#pragma once

#include <string>
#include <vector>

#include <zolk/zolk.h>

// The handler of "rules convert"; its arguments are not used.
void rules_convert(int argc, char** argv, int index);

// Splits the old-format rules into converted copies of those that can be
// converted and the names of those that cannot; other rules are left out.
void convert_rules(zolk::device_list_t const& rules, zolk::device_list_t& converted,
                   std::vector<std::string>& unconvertible);
void rules_convert_show(zolk::device_list_t const& converted, std::vector<std::string> const& unconvertible);
// Saves each converted rule in place of its old form; those saved before a
// failure stay converted.
void rules_convert_apply(zolk::device_list_t const& converted);
