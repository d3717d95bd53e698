/*
 * Moves parsed properties out of a property map by class or by key, checks what remains, and turns
 * properties back into text. The take functions shrink the caller's map, so the action keyword,
 * the state and assignment classes and any single key can be taken out in turn. What is left is
 * then judged by check_known_properties and check_no_empty_values. The build functions write
 * key=value and key==value texts for messages and expressions.
 */
#include "rule_properties.h"

#include <libintl.h>

#include <vector>

#include <zolk/zolk.h>

#include "rule_keys.h"

namespace {

template <typename Keys>
property_map_t take_class(property_map_t& properties, Keys const& keys) {
  property_map_t taken;
  for (std::string_view key : keys)
    if (auto found = properties.find(key); found != properties.end())
      taken.insert(properties.extract(found));
  return taken;
}

}  // namespace

namespace {

bool erase_key(property_map_t& properties, std::string_view key) {
  auto found = properties.find(key);
  if (found == properties.end())
    return false;
  properties.erase(found);
  return true;
}

}  // namespace

std::string take_action_keyword(property_map_t& properties) {
  // Both keywords are erased before the conflict check, so when both were given the error leaves
  // neither of them in the map.
  bool const allow = erase_key(properties, rule_keys::allow);
  bool const block = erase_key(properties, rule_keys::block);
  if (allow && block)
    throw_error(gettext("rule action type already specified"), rule_keys::allow);
  if (allow)
    return std::string(rule_keys::allow);
  if (block)
    return std::string(rule_keys::block);
  return {};
}

property_map_t take_state_properties(property_map_t& properties) { return take_class(properties, rule_keys::state); }

property_map_t take_assignment_properties(property_map_t& properties) {
  return take_class(properties, rule_keys::assignment);
}

std::string take_property(property_map_t& properties, std::string_view key) {
  auto found = properties.find(key);
  if (found == properties.end())
    throw_error(gettext("property not found"), key);
  return std::move(properties.extract(found).mapped());
}

std::string take_optional_property(property_map_t& properties, std::string_view key) {
  auto found = properties.find(key);
  if (found == properties.end())
    return {};
  return std::move(properties.extract(found).mapped());
}

std::string property_or_empty(property_map_t const& properties, std::string_view key) {
  auto found = properties.find(key);
  return found == properties.end() ? std::string() : found->second;
}

std::string required_property(property_map_t const& properties, std::string_view key) {
  auto found = properties.find(key);
  if (found == properties.end())
    throw_error(gettext("property not found"), key);
  return found->second;
}

void check_known_properties(property_map_t const& properties) {
  // Every key still in the map must be an identification key; the first other one in key order
  // raises unknown property name.
  for (auto const& [key, value] : properties)
    if (!rule_keys::is_identification(key))
      throw_error(gettext("unknown property name"), key);
}

void check_no_empty_values(property_map_t const& properties) {
  // The first key in key order with an empty value raises, e.g. owner= given with nothing after
  // the equals sign.
  for (auto const& [key, value] : properties)
    if (value.empty())
      throw_error(gettext("empty value not allowed"), key);
}

std::string build_prop_string(std::string_view key, std::string_view value) {
  std::string text(key);
  // The action keywords are flags with an empty value, so they are written as the bare key, e.g.
  // allow, while any other key gives key=value, e.g. owner=root.
  if (key != rule_keys::allow && key != rule_keys::block)
    text.append("=").append(value);
  return text;
}

std::string build_prop_list_string(property_map_t const& properties) {
  std::vector<std::string> texts;
  for (auto const& [key, value] : properties)
    texts.push_back(build_prop_string(key, value));
  return zolk::build_string_list(texts);
}

std::string build_expression_string(std::string_view key, std::string_view value) {
  std::string text(key);
  text.append("==").append(value);
  return text;
}
