// Listings of the classification metadata: the buses, the device types, and
// every rule ordered by priority, as text tables or JSON arrays.
#pragma once

#include <string>

#include <zolk/zolk.h>

namespace out {

void classification_buses_show();
void classification_types_show();
void classification_show();

void classification_buses_text(zolk::metadata::metadata_t const& metadata);
void classification_buses_json(zolk::metadata::metadata_t const& metadata);
void classification_types_show_text(zolk::metadata::metadata_t const& metadata);
void classification_types_show_json(zolk::metadata::metadata_t const& metadata);
void classification_show_text(zolk::metadata::metadata_t const& metadata);
void classification_show_json(zolk::metadata::metadata_t const& metadata);

// The translated word of a rule group: "type", "bus", or "<?>".
std::string device_group(zolk::metadata::device_group_t group);

}  // namespace out
