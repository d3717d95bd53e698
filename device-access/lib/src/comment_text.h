// Texts that generated rule files put into comment lines.
#pragma once

#include <string>

#include "internal.h"

namespace zolk {

// Line breaks become blanks: a description must not start a live udev line.
ZOLK_INTERNAL std::string single_line(std::string text);

}  // namespace zolk
