// The classified present devices as the devices view and the device tree show
// them: one record per device in display order, the bus and type rules looked
// up by name, and the access status of a bus, a type or a device with the
// words the listings print for it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <zolk/heuristics.h>
#include <zolk/metadata.h>

#include "udev_device.h"

namespace out {

struct device_view_t {
  std::string bus;
  std::uint64_t bus_priority{0};
  std::string type;
  std::uint64_t type_priority{0};
  std::string display_name;
  std::string syspath;
  std::string parent;  // nearest classified ancestor, "" when none
  bool displayed{false};
};

using collected_device_t = std::pair<device_view_t, ud::device_t>;
using collected_devices_t = std::vector<collected_device_t>;

// Rule name -> rule; the values point into the metadata.
using rule_map_t = std::map<std::string, zolk::metadata::classification_rule_t const*, std::less<>>;

rule_map_t bus_types_metadata(zolk::metadata::metadata_t const& metadata);
rule_map_t device_types_metadata(zolk::metadata::metadata_t const& metadata);

// Every classified device, stably sorted by bus priority, bus, type priority
// and type. Raises "no metadata for type: <name>" for an unknown bus or type.
collected_devices_t classified_devices(rule_map_t const& buses, rule_map_t const& types);

// ZOLK_DISPLAY read as a flag; missing, empty or unknown words are false.
bool display_flag(std::string_view value);

}  // namespace out

// Raises "no metadata for type: <name>", for buses too.
zolk::metadata::classification_rule_t const& rule_by_name(out::rule_map_t const& rules, std::string_view name);
// Type names in priority order that may be bound to the bus.
std::vector<std::string> bus_device_types(zolk::metadata::metadata_t const& metadata, std::string_view bus);

zolk::rule_applying_status_t bus_status(std::string const& bus, zolk::devices_with_heuristics_t const& rules);
zolk::rule_applying_status_t type_status(std::string const& bus, std::string const& type,
                                         zolk::devices_with_heuristics_t const& rules);
// With force-deny on, a rule that blocks any other type in ZOLK_TYPES decides.
zolk::rule_applying_status_t device_status(bool force_deny, zolk::devices_with_heuristics_t const& rules,
                                           out::device_view_t const& view, std::string const& type,
                                           ud::device_t const& device);

enum class status_object_t { bus, type, device };
enum inherited_t : std::int32_t { inherited_none = 0, inherited_by_rule = 1, inherited_by_type = 2, inherited_by_bus = 3 };

// Whose rule decided, as the object sees it, from the deciding kind.
inherited_t inherited_code(status_object_t object, std::int32_t kind);
std::string inherited_text(inherited_t code);
std::string status_text(bool allowed);
