// JSON output: an owning wrapper of one json-c value and the printing rule
// (compact, or pretty with -V).
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct json_object;

namespace json {

class object_t {
 public:
  object_t() = default;
  // Takes over the reference of a value just created; none fails.
  explicit object_t(json_object* value);
  object_t(object_t const& other);
  object_t(object_t&& other) noexcept;
  object_t& operator=(object_t const& other);
  object_t& operator=(object_t&& other) noexcept;
  ~object_t();

  static object_t object();
  static object_t array();
  static object_t string(std::string_view text);
  static object_t boolean(bool value);
  static object_t integer(std::int32_t value);
  static object_t integer64(std::int64_t value);

  json_object* get() const { return value_; }
  bool empty() const { return value_ == nullptr; }

  object_t& add_string(std::string const& key, std::string_view text);
  // Hands the member's reference to this object; the member ends empty.
  object_t& add(std::string const& key, object_t&& member);
  // Hands the element's reference to this array; the element ends empty.
  object_t& append(object_t&& element);

 private:
  json_object* release();

  json_object* value_{nullptr};
};

object_t string_array(std::vector<std::string> const& texts);

// The value kept as its printed text: printed anywhere, it gives what the
// value itself would, while it holds that text alone. A listing of many
// elements so holds one small value per element, not a tree of them all.
object_t printed_value(object_t const& value);

// The value's text and a newline.
void print_json(std::FILE* stream, object_t const& value);
// Prints the array that the filler fills.
void print_json_array(std::FILE* stream, std::function<void(object_t&)> const& filler);

}  // namespace json
