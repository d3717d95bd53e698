// The grammar of one udev match expression: key, operator, value.
#pragma once

#include <string_view>

#include "internal.h"
#include "zolk/records.h"

namespace zolk {

// Raises "Invalid expression format: <text>" when the text does not match or
// its value holds a control character (C0 or DEL), which would break the
// quoted value, or the line, of a generated udev rule.
// Hidden: the admin tool keeps its own copy.
ZOLK_INTERNAL expression_t parse_expression(std::string_view text);
// Whether the text holds a C0 control character or DEL.
ZOLK_INTERNAL bool holds_control_character(std::string_view text);

}  // namespace zolk
