/*
 * Deletes saved rules, either one by name or every rule that matches a filter. The filter is a set
 * of texts: the action keyword, an active=true/false text and key=value identification pairs. A
 * rule matches when its own set of texts contains all of them. Every deletion goes through
 * remove_rule, which checks critical devices against the store's current rules before removing.
 */
#include "rules_remove.h"

#include <libintl.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <stdexcept>
#include <vector>

#include <zolk/devices_file.h>
#include <zolk/switches.h>
#include <zolk/zolk.h>

#include "critical_devices.h"
#include "expression.h"
#include "options.h"
#include "paths.h"
#include "rule_arguments.h"
#include "rule_change.h"
#include "rule_keys.h"
#include "rule_properties.h"
#include "string_list.h"

namespace {

using text_set_t = std::set<std::string>;

// Always spelled with true or false, so any word filter_active accepts compares equal to what
// rule_texts produces.
std::string active_text(bool enabled) { return build_prop_string(rule_keys::active, enabled ? "true" : "false"); }

// The boolean words of the active property, worded for the filter.
bool filter_active(std::string const& value) {
  bool enabled = false;
  std::string unused;
  try {
    // The value is parsed by the same code that sets the flag; its logic_error becomes "invalid
    // value".
    apply_state_properties({{std::string(rule_keys::active), value}}, false, enabled, unused);
  } catch (std::logic_error const&) {
    throw_error(gettext("invalid value"), value);
  }
  return enabled;
}

text_set_t filter_set(property_map_t properties) {
  text_set_t filter;
  std::string const keyword = take_action_keyword(properties);
  property_map_t state = take_state_properties(properties);
  property_map_t const assignments = take_assignment_properties(properties);
  // Only active may filter; any other state property, and every assignment, is refused below.
  std::string const active = take_optional_property(state, rule_keys::active);
  check_known_properties(properties);
  check_no_empty_values(properties);
  if (!state.empty())
    throw_error(gettext("properties cannot be used in this operation"), build_prop_list_string(state));
  if (!assignments.empty())
    throw_error(gettext("properties cannot be used in this operation"), build_prop_list_string(assignments));

  if (!keyword.empty())
    filter.insert(keyword);
  if (!active.empty())
    filter.insert(active_text(filter_active(active)));
  for (auto const& [key, value] : properties)
    filter.insert(build_prop_string(key, value));
  return filter;
}

// What a saved rule offers to the filter; operators play no part and values
// are compared without quotes.
text_set_t rule_texts(zolk::device_t const& rule) {
  text_set_t texts;
  // allow and by_rule both read as allow, so an allow filter matches both.
  switch (rule.type) {
    case zolk::metadata::block:
      texts.insert(std::string(rule_keys::block));
      break;
    case zolk::metadata::allow:
    case zolk::metadata::by_rule:
      texts.insert(std::string(rule_keys::allow));
      break;
    default:
      throw_error(gettext("invalid argument"));
  }
  texts.insert(active_text(rule.enabled));
  for (auto const& text : rule.expressions) {
    // Only key and value are kept, so a filter value matches whatever operator the rule used.
    zolk::expression_t const e = zolk::parse_expression(text);
    texts.insert(build_prop_string(e.key, e.value));
  }
  return texts;
}

bool matches(text_set_t const& filter, text_set_t const& texts) {
  // Both are sorted sets. For example, filter {block, vendor=1234} matches a block rule with
  // vendor=1234 and any further expressions.
  return std::includes(texts.begin(), texts.end(), filter.begin(), filter.end());
}

void remove_matching(text_set_t const& filter) {
  if (verbose()) {
    std::fputs("remove operation filter:\n", stdout);
    for (auto const& text : filter)
      std::printf("  %s\n", text.c_str());
  }
  std::vector<zolk::device_t const*> matched;
  zolk::devices_store_t store;
  // A copy rather than a reference, so the pointers in matched stay valid while remove_device
  // changes the store.
  zolk::device_list_t const rules = store.devices();
  for (auto const& rule : rules)
    if (matches(filter, rule_texts(rule)))
      matched.push_back(&rule);
  if (matched.empty())
    throw_error(gettext("no rules found matching the filter"));

  std::vector<std::string> names;
  for (auto const* rule : matched)
    names.push_back(rule->name);
  // More than one match needs --force; the names are listed in the error.
  if (matched.size() > 1 && !forced_operation())
    throw_error(gettext("deleting multiple rules is prohibited"), build_string_list(names));
  // Block rules first, so the check of a following allow rule no longer sees
  // a bus block of the same batch.
  std::stable_partition(matched.begin(), matched.end(),
                        [](zolk::device_t const* rule) { return rule->type == zolk::metadata::block; });
  // Each remove_rule checks the store as the previous deletions left it.
  for (auto const* rule : matched)
    remove_rule(store, rule->name);
}

}  // namespace

void remove_rule(zolk::devices_store_t& store, std::string const& name) {
  zolk::configuration_t configuration = zolk::load(paths::admin_configuration);
  zolk::resolve_state(configuration);
  zolk::device_list_t const& rules = store.devices();
  zolk::device_t const& rule = zolk::lookup_device(rules, name);
  zolk::metadata::metadata_t const metadata = zolk::metadata::load(paths::metadata);
  // Only deleting an enabled rule can lose access to a critical device, so disabled rules skip the
  // check.
  if (rule.enabled)
    check_type_allow_rule_deactivation(configuration.protect_critical_devices, metadata, rule, rules);
  if (verbose())
    std::printf("deleting rule %s\n", name.c_str());
  store.remove_device(name);
  std::printf("%s\n", name.c_str());
  if (verbose())
    std::printf("rule %s deleted\n", name.c_str());
}

void rules_remove(int argc, char** argv, int index) {
  std::string name;
  property_map_t properties = parse_rule_arguments_single_name(argc, argv, index, name);
  // A name and filter properties exclude each other.
  if (!name.empty()) {
    if (!properties.empty())
      throw_error(gettext("invalid argument"), build_prop_list_string(properties));
    as_one_rule_change([&] {
      zolk::devices_store_t store;
      remove_rule(store, name);
    });
    return;
  }
  if (properties.empty())
    throw_error(gettext("no rule identification information specified"));
  text_set_t const filter = filter_set(std::move(properties));
  // Every deletion of a batch decides on what the ones before it left.
  as_one_rule_change([&] { remove_matching(filter); });
}
