/*
 * Finds rules saved in the old format and either lists which of them can and cannot be converted
 * or, with --force, saves the converted ones inside one rule change. All converted rules are
 * checked before any is saved.
 */
#include "rules_convert.h"

#include <libintl.h>

#include <cstdio>

#include <zolk/devices_file.h>
#include <zolk/local_rules.h>

#include "options.h"
#include "rule_change.h"
#include "rule_target.h"

namespace {

// The heading is printed even when the list is empty.
void print_names(char const* heading, std::vector<std::string> const& names) {
  std::fputs(heading, stdout);
  for (auto const& name : names)
    std::printf("  %s\n", name.c_str());
}

}  // namespace

void convert_rules(zolk::device_list_t const& rules, zolk::device_list_t& converted,
                   std::vector<std::string>& unconvertible) {
  for (auto const& rule : rules) {
    // Rules already in the new format appear in neither list.
    if (!rule.old_format)
      continue;
    if (zolk::can_be_converted_to_new_format(rule))
      converted.push_back(zolk::convert_to_new_format(rule));
    else
      unconvertible.push_back(rule.name);
  }
}

void rules_convert_show(zolk::device_list_t const& converted, std::vector<std::string> const& unconvertible) {
  std::vector<std::string> names;
  for (auto const& rule : converted)
    names.push_back(rule.name);
  print_names(gettext("rules can be converted to a new format:\n"), names);
  print_names(gettext("rules cannot be converted to a new format:\n"), unconvertible);
}

void rules_convert_apply(zolk::device_list_t const& converted) {
  // Every rule is checked as rules add would check it before the first is
  // saved: a refusal leaves the devices file as it was.
  for (auto const& rule : converted) {
    check_saved_identification_values(rule);
    zolk::check_local_rule(rule);
  }
  for (auto const& rule : converted) {
    if (verbose())
      std::printf("converting rule %s\n", rule.name.c_str());
    // Saved with replace under the same name, so the old-format rule is overwritten.
    zolk::save_device(rule.name, rule, true);
    if (verbose())
      std::printf("rule %s converted\n", rule.name.c_str());
  }
}

namespace {

void convert(bool apply) {
  zolk::device_list_t converted;
  std::vector<std::string> unconvertible;
  convert_rules(zolk::load_devices(), converted, unconvertible);
  // Without old-format rules nothing is printed unless verbose.
  if (converted.empty() && unconvertible.empty()) {
    if (verbose())
      std::fputs(gettext("old format rules not found\n"), stdout);
    return;
  }
  if (!apply) {
    rules_convert_show(converted, unconvertible);
    return;
  }
  // With only unconvertible rules, --force writes nothing.
  if (!converted.empty())
    rules_convert_apply(converted);
  else if (verbose())
    std::fputs(gettext("no rules suitable for converting to a new format.\n"), stdout);
}

}  // namespace

void rules_convert(int, char**, int) {
  // Without --force the run only lists and never writes.
  if (forced_operation())
    as_one_rule_change([] { convert(true); });
  else
    convert(false);
}
