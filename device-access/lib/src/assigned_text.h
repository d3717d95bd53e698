// Texts that generated rule files put between the quotes of a udev
// assignment or match pattern.
#pragma once

#include <string>
#include <string_view>

#include "internal.h"

namespace zolk {

// The text with each of the characters doubled: the escape of udev's
// assignments and of its match patterns alike.
ZOLK_INTERNAL std::string doubled(std::string_view text, std::string_view characters);

// udev substitutes "$..." and "%..." in an assigned value: each "$" and "%"
// doubled ("$$", "%%", udev's escapes) makes the device get the text as it
// stands.
ZOLK_INTERNAL std::string assigned_text(std::string_view text);

}  // namespace zolk
