// Unit tests run under the C.UTF-8 locale, as a server backend of a UTF-8
// database does; the converter's transliteration follows it.
#pragma once

#include <clocale>

namespace qarn_test {
inline const bool kLocaleSet = std::setlocale(LC_ALL, "C.UTF-8") != nullptr;
}
