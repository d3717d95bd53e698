// The grammar of one udev match expression: key, operator, value.
#pragma once

#include <string_view>

#include "internal.h"
#include "zolk/records.h"

namespace zolk {

// Raises "Invalid expression format: <text>" when the text does not match or
// its value is not storable (below).
// Hidden: the admin tool keeps its own copy.
ZOLK_INTERNAL expression_t parse_expression(std::string_view text);
// What an expression's value may hold to be saved and read back: anything but
// a double quote (it would end the quoted value) and a C0 control character
// or DEL (they would break the quoted value, or the line, of a generated udev
// rule). The admin tool checks a value with this before it saves it.
ZOLK_INTERNAL bool storable_value(std::string_view value);
// Whether the text holds a C0 control character or DEL.
ZOLK_INTERNAL bool holds_control_character(std::string_view text);

}  // namespace zolk
