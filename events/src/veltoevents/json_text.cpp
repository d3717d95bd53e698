#include "json_text.h"

#include <array>
#include <cstdint>
#include <cstring>

#include <json-c/json.h>

namespace vlev {

namespace {

// What a byte is to a JSON string: plain ASCII, a byte of a longer UTF-8
// sequence (written as it is), or one to escape ('"', '\\' and controls).
enum ByteKind : unsigned char { ascii, beyond_ascii, escaped };

constexpr std::array<ByteKind, 256> kByteKinds = [] {
  std::array<ByteKind, 256> kinds{};
  for (int c = 0; c < 256; ++c)
    kinds[c] = c < 0x20 || c == '"' || c == '\\' ? escaped : c < 0x80 ? ascii : beyond_ascii;
  return kinds;
}();

char *write_escape(char *at, unsigned char c) {
  static const char kHex[] = "0123456789abcdef";
  *at++ = '\\';
  switch (c) {
    case '"': *at++ = '"'; break;
    case '\\': *at++ = '\\'; break;
    case '\b': *at++ = 'b'; break;
    case '\f': *at++ = 'f'; break;
    case '\n': *at++ = 'n'; break;
    case '\r': *at++ = 'r'; break;
    case '\t': *at++ = 't'; break;
    default:
      *at++ = 'u';
      *at++ = '0';
      *at++ = '0';
      *at++ = kHex[c >> 4];
      *at++ = kHex[c & 0xf];
  }
  return at;
}

// Whether eight bytes hold none that is escaped or beyond ASCII: no control
// character, '"' or '\\', no byte of 0x80 or more.
bool plain_word(uint64_t word) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  const auto has_zero = [](uint64_t x) { return (x - kOnes) & ~x & kHighs; };
  const uint64_t below_space = (word - kOnes * 0x20) & ~word & kHighs;
  return !((word & kHighs) | below_space | has_zero(word ^ (kOnes * '"')) | has_zero(word ^ (kOnes * '\\')));
}

// Whether text is plain ASCII with nothing to escape, eight bytes at a time:
// most texts of a message are, and go out in one piece.
bool plain_text(std::string_view text) {
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    if (!plain_word(word)) return false;
  }
  for (; i < text.size(); ++i)
    if (kByteKinds[static_cast<unsigned char>(text[i])] != ascii) return false;
  return true;
}

}  // namespace

char *write_json_string(char *at, std::string_view text, bool &all_ascii) {
  *at++ = '"';
  if (plain_text(text)) {
    std::memcpy(at, text.data(), text.size());
    at += text.size();
  } else {
    for (const char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      if (kByteKinds[byte] == escaped) {
        at = write_escape(at, byte);
      } else {
        if (kByteKinds[byte] == beyond_ascii) all_ascii = false;
        *at++ = c;
      }
    }
  }
  *at++ = '"';
  return at;
}

bool append_json_string(std::string &out, std::string_view text) {
  const size_t size = out.size();
  out.resize(size + json_string_bound(text.size()));
  bool ascii = true;
  out.resize(static_cast<size_t>(write_json_string(out.data() + size, text, ascii) - out.data()));
  return ascii;
}

std::string compact_json(json_object *value) {
  const char *text =
      json_object_to_json_string_ext(value, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
  return text ? text : "null";
}

}  // namespace vlev
