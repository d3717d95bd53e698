// What a new rule targets, derived from its identification properties: the
// kind of target, its match expressions, the sets by which two targets are
// the same, and the default rule name.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <zolk/metadata.h>
#include <zolk/records.h>

#include "rule_arguments.h"

enum rule_target_kind_t : int {
  target_none = 0,
  target_device = 1,  // serial, or vendor and model
  target_type = 2,
  target_bus = 3,
  target_type_on_bus = 4,
};

using identification_set_t = std::set<std::string>;
using identification_sets_t = std::vector<identification_set_t>;

// The match expressions of the target, key==value in rule order; a value
// holding whitespace keeps double quotes so the devices file still parses.
std::vector<std::string> rule_expressions(property_map_t const& properties, rule_target_kind_t kind);
// Refuses a target value that is no single device's identity ("invalid
// property value: key=value"): one the library would not read back, one that
// udev would take as a pattern (it compares match values as patterns), and an
// empty one (a device's empty serial would match every serial).
void check_identification_values(property_map_t const& properties, rule_target_kind_t kind);
// Refuses a device whose serial a rule made from it could not name alone
// ("invalid property value: serial=<the device's serial>"): the serial that
// commit writes must be the device's own short serial (ID_SERIAL_SHORT), not
// a part of it; a device without one must have a full serial (ID_SERIAL)
// whose short form is certainly its serial: whole, or cut at the "-" before
// the instance number ("..._4C530001-0:0"). Either way the value must pass
// the check above. A device without any serial is named by its vendor and
// model ids together: one of them alone would name every device of its maker
// or every device with that model id ("invalid property value: <key>=" for
// the one missing); a device with neither has no target.
void check_device_identification(std::string const& short_serial, std::string const& full_serial,
                                 std::string const& vendor, std::string const& model);
// The same for the identification keys of a saved rule's "==" expressions, as
// they are saved again; an empty saved value and other keys stay as they are.
void check_saved_identification_values(zolk::device_t const& rule);

// key=value texts of the keys present.
identification_set_t identification_set(property_map_t const& properties, std::vector<std::string_view> const& keys);
// Device: {serial}, then {vendor, model}; type, bus, type on a bus: one set.
// Raises "invalid argument" for the kind none.
identification_sets_t identification_sets(rule_target_kind_t kind, property_map_t const& properties);

// Bytes other than letters, digits (of the process locale), "-" and "_"
// become "-".
std::string sanitize_name_part(std::string_view text);
// The base of a name made up for a rule given without one.
std::string default_rule_name(rule_target_kind_t kind, zolk::metadata::rule_action_type_t action,
                              property_map_t const& properties);

// What a name given as a rule's type or bus is looked up as.
enum class classification_kind_t { type, bus };
// Raises "no metadata for: <name> (zolk-adm classification types lists the
// known types)", buses for a bus: the command that lists the names there are.
[[noreturn]] void throw_no_metadata(std::string const& name, classification_kind_t kind);
// Raises that when the metadata has no bus or type of that name.
zolk::metadata::classification_rule_t const& required_classification_rule(zolk::metadata::metadata_t const& metadata,
                                                                         std::string const& name,
                                                                         classification_kind_t kind);
