// The grammar of one udev match expression: key, operator, value.
#pragma once

#include <string_view>

#include "internal.h"
#include "zolk/records.h"

namespace zolk {

// Raises "Invalid expression format: <text>" when the text does not match or
// its value is not parsable (below).
// Hidden: the admin tool keeps its own copy.
ZOLK_INTERNAL expression_t parse_expression(std::string_view text);
// What the value of a saved expression may hold to be read at all: anything
// but a double quote (it would end the quoted value) and a C0 control
// character or DEL (they would break the quoted value, or the line, of a
// generated udev rule).
ZOLK_INTERNAL bool parsable_value(std::string_view value);
// What a value may hold to be saved, and written between the double quotes
// of a generated udev rule that udev reads back exactly: a parsable value
// that does not end in a backslash (udev reads a backslash before the
// closing quote as an escaped quote and drops the line). The admin tool
// checks a value with this before it saves it; rule generation refuses a
// line with another.
ZOLK_INTERNAL bool storable_value(std::string_view value);
// Whether the text holds a C0 control character or DEL.
ZOLK_INTERNAL bool holds_control_character(std::string_view text);

}  // namespace zolk
