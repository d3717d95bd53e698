// Protection of critical device types (hid, hub) against block rules: the
// checks of rule changes and the queries of what may be blocked. Every check
// passes while the protection switch is off.
#pragma once

#include <string>
#include <vector>

#include <zolk/zolk.h>

bool type_may_be_blocked(bool protect, std::string const& type);
// With the switch on and a bus named, `affected` becomes the critical types
// of the bus that a block of it would cut off; otherwise it is left alone.
bool bus_may_be_blocked(bool protect, zolk::metadata::metadata_t const& metadata, std::string const& bus,
                        zolk::device_list_t const& rules, std::vector<std::string>& affected);
// Names of saved block rules, enabled or not, for a critical type.
std::vector<std::string> blocking_rules_for_critical_types();

// For a rule about to be saved enabled.
void check_enabled_rule_blocking(bool protect, zolk::metadata::rule_action_type_t action,
                                 zolk::metadata::metadata_t const& metadata, std::string const& bus,
                                 std::string const& type, zolk::device_list_t const& rules);
// A block of a whole bus must leave every critical type of it an allow rule.
void check_bus_blockage(bool protect, zolk::metadata::rule_action_type_t action,
                        zolk::metadata::metadata_t const& metadata, std::string const& bus,
                        std::string const& type, zolk::device_list_t const& rules);
// For an allow rule about to be deleted or disabled: refused while an
// enabled block rule closes a bus the critical type is bound to.
void check_type_allow_rule_deactivation(bool protect, zolk::metadata::metadata_t const& metadata,
                                        zolk::device_t const& rule, zolk::device_list_t const& rules);
