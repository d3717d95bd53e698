/*
 * Measures and cuts UTF-8 text by characters with libunistring: character_length decides how many
 * bytes one step takes, so that substring skips start characters and then takes up to count more,
 * answering a view into the input. truncate is substring from the start, with the count of taken
 * characters kept beside the view.
 */
#include "utf8.h"

#include <unistr.h>

namespace utf8 {
namespace {

// Byte length of the character at s, or 0 where decoding has to stop.
std::size_t character_length(uint8_t const* s, std::size_t left) {
  ucs4_t uc;
  int n = u8_mbtoucr(&uc, s, left);
  // -2 marks an incomplete sequence at the end: stopping here keeps it out of any part.
  if (n == -2)
    return 0;
  if (n == -1)
    n = u8_mbtouc(&uc, s, left);  // the lenient length: 1 below 0x80, else u8_mbtouc_aux's
  else if (n == 0)
    n = 1;
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

}  // namespace

std::size_t length(std::string_view text) {
  return u8_mbsnlen(reinterpret_cast<uint8_t const*>(text.data()), text.size());
}

std::string_view substring(std::string_view text, std::size_t start, std::size_t count, std::size_t* taken) {
  if (taken)
    *taken = 0;
  auto const* s = reinterpret_cast<uint8_t const*>(text.data());
  std::size_t at = 0;
  for (std::size_t skipped = 0; skipped < start; ++skipped) {
    // A start past the end, or an undecodable tail, answers an empty view with 0 taken.
    if (at >= text.size())
      return {};
    std::size_t n = character_length(s + at, text.size() - at);
    if (n == 0)
      return {};
    at += n;
  }
  // An empty view at the found position rather than a default one.
  if (at >= text.size() || count == 0)
    return text.substr(at, 0);
  std::size_t end = at;
  std::size_t characters = 0;
  // For example "héllo" with count 2 takes "h" (one byte) and "é" (two bytes): 3 bytes, and 2 is
  // taken.
  while (characters < count && end < text.size()) {
    std::size_t n = character_length(s + end, text.size() - end);
    if (n == 0)
      break;
    end += n;
    ++characters;
  }
  if (taken)
    *taken = characters;
  return text.substr(at, end - at);
}

part_t truncate(std::string_view text, std::size_t n) {
  part_t part;
  part.text = substring(text, 0, n, &part.count);
  return part;
}

}  // namespace utf8
