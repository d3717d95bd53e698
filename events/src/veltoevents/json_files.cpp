#include "json_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <json-c/json.h>

#include <velto/atomic_file.h>

#include "diagnostics.h"
#include "json_numbers.h"
#include "text_checks.h"

namespace vlev {

int open_regular_file(const std::string &file) {
  const int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return fd;
  close(fd);
  return -1;
}

namespace {

// What fd holds, when that is no more than the bound: a file past it
// already is not read at all, one that grows past it while it is read no
// more than one byte past it. None with errno set (EFBIG: past the bound).
std::optional<std::string> read_bounded(int fd, FileBound bound) {
  struct stat st {};
  if (fstat(fd, &st) == 0 && static_cast<size_t>(st.st_size) > bound.bytes) {
    errno = EFBIG;
    return std::nullopt;
  }
  std::string text;
  char buffer[8192];
  while (text.size() <= bound.bytes) {
    const ssize_t n = read(fd, buffer, std::min(sizeof buffer, bound.bytes + 1 - text.size()));
    if (n == 0) return text;
    if (n > 0)
      text.append(buffer, static_cast<size_t>(n));
    else if (errno != EINTR)
      return std::nullopt;
  }
  errno = EFBIG;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> read_regular_file(const std::string &file, FileBound bound) {
  const int fd = open_regular_file(file);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> text = read_bounded(fd, bound);
  const int error = errno;
  close(fd);
  errno = error;
  return text;
}

json_object *read_json_object_file(const std::string &file, struct stat *opened) {
  const int fd = open_regular_file(file);
  if (fd < 0) return nullptr;
  if (opened) fstat(fd, opened);
  const std::optional<std::string> text = read_bounded(fd, kSettingsFile);
  const int error = errno;
  close(fd);
  if (!text) {
    errno = error;
    return nullptr;
  }
  json_object *obj = parse_settings_text(*text);
  if (obj && !json_object_is_type(obj, json_type_object)) {
    json_object_put(obj);
    obj = nullptr;
  }
  errno = obj ? 0 : EINVAL;
  return obj;
}

void report_too_large(const std::string &file, FileBound bound, const char *consequence) {
  report("%s: larger than %zu bytes, which no %s is: %s\n", printable(file).c_str(), bound.bytes, bound.kind,
         consequence);
}

bool fits_readers(const std::string &file, const std::string &text, FileBound bound) {
  if (text.size() <= bound.bytes) return true;
  report("%s: would be %zu bytes, larger than the %zu its readers take: not changed\n", printable(file).c_str(),
         text.size(), bound.bytes);
  return false;
}

// A file replaced keeps its owners and readers, as rewriting it in place
// would; a new file gets 0644 (the audit rules file 0640, as auditd keeps
// its own), whatever the umask.
int write_text_file(const std::string &file, const std::string &text, FileBound bound, Existing existing) {
  if (text.size() > bound.bytes) {
    errno = EFBIG;
    return -1;
  }
  velto_support::atomic_write_options options;
  options.create_only = existing == Existing::keep;
  const velto_support::atomic_write_result result = velto_support::write_file_atomically(
      file, text, std::string_view(bound.kind) == kAuditRulesFile.kind ? 0640 : 0644, options);
  if (result.ok()) return 0;
  errno = result.error;
  return -1;
}

std::string json_file_text(json_object *obj) {
  const char *text = json_object_to_json_string_ext(obj, JSON_C_TO_STRING_PRETTY);
  return std::string(text ? text : "{}") + "\n";
}

int write_json_file(const std::string &file, json_object *obj, Existing existing) {
  return write_text_file(file, json_file_text(obj), kSettingsFile, existing);
}

namespace {

// The whole text as one value by a tokener made for it; null when it does
// not parse or holds more than one value.
json_object *parse_whole(json_tokener *tok, std::string_view text) {
  if (!tok) return nullptr;
  json_object *value = json_tokener_parse_ex(tok, text.data(), static_cast<int>(text.size()));
  size_t end = json_tokener_get_parse_end(tok);
  // A text that ends inside a value (a number, say) is whole once its end
  // is seen.
  if (json_tokener_get_error(tok) == json_tokener_continue) {
    value = json_tokener_parse_ex(tok, "", 1);
    end = text.size();
  }
  bool parsed = json_tokener_get_error(tok) == json_tokener_success;
  // The tokener stops after the first value; anything but blanks after it
  // (a NUL included) makes the text no single JSON value.
  for (size_t i = end; parsed && i < text.size(); ++i)
    parsed = text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n';
  json_tokener_free(tok);
  if (!parsed) {
    json_object_put(value);
    return nullptr;
  }
  return value;
}

// Whether the string that ended just before `at` is a member's name: a
// colon follows it, after blanks.
bool names_a_member(std::string_view text, size_t at) {
  at = text.find_first_not_of(" \t\n\r", at);
  return at != std::string_view::npos && text[at] == ':';
}

// What the JSON library takes even in its strict mode, and JSON (and so
// the log plug-ins' reader) does not: a control character inside a string.
// A name holding an escaped NUL is refused too: the JSON library keeps
// names as C strings, cut at the NUL (another member's name, then), where
// the plug-ins keep it whole; the plug-ins refuse it as well.
bool json_grammar_kept(std::string_view text) {
  bool in_string = false;
  bool holds_nul = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (in_string) {
      if (c == '\\') {
        holds_nul = holds_nul || text.substr(i + 1, 5) == "u0000";
        ++i;  // the escaped character, which the tokener checks
      } else if (c == '"') {
        in_string = false;
        if (holds_nul && names_a_member(text, i + 1)) return false;
      } else if (c < 0x20) {
        return false;
      }
    } else if (c == '"') {
      in_string = true;
      holds_nul = false;
    }
  }
  return true;
}

}  // namespace

bool finite_numbers(json_object *value) {
  switch (json_object_get_type(value)) {
    case json_type_double:
      return std::isfinite(json_object_get_double(value));
    case json_type_object: {
      json_object_object_foreach(value, name, inner) {
        (void)name;
        if (!finite_numbers(inner)) return false;
      }
      return true;
    }
    case json_type_array: {
      const size_t n = json_object_array_length(value);
      for (size_t i = 0; i < n; ++i)
        if (!finite_numbers(json_object_array_get_idx(value, i))) return false;
      return true;
    }
    default:
      return true;
  }
}

json_object *parse_json_text(std::string_view text) { return parse_whole(json_tokener_new(), text); }

json_object *parse_json_value(const char *text) { return text ? parse_json_text(text) : nullptr; }

json_object *parse_settings_text(std::string_view text) {
  // The JSON library's own UTF-8 check lets overlong forms and the bytes of
  // surrogates through, which the plug-ins' decoder refuses (as this
  // library's writers do).
  // Numbers too: a leading zero, a point without a digit on either side,
  // and integers it would change (past 64 bits).
  if (!is_utf8(text) || !json_grammar_kept(text) || !judge_numbers(text).held()) return nullptr;
  // Deep enough that json_nesting, not the tokener, draws the line (the
  // tokener counts an object one deeper than an array).
  json_tokener *tok = json_tokener_new_ex(static_cast<int>(kReadableJsonNesting) + 2);
  if (tok) json_tokener_set_flags(tok, JSON_TOKENER_STRICT | JSON_TOKENER_VALIDATE_UTF8);
  json_object *value = parse_whole(tok, text);
  if (value && (json_nesting(value) > kReadableJsonNesting || !finite_numbers(value))) {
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
  // Compared whole: a value holding a NUL ("0\u0000") is no "0".
  const size_t length = std::strlen(text);
  return value && json_object_is_type(value, json_type_string) &&
         static_cast<size_t>(json_object_get_string_len(value)) == length &&
         std::memcmp(json_object_get_string(value), text, length) == 0;
}

}  // namespace vlev

