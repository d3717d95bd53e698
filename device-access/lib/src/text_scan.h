// The character tests and the span scanner that the expression grammar and
// the admin tool's property lists share.
#pragma once

#include <cstddef>
#include <string_view>

namespace zolk {

// A blank of both grammars, whatever the locale: blank, tab, line feed,
// vertical tab, form feed, carriage return.
constexpr bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The position after the run of characters from `at` on that `belongs`
// takes: `at` itself when the first does not belong.
template <typename Belongs>
constexpr std::size_t span_end(std::string_view text, std::size_t at, Belongs belongs) {
  while (at < text.size() && belongs(text[at]))
    ++at;
  return at;
}

constexpr std::size_t skip_blanks(std::string_view text, std::size_t at) { return span_end(text, at, is_blank); }

}  // namespace zolk
