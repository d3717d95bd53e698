// Error-throwing functions shared by the library and the admin tool. Every
// error is a std::logic_error whose text is the message, optionally followed by
// a path or a detail.
#pragma once

#include <libintl.h>

#include <stdexcept>
#include <string>
#include <string_view>

[[noreturn]] inline void throw_error(std::string_view message) {
  throw std::logic_error(std::string(message));
}

[[noreturn]] inline void throw_error(std::string_view message, std::string_view detail) {
  std::string text(message);
  text.append(": ").append(detail);
  throw std::logic_error(text);
}

[[noreturn]] inline void throw_file_error(std::string_view message, std::string_view path) {
  std::string text(message);
  text.append(" ").append(path);
  throw std::logic_error(text);
}

[[noreturn]] inline void throw_file_error(std::string_view message, std::string_view path,
                                          std::string_view detail) {
  std::string text(message);
  text.append(" ").append(path).append(": ").append(detail);
  throw std::logic_error(text);
}

namespace zolk::utils {

[[noreturn]] inline void throw_set_value(std::string_view name) {
  throw_error(gettext("Failed to set value"), name);
}

}  // namespace zolk::utils
