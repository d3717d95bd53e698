/*
 * Collects every classified present device into a view record and computes the access status of
 * buses, types and devices. Rule maps built from the metadata walks supply the priorities for the
 * display order and raise for names they lack. classified_devices enumerates the devices once and
 * notes each one in an ancestry record. It resolves parents only after the enumeration, then
 * stably sorts the list. device_status adds the force-deny rule: with the switch on, a block on
 * any other type the device lists decides.
 */
#include "device_views.h"

#include <algorithm>
#include <array>
#include <libintl.h>
#include <strings.h>

#include <zolk/errors.h>
#include <zolk/udev_names.h>

#include "identification_expressions.h"
#include "identification_texts.h"

namespace out {
namespace {

// The member pointer selects the bus walk or the device type walk. The map stores pointers into
// the metadata, so it must not outlive it. For a repeated name, emplace keeps the first rule.
rule_map_t rules_by_name(void (zolk::metadata::metadata_t::*walk)(zolk::metadata::rule_visitor_t const&) const,
                         zolk::metadata::metadata_t const& metadata) {
  rule_map_t map;
  (metadata.*walk)([&](zolk::metadata::classification_rule_t const& rule) {
    map.emplace(rule.name, &rule);
    return true;
  });
  return map;
}

struct display_word_t {
  std::string_view word;
  bool flag;
};

// Words match whole and regardless of case, so "Yes" is true, while "ye" and " yes" are false.
constexpr std::array<display_word_t, 8> display_words{{
    {"true", true}, {"false", false}, {"1", true}, {"0", false},
    {"yes", true}, {"no", false}, {"y", true}, {"n", false},
}};

device_view_t view_of(ud::device_t const& device, rule_map_t const& buses, rule_map_t const& types) {
  device_view_t view;
  view.bus = device.property(zolk::udev::zolk_bus);
  // Both lookups are by name, so a device whose bus or type has no metadata raises and stops the
  // whole listing.
  view.bus_priority = rule_by_name(buses, view.bus).priority;
  view.type = device.property(zolk::udev::zolk_type);
  view.type_priority = rule_by_name(types, view.type).priority;
  view.display_name = device_display_name(device);
  view.syspath = device.syspath;
  // A missing ZOLK_DISPLAY reads as empty, which no word matches, so such a device is hidden by
  // default.
  view.displayed = display_flag(device.optional_property(zolk::udev::zolk_display, ""));
  return view;
}

// Keys are compared in order: bus priority, bus name, type priority, type name. Sorting by name
// after priority keeps all devices of one bus together, and each type together within its bus,
// which the devices view relies on.
bool display_order_less(collected_device_t const& a, collected_device_t const& b) {
  device_view_t const& x = a.first;
  device_view_t const& y = b.first;
  if (x.bus_priority != y.bus_priority)
    return x.bus_priority < y.bus_priority;
  if (x.bus != y.bus)
    return x.bus < y.bus;
  if (x.type_priority != y.type_priority)
    return x.type_priority < y.type_priority;
  return x.type < y.type;
}

}  // namespace

rule_map_t bus_types_metadata(zolk::metadata::metadata_t const& metadata) {
  return rules_by_name(&zolk::metadata::metadata_t::buses, metadata);
}

rule_map_t device_types_metadata(zolk::metadata::metadata_t const& metadata) {
  return rules_by_name(&zolk::metadata::metadata_t::devices, metadata);
}

// Each device's nearest classified ancestor is found from what the walk read
// of every device: an ancestor the walk listed is not read again.
collected_devices_t classified_devices(rule_map_t const& buses, rule_map_t const& types) {
  collected_devices_t devices;
  ud::ancestry_t ancestry;
  ud::enumerate_devices([&](ud::device_t&& device) {
    // Every device is noted, classified or not, before any parent is resolved.
    ancestry.note(device);
    if (ud::is_classified(device)) {
      device_view_t view = view_of(device, buses, types);
      // The device is moved into the list, so the callback must not use it after this call.
      devices.emplace_back(std::move(view), std::move(device));
    }
    return true;
  });
  // Parents are resolved only after the enumeration, when every ancestor has been noted, whatever
  // order the devices came in.
  for (auto& [view, device] : devices)
    view.parent = ancestry.classified_parent(device);
  // Devices that are equal on all four keys keep their enumeration order.
  std::stable_sort(devices.begin(), devices.end(), display_order_less);
  return devices;
}

bool display_flag(std::string_view value) {
  for (auto const& [word, flag] : display_words)
    if (value.size() == word.size() && strncasecmp(value.data(), word.data(), word.size()) == 0)
      return flag;
  return false;
}

}  // namespace out

zolk::metadata::classification_rule_t const& rule_by_name(out::rule_map_t const& rules, std::string_view name) {
  auto found = rules.find(name);
  if (found == rules.end())
    throw_error(gettext("no metadata for type"), name);
  return *found->second;
}

std::vector<std::string> bus_device_types(zolk::metadata::metadata_t const& metadata, std::string_view bus) {
  std::vector<std::string> names;
  for (auto const* rule : zolk::metadata::devices_by_priority(metadata))
    if (rule->bus_binding_allowed(bus))
      names.push_back(rule->name);
  return names;
}

zolk::rule_applying_status_t bus_status(std::string const& bus, zolk::devices_with_heuristics_t const& rules) {
  return zolk::rule_applying_status(ud::bus_identification_expressions(bus), rules);
}

zolk::rule_applying_status_t type_status(std::string const& bus, std::string const& type,
                                         zolk::devices_with_heuristics_t const& rules) {
  return zolk::rule_applying_status(ud::type_identification_expressions(bus, type), rules);
}

zolk::rule_applying_status_t device_status(bool force_deny, zolk::devices_with_heuristics_t const& rules,
                                           out::device_view_t const& view, std::string const& type,
                                           ud::device_t const& device) {
  zolk::rule_applying_status_t status =
      zolk::rule_applying_status(ud::device_identification_expressions(view.bus, type, device), rules);
  // Force-deny can only tighten an allowed result; a device its own type already blocks keeps that
  // status.
  if (!force_deny || !status.allowed)
    return status;
  // ZOLK_TYPES is a colon-separated list of type names; a device without it has no other types to
  // check.
  std::string const types = device.optional_property(zolk::udev::zolk_types, "");
  std::size_t start = 0;
  // The loop runs while start ≤ size, so the last piece is reached once. For "a:b" the pieces are
  // "a" and then "b", after which start is 4 and the loop ends. For "" a single empty piece is
  // seen and skipped.
  while (start <= types.size()) {
    std::size_t end = std::min(types.find(':', start), types.size());
    std::string const piece(types.substr(start, end - start));
    start = end + 1;
    // Empty pieces from doubled or trailing colons are skipped, and so is the device's own type,
    // which the first status already covered.
    if (piece.empty() || piece == type)
      continue;
    zolk::rule_applying_status_t other =
        zolk::rule_applying_status(ud::device_identification_expressions(view.bus, piece, device), rules);
    // The first other type in list order that is blocked decides.
    if (!other.allowed)
      return other;
  }
  return status;
}

inherited_t inherited_code(status_object_t object, std::int32_t kind) {
  // Rows: bus, type, device; columns: no rule, bus rule, type rule, device rule.
  static constexpr inherited_t table[3][4] = {
      {inherited_none, inherited_by_rule, inherited_none, inherited_none},
      {inherited_none, inherited_by_bus, inherited_by_rule, inherited_none},
      {inherited_none, inherited_by_bus, inherited_by_type, inherited_by_rule},
  };
  // Kinds outside 0..3 map to none instead of indexing past the table. A device decided by a type
  // rule (kind 2) shows "by type", a type row decided by the same rule shows "by rule", and a bus
  // row shows none.
  if (kind < 0 || kind > 3)
    return inherited_none;
  // Rows follow the order of status_object_t: bus, type, device.
  return table[static_cast<int>(object)][kind];
}

std::string inherited_text(inherited_t code) {
  switch (code) {
    case inherited_by_rule:
      return gettext("by rule");
    case inherited_by_type:
      return gettext("by type");
    case inherited_by_bus:
      return gettext("by bus");
    case inherited_none:
      break;
  }
  // inherited_none gives an empty cell.
  return "";
}

std::string status_text(bool allowed) { return allowed ? gettext("allowed") : gettext("blocked"); }
