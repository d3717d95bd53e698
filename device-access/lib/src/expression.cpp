// A scanner for the expression grammar
//   ^\s*([a-zA-Z0-9_]+(?:\{[a-zA-Z0-9_$]+\})?)\s*(==|:=|!=|\+=|-=|=)\s*("[^"]*"|[^"\s]*)\s*$
// with the results of that regular expression. It walks the text once instead
// of recursing per character, so values of any length parse.
#include "expression.h"

#include <array>
#include <optional>

#include "comment_text.h"
#include "expression_text.h"
#include "text_scan.h"
#include "zolk/errors.h"

namespace zolk {
namespace {

bool is_word(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_brace_word(char c) { return is_word(c) || c == '$'; }

// Tried in this order; the first with which the whole text matches wins.
constexpr std::array<std::string_view, 6> operators{"==", ":=", "!=", "+=", "-=", "="};

// The key at the position, or none; moves the position past it.
std::optional<std::string_view> scan_key(std::string_view text, std::size_t& at) {
  // Takes a run of word characters; an empty run means no key and leaves the position unchanged.
  std::size_t const start = at;
  std::size_t end = span_end(text, at, is_word);
  if (end == start)
    return std::nullopt;
  // A brace suffix joins the key only when it is non-empty and closed: attrs{idVendor} is one key,
  // while for attrs{} the key stops before the brace and no operator can follow it.
  if (end < text.size() && text[end] == '{') {
    std::size_t const inner = span_end(text, end + 1, is_brace_word);
    if (inner > end + 1 && inner < text.size() && text[inner] == '}')
      end = inner + 1;
  }
  at = end;
  return text.substr(start, end - start);
}

// "\s*(value)\s*$" from the position: the value group, or none.
std::optional<std::string_view> scan_value(std::string_view text, std::size_t at) {
  at = skip_blanks(text, at);
  std::size_t start = at;
  // A quoted value keeps its quotes here and runs to the next quote, blanks included; an unclosed
  // quote fails.
  if (at < text.size() && text[at] == '"') {
    std::size_t close = text.find('"', at + 1);
    if (close == std::string_view::npos)
      return std::nullopt;
    at = close + 1;
  } else {
    at = span_end(text, at, [](char c) { return !is_blank(c) && c != '"'; });
  }
  std::size_t end = at;
  // Anything but blanks after the value fails, so an unquoted a b is refused.
  if (skip_blanks(text, at) != text.size())
    return std::nullopt;
  return text.substr(start, end - start);
}

[[noreturn]] void invalid(std::string_view text) { throw_error("Invalid expression format", text); }

}  // namespace

std::string single_line(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r')
      c = ' ';
  return text;
}

bool holds_whitespace(std::string_view text) {
  for (char c : text)
    if (is_blank(c))
      return true;
  return false;
}

// For example key name, operator == and value a b give name=="a b"; an empty value is written
// bare, as name==.
std::string join_expression(std::string_view key, std::string_view op, std::string_view value) {
  std::string text(key);
  text.append(op);
  if (holds_whitespace(value))
    text.append("\"").append(value).append("\"");
  else
    text.append(value);
  return text;
}

std::string with_short_serial(std::string const& text) {
  expression_t const e = parse_expression(text);
  return e.key == "serial" ? join_expression(e.key, e.op, udev_short_serial_from_serial(e.value)) : text;
}

bool holds_control_character(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      return true;
  return false;
}

bool parsable_value(std::string_view value) {
  return value.find('"') == std::string_view::npos && !holds_control_character(value);
}

// A value ending in a backslash is still parsable, but it is not storable.
bool storable_value(std::string_view value) { return parsable_value(value) && !value.ends_with('\\'); }

expression_t parse_expression(std::string_view text) {
  std::size_t at = skip_blanks(text, 0);
  std::optional<std::string_view> key = scan_key(text, at);
  if (!key)
    invalid(text);
  at = skip_blanks(text, at);
  // Order matters: with = tried before ==, the text a==b would read as key a, operator = and value
  // =b. An operator whose value does not scan lets the next operator try.
  for (std::string_view op : operators) {
    if (text.substr(at, op.size()) != op)
      continue;
    std::optional<std::string_view> value = scan_value(text, at + op.size());
    if (!value)
      continue;
    // Only a quoted value can start with a quote, and it then has at least two characters, so this
    // removes exactly the pair.
    if (value->size() > 1 && value->front() == '"')
      value = value->substr(1, value->size() - 2);
    // Checked after the quotes are gone, so a control character inside quotes still refuses the
    // text.
    if (!parsable_value(*value))
      invalid(text);
    return {std::string(*key), std::string(op), std::string(*value)};
  }
  invalid(text);
}

}  // namespace zolk
