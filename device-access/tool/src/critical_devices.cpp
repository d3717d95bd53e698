/*
 * Implements the critical-device protection. Every check and query that takes the protection
 * switch passes at once when it is off; otherwise it asks the library whether a type is critical
 * to blocking or which critical types a bus block would cut off. check_enabled_rule_blocking runs
 * the bus check and then the type check for a rule being saved enabled. The deactivation check
 * walks the saved rules for enabled bus-only block rules on the buses that a critical allow rule
 * relies on. The queries answer the same questions with a result instead of an error.
 */
#include "critical_devices.h"

#include <libintl.h>

#include <algorithm>

#include <zolk/devices_file.h>
#include <zolk/heuristics.h>
#include <zolk/zolk.h>

#include "rule_target.h"
#include "string_list.h"

namespace {

using zolk::metadata::rule_action_type_t;

// Treats by_rule the same as allow, so either action makes the deactivation check look for bus
// blocks.
bool lets_type_through(rule_action_type_t action) {
  return action == zolk::metadata::allow || action == zolk::metadata::by_rule;
}

// The buses whose block would close the critical type of an allow rule.
std::vector<std::string> buses_concerned(zolk::metadata::metadata_t const& metadata,
                                         zolk::device_heuristics_t const& heuristics) {
  // A rule bound to one bus can only be cut off by that bus. Otherwise every bus in the type's
  // metadata is concerned, and a type with no metadata raises instead of giving an empty list.
  if (heuristics.has_bus)
    return {heuristics.bus};
  auto const* type = metadata.find(heuristics.type);
  if (!type)
    throw_no_metadata(heuristics.type, classification_kind_t::type);
  return type->buses;
}

}  // namespace

bool type_may_be_blocked(bool protect, std::string const& type) {
  // True unless the switch is on, a type is named and the library marks it critical, so an empty
  // type may always be blocked.
  return !(protect && !type.empty() && zolk::metadata::device_type_critical_to_blocking(type));
}

bool bus_may_be_blocked(bool protect, zolk::metadata::metadata_t const& metadata, std::string const& bus,
                        zolk::device_list_t const& rules, std::vector<std::string>& affected) {
  // On this early return `affected` keeps what it held before, so a caller reading it after a true
  // result sees its own earlier contents.
  if (!protect || bus.empty())
    return true;
  affected = zolk::critical_devices_affected_by_bus_block(metadata, bus, rules);
  // Blockable exactly when no critical type of the bus would be cut off, given the saved rules.
  return affected.empty();
}

std::vector<std::string> blocking_rules_for_critical_types() {
  std::vector<std::string> names;
  // Reads the devices file anew on each call and never looks at the enabled flag, so disabled
  // block rules are listed too.
  for (auto const& rule : zolk::load_devices()) {
    if (rule.type != zolk::metadata::block)
      continue;
    zolk::device_heuristics_t const heuristics = zolk::device_heuristics(rule);
    // Only rules whose heuristics carry a type and mark it critical are listed; block rules on a
    // bus alone are left to the bus checks.
    if (heuristics.has_type && heuristics.critical)
      names.push_back(rule.name);
  }
  return names;
}

void check_bus_blockage(bool protect, rule_action_type_t action, zolk::metadata::metadata_t const& metadata,
                        std::string const& bus, std::string const& type, zolk::device_list_t const& rules) {
  // Only a block of a whole bus is checked here. A rule that names a type goes to the type check,
  // and non-block actions cannot cut anything off.
  if (action != zolk::metadata::block || !type.empty() || !protect || bus.empty())
    return;
  std::vector<std::string> const affected = zolk::critical_devices_affected_by_bus_block(metadata, bus, rules);
  // The error lists every critical type that would lose access, not just the first.
  if (!affected.empty())
    throw_error(gettext("bus blockage can lead to complete inoperability of critical devices"),
                build_string_list(affected));
}

void check_enabled_rule_blocking(bool protect, rule_action_type_t action, zolk::metadata::metadata_t const& metadata,
                                 std::string const& bus, std::string const& type, zolk::device_list_t const& rules) {
  // The bus check returns at once for a typed rule, so at most one of the two checks can raise for
  // a given rule.
  check_bus_blockage(protect, action, metadata, bus, type, rules);
  if (protect && action == zolk::metadata::block && !type.empty() &&
      zolk::metadata::device_type_critical_to_blocking(type))
    throw_error(gettext("devices of this type cannot be blocked"), type);
}

void check_type_allow_rule_deactivation(bool protect, zolk::metadata::metadata_t const& metadata,
                                        zolk::device_t const& rule, zolk::device_list_t const& rules) {
  // Deleting or disabling a block rule needs no check.
  if (!protect || !lets_type_through(rule.type))
    return;
  zolk::device_heuristics_t const heuristics = zolk::device_heuristics(rule);
  // Only allow rules that carry a critical type are checked further.
  if (!heuristics.has_type || !zolk::metadata::device_type_critical_to_blocking(heuristics.type))
    return;
  std::vector<std::string> const buses = buses_concerned(metadata, heuristics);
  for (auto const& saved : rules) {
    zolk::device_heuristics_t const candidate = zolk::device_heuristics(saved);
    // Only rules that name a bus and no type can close a whole bus for the type; rules that name
    // both are skipped.
    if (!candidate.has_bus || candidate.has_type)
      continue;
    // Disabled block rules do not count, and the first match raises, naming its bus. For example,
    // disabling an allow rule for a critical type bound to usb fails while an enabled block rule
    // for usb with no type exists.
    if (saved.enabled && saved.type == zolk::metadata::block &&
        std::find(buses.begin(), buses.end(), candidate.bus) != buses.end())
      throw_error(gettext("rule deletion or deactivation may cause a critical device's blockage because there is "
                          "a bus blocking rule"),
                  candidate.bus);
  }
}
