/*
 * Scans JSON text for number tokens, skipping strings and comments, and checks each against JSON's
 * number grammar and, for integers, the range of 64-bit integers. The findings of every token go
 * into one NumberJudgement: any bad token sets its flag, and no later token clears it.
 */
#include "json_numbers.h"

#include <algorithm>
#include <cstddef>

namespace vlev {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The characters a number token of JSON text is made of.
bool in_number(char c) { return is_digit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

size_t skip_digits(std::string_view text, size_t at) {
  while (at < text.size() && is_digit(text[at])) ++at;
  return at;
}

// One number token, against -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
void judge_number(std::string_view number, NumberJudgement &judged) {
  // A leading '-' is skipped before the integer part. For example, "-" and "-012" fail at the
  // integer part, "1." fails after the point and "1e" fails at the exponent.
  size_t at = number[0] == '-' ? 1 : 0;
  const size_t integer_from = at;
  at = skip_digits(number, at);
  const std::string_view integer = number.substr(integer_from, at - integer_from);
  bool integral = true;
  const auto no_json = [&judged] { judged.not_json = true; };
  if (integer.empty() || (integer.size() > 1 && integer[0] == '0')) return no_json();
  if (at < number.size() && number[at] == '.') {
    const size_t from = at + 1;
    if ((at = skip_digits(number, from)) == from) return no_json();
    integral = false;
  }
  if (at < number.size() && (number[at] == 'e' || number[at] == 'E')) {
    ++at;
    if (at < number.size() && (number[at] == '+' || number[at] == '-')) ++at;
    const size_t from = at;
    if ((at = skip_digits(number, from)) == from) return no_json();
    integral = false;
  }
  if (at != number.size()) return no_json();
  if (!integral) return;
  // Compared as digit strings: no conversion that could itself overflow.
  const std::string_view limit = number[0] == '-' ? "9223372036854775808" : "18446744073709551615";
  if (integer.size() > limit.size() || (integer.size() == limit.size() && integer > limit)) judged.out_of_range = true;
}

}  // namespace

NumberJudgement judge_numbers(std::string_view text) {
  NumberJudgement judged;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A string is skipped with its escapes, so digits inside it are never judged. An unterminated
    // string runs to the end of the text.
    if (c == '"' || c == '\'') {  // a string (single quotes: the lenient reader's)
      for (++i; i < text.size() && text[i] != c; ++i)
        if (text[i] == '\\') ++i;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      i = std::min(text.find('\n', i), text.size());
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      const size_t end = text.find("*/", i + 2);
      i = end == std::string_view::npos ? text.size() : end + 1;
    } else if (c == '-' || is_digit(c)) {
      size_t end = i + 1;
      while (end < text.size() && in_number(text[end])) ++end;
      judge_number(text.substr(i, end - i), judged);
      i = end - 1;
    }
  }
  return judged;
}

}  // namespace vlev
