/*
 * Ranks a device list's enabled rules and answers two questions with that ranking: which rule
 * decides for a device, and which critical device types a block of a bus leaves without an
 * allowing rule. devices_with_heuristics completes each enabled rule with its legacy rules'
 * expressions and short serials, ranks it from its type and bus expressions, and orders the rules
 * by rank. rule_applying_status takes the first rule in such a list that matches.
 */
#include "zolk/heuristics.h"

#include <algorithm>
#include <map>
#include <set>

#include "expression.h"
#include "expression_text.h"
#include "zolk/devices_file.h"
#include "zolk/legacy_rules.h"

namespace zolk {
namespace {

// Completes one enabled rule: legacy expressions merged, serials cut short.
device_t completed(device_t const& device) {
  device_t copy(device);
  // The legacy rules' expressions are appended and access_rules cleared, so the copy carries those
  // expressions itself and no longer names the rules.
  std::vector<std::string> expressions = normalized_expressions(copy.expressions);
  append_relict_rules_expressions(copy.access_rules, expressions);
  copy.access_rules.clear();
  for (auto& text : expressions)
    text = with_short_serial(text);
  copy.expressions = normalized_expressions(expressions);
  return copy;
}

// What a rule expression is compared as: the text, or for a quoted value with
// whitespace the text without its quotes, as a device's expressions read.
std::string comparable(std::string const& text) {
  // For example the rule text name=="a b" is compared as name==a b, the form a device's key,
  // operator and value join to.
  expression_t e = parse_expression(text);
  return holds_whitespace(e.value) ? e.key + e.op + e.value : text;
}

}  // namespace

device_heuristics_t device_heuristics(device_t const& device) {
  device_heuristics_t h;
  for (auto const& text : device.expressions) {
    expression_t e = parse_expression(text);
    if (e.key == "type") {
      h.has_type = true;
      h.critical = metadata::device_type_critical_to_blocking(e.value);
      h.type = e.value;
    } else if (e.key == "bus") {
      h.has_bus = true;
      h.bus = e.value;
    }
  }
  // Type and bus rank 20, type alone 10, bus alone 30, neither 0; a rule that does not block gets
  // 2 more, so a blocking rule goes before an allowing one of the same kind (type alone: 10 before
  // 12). With several type or bus expressions, the last one's value stays.
  h.order = h.has_type ? (h.has_bus ? 20 : 10) : (h.has_bus ? 30 : 0);
  if (device.type != metadata::block)
    h.order += 2;
  return h;
}

bool device_with_heuristics_order_less(device_with_heuristics_t const& a, device_with_heuristics_t const& b) {
  return std::get<1>(a).order < std::get<1>(b).order;
}

// Ordered as a stable sort by order would: the few distinct orders take the
// rules in turn, each keeping the rules' order (one pass, no comparisons).
devices_with_heuristics_t devices_with_heuristics(device_list_t const& devices) {
  devices_with_heuristics_t completed_rules;
  completed_rules.reserve(devices.size());
  // The map walks its keys in ascending order, so the lowest order comes out first.
  std::map<std::uint64_t, std::vector<std::size_t>> by_order;
  for (auto const& device : devices) {
    if (!device.enabled)
      continue;
    device_t copy = completed(device);
    device_heuristics_t h = device_heuristics(copy);
    by_order[h.order].push_back(completed_rules.size());
    completed_rules.emplace_back(std::move(copy), std::move(h));
  }
  devices_with_heuristics_t result;
  result.reserve(completed_rules.size());
  for (auto const& [order, indices] : by_order)
    for (std::size_t index : indices)
      result.push_back(std::move(completed_rules[index]));
  return result;
}

rule_applying_status_t rule_applying_status(std::vector<expression_t> const& device_expressions,
                                            devices_with_heuristics_t const& rules) {
  std::set<std::string> present;
  for (auto const& e : device_expressions)
    present.insert(e.key + e.op + e.value);
  for (auto const& [device, h] : rules) {
    // A rule with no expressions decides for every device.
    bool decides = std::all_of(device.expressions.begin(), device.expressions.end(),
                                [&](std::string const& text) { return present.count(comparable(text)) > 0; });
    if (!decides)
      continue;
    rule_applying_status_t status;
    status.allowed = device.type != metadata::block;
    // Kind 2 for a rule with a type, 1 for bus only, 3 for neither.
    status.kind = h.has_type ? 2 : (h.has_bus ? 1 : 3);
    status.device = device;
    return status;
  }
  return {};
}

std::vector<std::string> critical_devices_affected_by_bus_block(metadata::metadata_t const& metadata,
                                                                std::string const& bus,
                                                                devices_with_heuristics_t const& rules) {
  std::set<std::string> types = metadata::device_types_critical_to_blocking(metadata, bus);
  for (auto const& [device, h] : rules) {
    // A type stays in the result unless an enabled allowing rule names it with no bus or with this
    // bus; the set keeps the result sorted and without repeats.
    bool keeps_open = device.enabled && h.has_type && types.count(h.type) && (!h.has_bus || h.bus == bus) &&
                      device.type != metadata::block;
    if (keeps_open)
      types.erase(h.type);
  }
  return {types.begin(), types.end()};
}

std::vector<std::string> critical_devices_affected_by_bus_block(metadata::metadata_t const& metadata,
                                                                std::string const& bus,
                                                                device_list_t const& devices) {
  return critical_devices_affected_by_bus_block(metadata, bus, devices_with_heuristics(devices));
}

}  // namespace zolk
