/*
 * Refuses a new rule when a saved rule names the same target. Each saved rule's expressions are
 * parsed into identification properties, and its target kind is derived from which keys it has.
 * Only saved rules of the new rule's kind are compared, set by set, through identification_sets.
 */
#include "equivalent_rules.h"

#include <libintl.h>

#include <algorithm>
#include <array>

#include <zolk/zolk.h>

#include "expression.h"
#include "rule_keys.h"

namespace {

// A saved rule's identification properties that have values; the first
// occurrence of a key wins, even when empty.
property_map_t saved_identification(zolk::device_t const& rule) {
  property_map_t properties;
  for (auto const& text : rule.expressions) {
    zolk::expression_t e = zolk::parse_expression(text);
    if (rule_keys::is_identification(e.key))
      properties.emplace(std::move(e.key), std::move(e.value));
  }
  // Empty values are erased only after collection, so a key first seen empty stays absent even
  // when a later expression gives it a value.
  std::erase_if(properties, [](auto const& entry) { return entry.second.empty(); });
  return properties;
}

// Serial, model or vendor make a device rule whatever else it names.
rule_target_kind_t saved_kind(property_map_t const& properties) {
  for (std::string_view key : rule_keys::device)
    if (properties.count(key))
      return target_device;
  bool const type = properties.count(zolk::keys::type) > 0;
  bool const bus = properties.count(zolk::keys::bus) > 0;
  // For example, bus and type give target_type_on_bus, type alone target_type, bus alone
  // target_bus, neither target_none.
  return type && bus ? target_type_on_bus : type ? target_type : bus ? target_bus : target_none;
}

}  // namespace

void refuse_equivalent_rule(rule_target_kind_t kind, property_map_t const& properties,
                            zolk::device_list_t const& saved_rules) {
  identification_sets_t const sets = identification_sets(kind, properties);
  for (auto const& rule : saved_rules) {
    property_map_t const saved = saved_identification(rule);
    // Rules of another kind never count, so a bus rule does not block a type-on-bus rule for that
    // bus.
    if (saved_kind(saved) != kind)
      continue;
    identification_sets_t const saved_sets = identification_sets(kind, saved);
    // Sets are compared by position up to the shorter list; an empty set never matches, and the
    // first equal pair raises, naming the saved rule and the new rule's set.
    for (std::size_t i = 0; i < std::min(sets.size(), saved_sets.size()); ++i)
      if (!sets[i].empty() && sets[i] == saved_sets[i])
        throw_error(gettext("there is an equivalent rule"),
                    rule.name + " (" + zolk::build_string_list(sets[i]) + ")");
  }
}

