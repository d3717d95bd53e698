// Where the translation files of a data file are looked for.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal.h"

namespace zolk::i18n {

// The candidate translation files of a data file for a locale name, in the
// order they are tried: "<dir>/locales/<file>.<name>", ".<language>", ".en",
// where <name> is the locale name cut before its first ".". Raises "invalid
// argument: <path>" for a path without "/".
ZOLK_INTERNAL std::vector<std::string> translation_candidates(std::string_view path, std::string_view locale_name);

}  // namespace zolk::i18n
