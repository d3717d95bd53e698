/*
 * Answers fixed questions about the metadata: which type names count as critical to blocking
 * ("hid" and "hub"), how an action maps to and from its text, and which critical types a bus may
 * carry. An action's position in the three-entry text table is its enum value in both directions,
 * and an unknown text or index throws.
 */
#include <array>
#include <string>

#include "critical_types.h"
#include "zolk/errors.h"
#include "zolk/metadata.h"

namespace zolk {

std::set<std::string, std::less<>> const& critical_type_names() {
  static std::set<std::string, std::less<>> const critical{"hid", "hub"};
  return critical;
}

}  // namespace zolk

namespace zolk::metadata {
namespace {

// "block" is 0, "allow" is 1 and "by_rule" is 2: reordering this table changes both mappings.
std::array<std::string, 3> const& action_texts() {
  static std::array<std::string, 3> const texts{"block", "allow", "by_rule"};
  return texts;
}

}  // namespace

rule_action_type_t rule_action_type(std::string_view text) {
  auto const& texts = action_texts();
  for (std::size_t i = 0; i < texts.size(); ++i)
    if (texts[i] == text)
      return static_cast<rule_action_type_t>(i);
  throw_error("Wrong action rule type", text);
}

std::string const& action_rule_type(rule_action_type_t action) {
  auto const& texts = action_texts();
  auto index = static_cast<std::size_t>(action);
  if (index >= texts.size())
    throw_error("Wrong action rule type");
  return texts[index];
}

// std::less<> lets the set be searched with a string_view without building a string.
bool device_type_critical_to_blocking(std::string_view type) {
  auto const& critical = critical_type_names();
  return critical.find(type) != critical.end();
}

// A name is collected only when it is critical and its rule allows binding to the given bus.
std::set<std::string> device_types_critical_to_blocking(metadata_t const& metadata,
                                                        std::string_view bus) {
  std::set<std::string> names;
  metadata.devices([&](classification_rule_t const& rule) {
    if (device_type_critical_to_blocking(rule.name) && rule.bus_binding_allowed(bus))
      names.insert(rule.name);
    return true;
  });
  return names;
}

}  // namespace zolk::metadata
