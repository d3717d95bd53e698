// Replacing every occurrence of a text in one pass.
#pragma once

#include <string>

// Every occurrence of `from` replaced by `to`, from left to right, the
// inserted text never looked at again; the text as it is when `from` is
// empty.
std::string replacedAll(const std::string& text, const std::string& from, const std::string& to);
