// Classification metadata: the buses and device types that device access
// control knows, how udev recognises them, their priorities and the udev
// command lines bound to each rule action.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zolk::metadata {

enum rule_action_type_t { block = 0, allow = 1, by_rule = 2 };

enum class device_group_t { type = 0, bus = 1 };

struct classification_rule_t {
  device_group_t group{device_group_t::type};
  std::string name;
  std::string description;
  std::vector<std::string> expressions;
  std::vector<std::string> forced;
  std::vector<std::string> buses;
  std::map<rule_action_type_t, std::vector<std::string>> actions;
  std::uint64_t priority{0};
  bool tunable{false};

  // Whether a device rule may bind this type to the bus: no "buses" means any.
  bool bus_binding_allowed(std::string_view bus) const {
    return buses.empty() || std::find(buses.begin(), buses.end(), bus) != buses.end();
  }

  void action_binding(rule_action_type_t action, std::string const& command) {
    actions[action].push_back(command);
  }
  void action_binding(rule_action_type_t action, std::string&& command) {
    actions[action].push_back(std::move(command));
  }
};

struct generation_data_t {
  std::vector<std::string> header;
  std::vector<std::string> footer;
  std::vector<std::string> audit;
};

using rule_visitor_t = std::function<bool(classification_rule_t const&)>;
using rule_order_t = std::function<bool(classification_rule_t const&, classification_rule_t const&)>;

struct metadata_t {
  std::vector<classification_rule_t> rules;  // ascending byte order of names
  generation_data_t generation;

  void buses(rule_visitor_t const& visitor) const { visit(device_group_t::bus, visitor); }
  void devices(rule_visitor_t const& visitor) const { visit(device_group_t::type, visitor); }

  // Visits copies of every rule, sorted stably by the order.
  void enumerate(rule_visitor_t const& visitor, rule_order_t const& order) const {
    std::vector<classification_rule_t> sorted(rules);
    std::stable_sort(sorted.begin(), sorted.end(), order);
    for (auto const& rule : sorted)
      if (!visitor(rule))
        return;
  }

  // The rule of that name (bus or type); points into this object.
  classification_rule_t const* find(std::string_view name) const {
    for (auto const& rule : rules)
      if (rule.name == name)
        return &rule;
    return nullptr;
  }

 private:
  void visit(device_group_t group, rule_visitor_t const& visitor) const {
    for (auto const& rule : rules)
      if (rule.group == group && !visitor(rule))
        return;
  }
};

inline bool priority_less(classification_rule_t const* a, classification_rule_t const* b) {
  return a->priority < b->priority;
}

namespace detail {

// Sorts copies of the priorities beside the pointers: the same order as a
// stable sort by priority_less, without reading every rule on each comparison.
inline std::vector<classification_rule_t const*> group_by_priority(metadata_t const& metadata,
                                                                   device_group_t group) {
  std::vector<std::pair<std::uint64_t, classification_rule_t const*>> keyed;
  for (auto const& rule : metadata.rules)
    if (rule.group == group)
      keyed.emplace_back(rule.priority, &rule);
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](auto const& a, auto const& b) { return a.first < b.first; });
  std::vector<classification_rule_t const*> found;
  found.reserve(keyed.size());
  for (auto const& entry : keyed)
    found.push_back(entry.second);
  return found;
}

}  // namespace detail

// Type rules in ascending priority, ties in name order; the pointers point
// into the metadata.
inline std::vector<classification_rule_t const*> devices_by_priority(metadata_t const& metadata) {
  return detail::group_by_priority(metadata, device_group_t::type);
}

inline std::vector<classification_rule_t const*> buses_by_priority(metadata_t const& metadata) {
  return detail::group_by_priority(metadata, device_group_t::bus);
}

// Reads the metadata file and its translation files; nothing is cached.
metadata_t load(char const* path);

rule_action_type_t rule_action_type(std::string_view text);
std::string const& action_rule_type(rule_action_type_t action);

// Types whose blocking can make a machine unusable (keyboards, mice, hubs).
bool device_type_critical_to_blocking(std::string_view type);
std::set<std::string> device_types_critical_to_blocking(metadata_t const& metadata,
                                                        std::string_view bus);

}  // namespace zolk::metadata
