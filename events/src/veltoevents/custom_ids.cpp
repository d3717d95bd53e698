#include <climits>
#include <cstring>

#include <velto/atomic_file.h>

#include "custom_events.h"
#include "diagnostics.h"
#include "text_checks.h"

namespace vlev {

namespace {

// Not a writer's temporary name either: the tree's readers skip those.
bool single_component(const char *id) {
  return std::strchr(id, '/') == nullptr && std::strcmp(id, ".") != 0 &&
         std::strcmp(id, "..") != 0 && !velto_support::is_temporary_file_name(id);
}

// A name the file system takes, in a UTF-8 settings file.
bool file_name(const char *id) { return single_component(id) && std::strlen(id) <= NAME_MAX && is_utf8(id); }

// The notifier list names a group after the event: a key-file group name
// holds no brackets and no control characters.
bool notifier_group_name(const char *id) {
  return std::strpbrk(id, "[]") == nullptr && !has_control_character(id);
}

}  // namespace

bool acceptable_event_id(const char *id) { return *id && file_name(id) && notifier_group_name(id); }

bool valid_event_id(const char *id) {
  if (acceptable_event_id(id)) return true;
  report("invalid event id \"%s\"\n", printable(id).c_str());
  return false;
}

// The empty group id is left to the callers, which answer it themselves.
bool valid_group_id(const char *id) {
  if (file_name(id)) return true;
  report("invalid group id \"%s\"\n", printable(id).c_str());
  return false;
}

bool event_beside_its_group_file(const char *id, const char *group) {
  if (std::strcmp(id, group) != 0) return true;
  report("event with id \"%s\" is the id of its group\n", printable(id).c_str());
  return false;
}

}  // namespace vlev
