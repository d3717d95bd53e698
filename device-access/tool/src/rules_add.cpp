/*
 * Adds one device access rule from the command line. rules_add turns the arguments into a
 * request_t and, when a device file is given, replaces the typed properties with that device's
 * identification. It then derives the target kind and the action, and checks both against the
 * metadata. Only then, inside as_one_rule_change, does add_checked_rule load the switches and the
 * devices file. That step refuses duplicates and blocks on critical devices, picks a name, saves
 * the rule and prints its name. Every check runs before the single save.
 */
#include "rules_add.h"

#include <libintl.h>

#include <cstdio>
#include <string>

#include <zolk/devices_file.h>
#include <zolk/heuristics.h>
#include <zolk/switches.h>
#include <zolk/zolk.h>

#include "critical_devices.h"
#include "equivalent_rules.h"
#include "identification_expressions.h"
#include "paths.h"
#include "rule_change.h"
#include "rule_keys.h"
#include "rule_properties.h"
#include "rule_target.h"
#include "udev_device.h"

namespace {

using zolk::metadata::rule_action_type_t;

// What the command line asks for, step by step completed into a rule.
struct request_t {
  // Empty when no name was given on the command line; a name is then generated from the target and
  // action.
  std::string name;
  property_map_t identification;
  property_map_t state;
  property_map_t assignments;
  std::string action;
  std::string dev;
  std::string bus;
  std::string type;
};

// Each take_ call removes its keys from the map, so the later checks and the target kind see only
// identification properties. Only vendor and model values get a format check here.
request_t parse_request(int argc, char** argv, int index) {
  request_t request;
  request.identification = parse_rule_arguments_single_name(argc, argv, index, request.name);
  request.action = take_action_keyword(request.identification);
  if (request.action.empty())
    throw_error(gettext("rule action type (allow|block) must be specified"));
  request.state = take_state_properties(request.identification);
  request.assignments = take_assignment_properties(request.identification);
  // An empty dev means no device file was given.
  request.dev = take_optional_property(request.identification, rule_keys::dev);
  check_known_properties(request.identification);
  check_no_empty_values(request.identification);
  for (auto const& [key, value] : request.identification) {
    try {
      if (key == zolk::keys::vendor)
        zolk::validate_vendor_id(value);
      else if (key == zolk::keys::model)
        zolk::validate_product_id(value);
    } catch (std::exception const&) {
      // Any exception from the two validators is reported with the offending key=value pair.
      throw_error(gettext("invalid property value"), build_prop_string(key, value));
    }
  }
  // Copied for the metadata checks, while target_kind still reads them from the map.
  request.bus = property_or_empty(request.identification, zolk::keys::bus);
  request.type = property_or_empty(request.identification, zolk::keys::type);
  return request;
}

// The device itself when classified, else its nearest classified ancestor.
ud::device_t classified_device(std::string const& dev) {
  // Falls back to the nearest classified ancestor; an empty ancestor path means there is none,
  // which is an error.
  ud::device_t device = ud::from_dev_path(dev);
  if (ud::is_classified(device))
    return device;
  std::string const ancestor = ud::classified_parent(device.syspath);
  if (ancestor.empty())
    throw_error(gettext("device is not classified"), dev);
  return ud::from_sys_path(ancestor);
}

// The device file's identification replaces typed-in properties; its bus and
// type leave the map, so the target is the device alone.
void identify_by_device_file(request_t& request) {
  auto& properties = request.identification;
  // Typed identification and a device file exclude each other. State and assignment properties
  // were already taken out, so they still work with a device file.
  if (!properties.empty())
    throw_error(gettext("properties cannot be used in this operation"), build_prop_list_string(properties));
  ud::device_t const device = classified_device(request.dev);
  // A property missing on the device is passed as an empty string.
  check_device_identification(device.optional_property(zolk::udev::id_serial_short, ""),
                              device.optional_property(zolk::udev::id_serial, ""),
                              device.optional_property(zolk::udev::id_vendor_id, ""),
                              device.optional_property(zolk::udev::id_model_id, ""));
  ud::expressions_t expressions = ud::device_identification_expressions(device);
  for (auto& e : ud::device_bus_type_identification_expressions(device))
    expressions.push_back(std::move(e));
  for (auto const& e : expressions)
    properties.emplace(e.key, e.value);
  // Removed so that target_kind decides from the device keys alone.
  request.bus = take_property(properties, zolk::keys::bus);
  request.type = take_property(properties, zolk::keys::type);
}

// Worked cases: vendor alone gives target_device; type with bus gives target_type_on_bus; bus
// alone gives target_bus; type or bus together with device keys raises; no known key leaves
// target_none, which check_against_metadata refuses.
rule_target_kind_t target_kind(property_map_t const& properties) {
  rule_target_kind_t kind = target_none;
  for (std::string_view key : rule_keys::device)
    if (properties.count(key))
      kind = target_device;
  if (properties.count(zolk::keys::type)) {
    if (kind != target_none)
      throw_error(gettext("incompatible rule property"), zolk::keys::type);
    kind = target_type;
  }
  if (properties.count(zolk::keys::bus)) {
    if (kind == target_device)
      throw_error(gettext("incompatible rule property"), zolk::keys::bus);
    kind = kind == target_type ? target_type_on_bus : target_bus;
  }
  return kind;
}

// parse_request guarantees a keyword. Anything but block is an allow, which becomes by_rule as
// soon as assignments are present.
rule_action_type_t action_type(request_t const& request) {
  if (request.action == rule_keys::block)
    return zolk::metadata::block;
  return request.assignments.empty() ? zolk::metadata::allow : zolk::metadata::by_rule;
}

void check_against_metadata(zolk::metadata::metadata_t const& metadata, request_t const& request,
                            rule_action_type_t action, rule_target_kind_t kind) {
  // When both are set, type decides tunability before bus; a device target has no classification
  // and passes the tunable check.
  zolk::metadata::classification_rule_t const* classification = nullptr;
  if (!request.type.empty())
    classification = &required_classification_rule(metadata, request.type, classification_kind_t::type);
  else if (!request.bus.empty())
    classification = &required_classification_rule(metadata, request.bus, classification_kind_t::bus);
  if (action == zolk::metadata::block && !request.assignments.empty())
    throw_error(gettext("properties cannot be used in this operation"), build_prop_list_string(request.assignments));
  if (action == zolk::metadata::by_rule && classification && !classification->tunable)
    throw_error(gettext("rule target does not support assignations"));
  if (kind == target_none)
    throw_error(gettext("unable to detect rule target"));
  // A type-on-bus rule needs the type's classification to allow binding to that bus.
  if (!request.type.empty() && !request.bus.empty() &&
      !required_classification_rule(metadata, request.type, classification_kind_t::type)
           .bus_binding_allowed(request.bus))
    throw_error(gettext("bus not allowed for type"), request.bus);
}

// The base itself is tried first, then base_0, base_1 and so on; for base "x" with "x" and "x_0"
// saved, the result is "x_1".
std::string free_rule_name(std::string const& base, zolk::device_list_t const& saved_rules) {
  std::string name = base;
  for (unsigned counter = 0; zolk::lookup_optional_device(saved_rules, name); ++counter)
    name = base + "_" + std::to_string(counter);
  return name;
}

// From the saved rules and switches on: what decides and what is written.
void add_checked_rule(request_t const& request, rule_target_kind_t kind, rule_action_type_t action,
                      zolk::metadata::metadata_t const& metadata) {
  zolk::configuration_t configuration = zolk::load(paths::admin_configuration);
  zolk::resolve_state(configuration);
  // One read of the devices file for the checks and the save.
  zolk::devices_store_t store;
  // A reference into store, valid only while store lives; the same read serves the checks and the
  // save.
  zolk::device_list_t const& saved_rules = store.devices();

  zolk::device_t rule;
  rule.type = action;
  // Enabled by default; the state properties may switch it off or set the description.
  rule.enabled = true;
  apply_assignment_properties(request.assignments, false, rule.settings);
  apply_state_properties(request.state, false, rule.enabled, rule.description);

  refuse_equivalent_rule(kind, request.identification, saved_rules);
  // Only an enabled rule can block anything, so a disabled one skips the critical-device check.
  if (rule.enabled)
    check_enabled_rule_blocking(configuration.protect_critical_devices, action, metadata, request.bus, request.type,
                                saved_rules);
  // An explicit name that is already taken is an error, whereas a generated one moves on to a free
  // suffix.
  if (!request.name.empty() && zolk::lookup_optional_device(saved_rules, request.name))
    throw_error(gettext("rule already exists"), request.name);
  rule.name = request.name.empty() ? free_rule_name(default_rule_name(kind, action, request.identification), saved_rules)
                                   : request.name;

  rule.expressions = rule_expressions(request.identification, kind);
  // The save comes last, so a refusal above leaves the devices file as it was.
  store.save_device(rule.name, rule, false);
  std::printf("%s\n", rule.name.c_str());
}

}  // namespace

void rules_add(int argc, char** argv, int index) {
  request_t request = parse_request(argc, argv, index);
  // Must run before target_kind, because the device file fills the identification map.
  if (!request.dev.empty())
    identify_by_device_file(request);
  rule_target_kind_t const kind = target_kind(request.identification);
  check_identification_values(request.identification, kind);
  rule_action_type_t const action = action_type(request);

  // Metadata checks run before the rule change starts; a refusal here touches nothing.
  zolk::metadata::metadata_t const metadata = zolk::metadata::load(paths::metadata);
  check_against_metadata(metadata, request, action, kind);

  as_one_rule_change([&] { add_checked_rule(request, kind, action, metadata); });
}
