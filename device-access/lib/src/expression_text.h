// Rebuilding expression texts from their parts.
#pragma once

#include <string>
#include <string_view>

#include "internal.h"

namespace zolk {

// key, operator and value joined without blanks; a value that holds
// whitespace keeps its double quotes so the text still parses.
ZOLK_INTERNAL std::string join_expression(std::string_view key, std::string_view op, std::string_view value);
ZOLK_INTERNAL bool holds_whitespace(std::string_view text);
// The expression as rule generation writes it: a serial cut to its short
// form (udev_short_serial_from_serial), any other expression as it stands.
ZOLK_INTERNAL std::string with_short_serial(std::string const& text);

}  // namespace zolk
