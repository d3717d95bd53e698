// Sorting a parsed property list into its classes, checking what remains,
// applying state and assignment values to a rule, and writing properties and
// expressions back as text.
#pragma once

#include <string>
#include <string_view>

#include <zolk/records.h>

#include "rule_arguments.h"

// "allow", "block" or empty; the keyword leaves the map.
std::string take_action_keyword(property_map_t& properties);
// The properties of the class move into the new map.
property_map_t take_state_properties(property_map_t& properties);
property_map_t take_assignment_properties(property_map_t& properties);
// The value; the entry leaves the map. Raises "property not found".
std::string take_property(property_map_t& properties, std::string_view key);
// The value or empty; an entry found leaves the map.
std::string take_optional_property(property_map_t& properties, std::string_view key);
std::string property_or_empty(property_map_t const& properties, std::string_view key);
// Raises "property not found".
std::string required_property(property_map_t const& properties, std::string_view key);

// Only identification keys may remain.
void check_known_properties(property_map_t const& properties);
void check_no_empty_values(property_map_t const& properties);

// With the clear flag an empty value restores the default of a rule record.
void apply_state_properties(property_map_t const& state, bool clear, bool& enabled, std::string& description);
// Conversion failures become "invalid property value: key=value"; the steps
// before the failing one stay applied.
void apply_assignment_properties(property_map_t const& assignments, bool clear, zolk::torvik_settings_t& settings);

// key=value, or the key alone for allow and block.
std::string build_prop_string(std::string_view key, std::string_view value);
// Every entry in key order, joined by ", ".
std::string build_prop_list_string(property_map_t const& properties);
// key==value, the value unquoted.
std::string build_expression_string(std::string_view key, std::string_view value);
