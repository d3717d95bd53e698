// Cutting UTF-8 text by characters (code points, not display cells). An
// invalid byte counts as one character; an incomplete sequence at the end is
// never taken.
#pragma once

#include <cstddef>
#include <string_view>

namespace utf8 {

struct part_t {
  std::size_t count{0};  // characters in the part
  std::string_view text;
};

// Characters of the whole text, as u8_mbsnlen counts them.
std::size_t length(std::string_view text);
// At most count characters after the first start ones; the view points into
// text. *taken, when given, receives the number of characters in the part.
std::string_view substring(std::string_view text, std::size_t start, std::size_t count,
                           std::size_t* taken = nullptr);
part_t truncate(std::string_view text, std::size_t n);

}  // namespace utf8
