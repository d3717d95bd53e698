// The local device rules file: the saved device rules as one udev rules file
// (/etc/udev/rules.d/99velto-zolk-10-local.rules).
#pragma once

#include <string>
#include <string_view>

#include "metadata.h"
#include "records.h"

namespace zolk {

void generate_local_rules(metadata::metadata_t const& metadata, device_list_t const& devices,
                          bool protect_critical_devices, bool force_deny, bool audit);
// The rules of the file, built whole (every failure but the write's comes
// here); the file holds them after the classification of their own set, as
// rule_set::install writes it, and generate_local_rules writes it so.
std::string local_rules_text(metadata::metadata_t const& metadata, device_list_t const& devices,
                             bool protect_critical_devices, bool force_deny, bool audit);
// Raises when a line that the file would hold for the rule, with any of the
// switches, is one that udev reads otherwise: "value udev cannot read back:
// <rule>: <expression>" (a value ending in a backslash), "line too long for
// udev: <rule>: <n> bytes, at most 16383" (udev drops a file with a longer
// line). The same refusals fail the file's generation.
void check_local_rule(device_t const& device);
// Only the source type "local" is written; name takes no part.
void generate_rules(metadata::metadata_t const& metadata, device_list_t const& devices,
                    std::string const& source_type, std::string const& name, bool protect_critical_devices,
                    bool force_deny, bool audit);
// "type", "bus" or "device".
std::string const& rule_target_type(device_heuristics_t const& heuristics);
// "%E{name}": udev's substitution of a device property.
std::string udev_env_substitution(std::string_view name);

}  // namespace zolk
