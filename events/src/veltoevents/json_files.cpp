#include "json_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <json-c/json.h>

#include <velto/atomic_file.h>

namespace vlev {

int open_regular_file(const std::string &file) {
  const int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return fd;
  close(fd);
  return -1;
}

std::optional<std::string> read_regular_file(const std::string &file) {
  const int fd = open_regular_file(file);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[8192];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) text.append(buffer, static_cast<size_t>(n));
  close(fd);
  if (n < 0) return std::nullopt;
  return text;
}

json_object *read_json_object_file(const std::string &file) {
  const int fd = open_regular_file(file);
  if (fd < 0) return nullptr;
  json_object *obj = json_object_from_fd(fd);
  close(fd);
  if (obj && !json_object_is_type(obj, json_type_object)) {
    json_object_put(obj);
    return nullptr;
  }
  return obj;
}

// A file replaced keeps its mode and owners, as rewriting it in place would
// (a 0640 audit rules file must not become world-readable); a new one gets
// the usual 0666 & ~umask.
int write_text_file(const std::string &file, const std::string &text, Existing existing) {
  velto_support::atomic_write_options options;
  options.create_only = existing == Existing::keep;
  const velto_support::atomic_write_result result = velto_support::write_file_atomically(file, text, options);
  if (result.ok()) return 0;
  errno = result.error;
  return -1;
}

int write_json_file(const std::string &file, json_object *obj, Existing existing) {
  const char *text = json_object_to_json_string_ext(obj, JSON_C_TO_STRING_PRETTY);
  return write_text_file(file, std::string(text ? text : "{}") + "\n", existing);
}

json_object *parse_json_value(const char *text) {
  if (!text) return nullptr;
  json_tokener *tok = json_tokener_new();
  if (!tok) return nullptr;
  const size_t length = std::strlen(text);
  json_object *value = json_tokener_parse_ex(tok, text, static_cast<int>(length) + 1);
  bool parsed = json_tokener_get_error(tok) == json_tokener_success;
  // The tokener stops after the first value; anything but blanks after it
  // makes the text no single JSON value.
  for (size_t i = json_tokener_get_parse_end(tok); parsed && i < length; ++i)
    parsed = std::strchr(" \t\r\n", text[i]) != nullptr;
  json_tokener_free(tok);
  if (!parsed) {
    json_object_put(value);
    return nullptr;
  }
  return value;
}

size_t json_nesting(json_object *value) {
  size_t deepest = 0;
  if (json_object_is_type(value, json_type_object)) {
    json_object_object_foreach(value, name, inner) {
      (void)name;
      deepest = std::max(deepest, json_nesting(inner));
    }
  } else if (json_object_is_type(value, json_type_array)) {
    const size_t n = json_object_array_length(value);
    for (size_t i = 0; i < n; ++i) deepest = std::max(deepest, json_nesting(json_object_array_get_idx(value, i)));
  } else {
    return 0;
  }
  return deepest + 1;
}

json_object *member(json_object *obj, const char *name) {
  json_object *value = nullptr;
  if (obj && json_object_is_type(obj, json_type_object) &&
      json_object_object_get_ex(obj, name, &value))
    return value;
  return nullptr;
}

const char *string_member(json_object *obj, const char *name) {
  json_object *value = member(obj, name);
  return value && json_object_is_type(value, json_type_string) ? json_object_get_string(value)
                                                                : nullptr;
}

bool is_string(json_object *value, const char *text) {
  return value && json_object_is_type(value, json_type_string) &&
         std::strcmp(json_object_get_string(value), text) == 0;
}

}  // namespace vlev

