// The grammar of one udev match expression: key, operator, value.
#pragma once

#include <string_view>

#include "internal.h"
#include "zolk/records.h"

namespace zolk {

// Raises "Invalid expression format: <text>" when the text does not match.
// Hidden: the admin tool keeps its own copy.
ZOLK_INTERNAL expression_t parse_expression(std::string_view text);

}  // namespace zolk
