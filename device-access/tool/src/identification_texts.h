// Texts that name a bus, a type or a present device the way the rules
// commands take them (bus=usb,type=storage), the display form of match
// expressions, and a device's readable name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <zolk/metadata.h>
#include <zolk/records.h>

#include "udev_device.h"

namespace out {

// key, then "=" for "==" and any other operator as it is, then the value:
// no blanks, no quotes.
std::string decorate_expression(zolk::expression_t const& expression);
// Raises "Invalid expression format: <text>" when the text is no expression.
std::string decorate_expression(std::string_view text);
std::string decorate_classification_expression(std::string const& text);
// key, operator and value of each, joined by ",".
std::string join_expressions(std::vector<zolk::expression_t> const& expressions);

std::string bus_identification(zolk::metadata::classification_rule_t const& bus);
std::string type_identification(zolk::metadata::classification_rule_t const& bus,
                                zolk::metadata::classification_rule_t const& type);
// The device's identification expressions, then its node as dev=.
std::string device_identification(ud::device_t const& device);
// "model (vendor)", each from the first naming property that tells more than
// the bare id, else the id.
std::string device_display_name(ud::device_t const& device);

}  // namespace out
