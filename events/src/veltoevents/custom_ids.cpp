#include <cstring>

#include "custom_events.h"
#include "diagnostics.h"

namespace vlev {

namespace {

bool single_component(const char *id) {
  return std::strchr(id, '/') == nullptr && std::strcmp(id, ".") != 0 &&
         std::strcmp(id, "..") != 0;
}

}  // namespace

bool valid_event_id(const char *id) {
  if (*id && single_component(id)) return true;
  report("invalid event id \"%s\"\n", id);
  return false;
}

// The empty group id is left to the callers, which answer it themselves.
bool valid_group_id(const char *id) {
  if (single_component(id)) return true;
  report("invalid group id \"%s\"\n", id);
  return false;
}

}  // namespace vlev
