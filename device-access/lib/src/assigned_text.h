// Texts that generated rule files put between the quotes of a udev
// assignment.
#pragma once

#include <string>
#include <string_view>

#include "internal.h"

namespace zolk {

// udev substitutes "$..." and "%..." in an assigned value: each "$" and "%"
// doubled ("$$", "%%", udev's escapes) makes the device get the text as it
// stands.
ZOLK_INTERNAL std::string assigned_text(std::string_view text);

}  // namespace zolk
