#include "rules_modify.h"

#include <libintl.h>

#include <cstdio>
#include <string>

#include <zolk/devices_file.h>
#include <zolk/heuristics.h>
#include <zolk/switches.h>
#include <zolk/zolk.h>

#include "critical_devices.h"
#include "paths.h"
#include "rule_arguments.h"
#include "rule_change.h"
#include "rule_keys.h"
#include "rule_properties.h"
#include "rule_target.h"

namespace {

using zolk::metadata::rule_action_type_t;

rule_action_type_t new_action(std::string const& keyword, rule_action_type_t current) {
  if (keyword.empty())
    return current;
  return keyword == rule_keys::allow ? zolk::metadata::allow : zolk::metadata::block;
}

// A rule for no type and no bus (a single device) always takes settings.
bool target_tunable(zolk::metadata::metadata_t const& metadata, std::string const& type, std::string const& bus) {
  if (type.empty() && bus.empty())
    return true;
  if (type.empty())
    return required_classification_rule(metadata, bus, classification_kind_t::bus).tunable;
  return required_classification_rule(metadata, type, classification_kind_t::type).tunable;
}

// The rule of the name, read, checked and saved with its changes.
void modify_rule(std::string const& name, std::string const& new_name, property_map_t properties) {
  zolk::configuration_t configuration = zolk::load(paths::admin_configuration);
  zolk::resolve_state(configuration);
  // One read of the devices file for the checks and the save.
  zolk::devices_store_t store;
  zolk::device_list_t const& rules = store.devices();
  zolk::device_t working = zolk::lookup_device(rules, name);
  if (properties.empty() && new_name.empty())
    throw_error(gettext("new property values are not specified"));

  std::string const keyword = take_action_keyword(properties);
  property_map_t const state = take_state_properties(properties);
  property_map_t const assignments = take_assignment_properties(properties);
  check_known_properties(properties);
  check_no_empty_values(properties);

  zolk::device_heuristics_t const heuristics = zolk::device_heuristics(working);
  std::string const bus = heuristics.has_bus ? heuristics.bus : std::string();
  std::string const type = heuristics.has_type ? heuristics.type : std::string();
  rule_action_type_t action = new_action(keyword, working.type);

  zolk::metadata::metadata_t const metadata = zolk::metadata::load(paths::metadata);
  bool const tunable = target_tunable(metadata, type, bus);
  // The target cannot change: identification properties are refused.
  if (!properties.empty())
    throw_error(gettext("properties cannot be used in this operation"), build_prop_list_string(properties));
  if (action == zolk::metadata::block && !assignments.empty())
    throw_error(gettext("properties cannot be used in this operation"), build_prop_list_string(assignments));
  if (action == zolk::metadata::allow && !assignments.empty() && !tunable)
    throw_error(gettext("rule target does not support assignations"));
  if (!type.empty() && !bus.empty() &&
      !required_classification_rule(metadata, type, classification_kind_t::type).bus_binding_allowed(bus))
    throw_error(gettext("bus not allowed for type"), bus);
  // A saved rule whose match holds a pattern is read as before but not saved
  // again: udev would apply it to every device the pattern matches.
  check_saved_identification_values(working);

  if (!new_name.empty())
    working.name = new_name;
  if (!assignments.empty()) {
    zolk::torvik_settings_t settings = working.settings;
    apply_assignment_properties(assignments, true, settings);
    working.settings = settings;
    if (action != zolk::metadata::block)
      action = settings.compare(zolk::torvik_settings_t()) ? zolk::metadata::allow : zolk::metadata::by_rule;
  }
  working.type = action;
  if (!state.empty())
    apply_state_properties(state, true, working.enabled, working.description);

  bool const protect = configuration.protect_critical_devices;
  if (working.enabled)
    check_enabled_rule_blocking(protect, action, metadata, bus, type, rules);
  else
    check_type_allow_rule_deactivation(protect, metadata, working, rules);

  // Saved with replace: the rule moves to the end of the devices file.
  store.save_device(name, working, true);
  std::printf("%s\n", working.name.c_str());
}

}  // namespace

void rules_modify(int argc, char** argv, int index) {
  std::string name;
  std::string new_name;
  property_map_t properties = parse_rule_arguments(argc, argv, index, name, new_name);
  if (name.empty())
    throw_error(gettext("rule name must be specified"));
  as_one_rule_change([&] { modify_rule(name, new_name, std::move(properties)); });
}
