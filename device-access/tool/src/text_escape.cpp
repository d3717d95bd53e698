/*
 * Escapes outside text for display: u8_mbtoucr decodes each character, and bytes that decode to
 * nothing, plus the C0, DEL and C1 controls in escaped mode, are written as \xNN, one escape per
 * byte. escaped first looks for a byte to escape and returns the input view untouched if there is
 * none; otherwise it copies into the caller's storage. shown_text wraps this in an owned copy.
 */
#include "text_escape.h"

#include <unistr.h>

#include <cstdint>
#include <cstdio>

namespace text {
namespace {

bool is_control(ucs4_t character) {
  return character < 0x20 || character == 0x7F || (character >= 0x80 && character <= 0x9F);
}

// Bytes at `at` to escape (all of them), or 0 to keep the character, whose
// length is then in `length`.
std::size_t escaped_bytes(std::string_view text, std::size_t at, controls_t controls, std::size_t& length) {
  ucs4_t character;
  int const n = u8_mbtoucr(&character, reinterpret_cast<std::uint8_t const*>(text.data()) + at, text.size() - at);
  // A result of zero or below (an invalid or an incomplete sequence) escapes a single byte, so
  // decoding starts again at the next byte.
  if (n <= 0) {
    length = 1;
    return 1;
  }
  length = static_cast<std::size_t>(n);
  return controls == controls_t::escaped && is_control(character) ? length : 0;
}

}  // namespace

std::string_view escaped(std::string_view text, std::string& storage, controls_t controls) {
  std::size_t at = 0;
  std::size_t length = 0;
  while (at < text.size() && escaped_bytes(text, at, controls, length) == 0)
    at += length;
  if (at == text.size())
    return text;
  // Only the prefix that needed no escaping is copied here; the second loop continues from the
  // same position.
  storage.assign(text.substr(0, at));
  while (at < text.size()) {
    std::size_t const bytes = escaped_bytes(text, at, controls, length);
    if (bytes == 0) {
      storage.append(text.substr(at, length));
      at += length;
      continue;
    }
    for (std::size_t end = at + bytes; at < end; ++at) {
      char hex[5];
      // Five bytes hold the backslash, the x, two hex digits and the terminator; the unsigned char
      // cast keeps 0xC3 as "\xc3", and the two-byte control U+0085 comes out as "\xc2\x85".
      std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(text[at]));
      storage += hex;
    }
  }
  // The view points into storage, so the caller's string must outlive it.
  return storage;
}

}  // namespace text

std::string shown_text(std::string_view raw) {
  std::string storage;
  // The copy is needed because the view may point into the local storage.
  return std::string(text::escaped(raw, storage, text::controls_t::escaped));
}
