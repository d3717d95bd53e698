#include "json.h"

#include <json-c/json.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include <zolk/zolk.h>

#include "options.h"
#include "text_escape.h"

namespace json {
namespace {

constexpr int verbose_flags = JSON_C_TO_STRING_SPACED | JSON_C_TO_STRING_PRETTY;

int print_flags() { return verbose() ? verbose_flags : JSON_C_TO_STRING_SPACED; }

// Appends a printed value's text where it stands: json-c's pretty form
// indents each line after the first by the depth, and a line ends only
// between the parts of a value (a string's newline is escaped).
int append_printed_text(json_object* value, printbuf* buffer, int level, int flags) {
  std::string_view const text(static_cast<char const*>(json_object_get_userdata(value)));
  if (!(flags & JSON_C_TO_STRING_PRETTY) || level == 0)
    return printbuf_memappend(buffer, text.data(), static_cast<int>(text.size()));
  std::string const indent = (flags & JSON_C_TO_STRING_PRETTY_TAB) ? std::string(static_cast<std::size_t>(level), '\t')
                                                                   : std::string(2 * static_cast<std::size_t>(level), ' ');
  for (std::size_t at = 0; at < text.size();) {
    std::size_t const end = std::min(text.find('\n', at), text.size() - 1) + 1;
    if (printbuf_memappend(buffer, text.data() + at, static_cast<int>(end - at)) < 0)
      return -1;
    if (text[end - 1] == '\n' && printbuf_memappend(buffer, indent.data(), static_cast<int>(indent.size())) < 0)
      return -1;
    at = end;
  }
  return 0;
}

json_object* created(json_object* value) {
  if (!value)
    throw_error("Failed to create json object");
  return value;
}

}  // namespace

object_t::object_t(json_object* value) : value_(created(value)) {}

object_t::object_t(object_t const& other) : value_(json_object_get(other.value_)) {
  if (!value_)
    throw_error("Failed to copy json object");
}

object_t::object_t(object_t&& other) noexcept : value_(other.release()) {}

object_t& object_t::operator=(object_t const& other) {
  if (this != &other)
    *this = object_t(other);
  return *this;
}

object_t& object_t::operator=(object_t&& other) noexcept {
  if (this != &other) {
    if (value_)
      json_object_put(value_);
    value_ = other.release();
  }
  return *this;
}

object_t::~object_t() {
  if (value_)
    json_object_put(value_);
}

json_object* object_t::release() { return std::exchange(value_, nullptr); }

object_t object_t::object() { return object_t(json_object_new_object()); }
object_t object_t::array() { return object_t(json_object_new_array()); }

// JSON text is UTF-8: a byte that is no part of a UTF-8 character shows as
// the four characters \xNN, as everywhere the tool shows text; controls are
// JSON's to escape.
object_t object_t::string(std::string_view text) {
  std::string storage;
  std::string_view const shown = text::escaped(text, storage, text::controls_t::kept);
  return object_t(json_object_new_string_len(shown.data(), static_cast<int>(shown.size())));
}

object_t object_t::boolean(bool value) { return object_t(json_object_new_boolean(value)); }
object_t object_t::integer(std::int32_t value) { return object_t(json_object_new_int(value)); }
object_t object_t::integer64(std::int64_t value) { return object_t(json_object_new_int64(value)); }

object_t& object_t::add_string(std::string const& key, std::string_view text) {
  return add(key, string(text));
}

// json-c takes the reference only when it succeeds; otherwise the wrapper
// keeps it and releases it.
object_t& object_t::add(std::string const& key, object_t&& member) {
  if (json_object_object_add(value_, key.c_str(), member.value_) != 0)
    throw_error("Failed to create json object");
  member.release();
  return *this;
}

object_t& object_t::append(object_t&& element) {
  if (json_object_array_add(value_, element.value_) != 0)
    throw_error("Failed to create json object");
  element.release();
  return *this;
}

object_t string_array(std::vector<std::string> const& texts) {
  object_t array = object_t::array();
  for (auto const& text : texts)
    array.append(object_t::string(text));
  return array;
}

object_t printed_value(object_t const& value) {
  char const* text = json_object_to_json_string_ext(value.get(), print_flags());
  if (!text)
    throw_error("Failed to create text from json object");
  // Any small value does: its own printing is replaced.
  object_t kept = object_t::boolean(false);
  char* copy = ::strdup(text);
  if (!copy)
    throw_error("Failed to create json object");
  json_object_set_serializer(kept.get(), append_printed_text, copy, json_object_free_userdata);
  return kept;
}

void print_json(std::FILE* stream, object_t const& value) {
  char const* text = json_object_to_json_string_ext(value.get(), print_flags());
  if (!text)
    throw_error("Failed to create text from json object");
  std::fwrite(text, 1, std::char_traits<char>::length(text), stream);
  std::fputc('\n', stream);
}

void print_json_array(std::FILE* stream, std::function<void(object_t&)> const& filler) {
  object_t array = object_t::array();
  filler(array);
  print_json(stream, array);
}

}  // namespace json
