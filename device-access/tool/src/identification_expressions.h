// Match expressions that name a present device, its classified bus and type,
// or a bus and type given by name. Every operator is "==".
#pragma once

#include <string>
#include <vector>

#include <zolk/records.h>

#include "udev_device.h"

namespace ud {

using expressions_t = std::vector<zolk::expression_t>;

// serial, vendor, model, each only when the device has it.
expressions_t device_identification_expressions(device_t const& device);
// The device's expressions, then bus, then type.
expressions_t device_identification_expressions(std::string const& bus, std::string const& type,
                                                device_t const& device);
// bus and type of the classification, each only when set.
expressions_t device_bus_type_identification_expressions(device_t const& device);
expressions_t type_identification_expressions(std::string const& bus, std::string const& type);
expressions_t type_identification_expressions(std::string const& type);
expressions_t bus_identification_expressions(std::string const& bus);

}  // namespace ud
