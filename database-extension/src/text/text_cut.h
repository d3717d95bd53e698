// Cutting UTF-8 text by bytes without splitting a character.
#pragma once

#include <string>

// The longest prefix of at most `maxBytes` bytes that ends on a character
// boundary (a continuation byte never starts the cut-off rest).
std::string cutUtf8(const std::string& text, size_t maxBytes);
