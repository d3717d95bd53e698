#include "json_files.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <json-c/json.h>

namespace vlev {

json_object *read_json_object_file(const std::string &file) {
  json_object *obj = json_object_from_file(file.c_str());
  if (obj && !json_object_is_type(obj, json_type_object)) {
    json_object_put(obj);
    return nullptr;
  }
  return obj;
}

namespace {

bool write_all(int fd, const std::string &text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

namespace {

// mkstemp makes 0600 files. A file that is replaced keeps its mode and
// owners, as rewriting it in place would (a 0640 audit rules file must not
// become world-readable); a new one gets the usual 0666 & ~umask.
bool take_over_mode(int fd, const std::string &file) {
  struct stat st {};
  if (stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    // Best effort: only a privileged writer can hand a file to other owners.
    if (st.st_uid != geteuid() || st.st_gid != getegid())
      (void)!fchown(fd, st.st_uid, st.st_gid);
    return fchmod(fd, st.st_mode & 07777) == 0;
  }
  mode_t mask = umask(0);
  umask(mask);
  return fchmod(fd, 0666 & ~mask) == 0;
}

}  // namespace

int write_text_file(const std::string &file, const std::string &text) {
  std::string temp = file + ".XXXXXX";
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  bool ok = take_over_mode(fd, file) && write_all(fd, text) && fsync(fd) == 0;
  int saved = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok && rename(temp.c_str(), file.c_str()) == 0) return 0;
  if (ok) saved = errno;
  unlink(temp.c_str());
  errno = saved;
  return -1;
}

int write_json_file(const std::string &file, json_object *obj) {
  const char *text = json_object_to_json_string_ext(obj, JSON_C_TO_STRING_PRETTY);
  return write_text_file(file, std::string(text ? text : "{}") + "\n");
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

