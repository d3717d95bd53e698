// The desktop notifier's event list: one "Event/<camelCaseId>" group per
// custom event, added only to a list that exists.
#include <string>

#include <glib.h>
#include <json-c/json.h>

#include <veltoevents/veltoevents.h>

#include "custom_events.h"
#include "diagnostics.h"
#include "json_files.h"
#include "registry.h"

namespace vlev {

namespace {

// Every '-' or '_' is dropped and the character after it upper-cased.
std::string camel_case(const char *id) {
  std::string out;
  bool upper = false;
  for (const char *c = id; *c; ++c) {
    if (*c == '-' || *c == '_') {
      upper = true;
      continue;
    }
    out += upper ? g_ascii_toupper(*c) : *c;
    upper = false;
  }
  return out;
}

// The override entry's title first, then the event file's.
const char *title(const char *id, const char *name) {
  Registry &r = registry();
  const char *own = string_member(member(tree_entry(r.overrides, id), "message-params"), name);
  return own ? own : string_member(member(tree_entry(r.events, id), "message-params"), name);
}

}  // namespace

}  // namespace vlev

using namespace vlev;

extern "C" {

int vlev_add_event_to_notifyrc(const char *id, const char *file) {
  if (!registry().initialised || !id || !file) return -1;
  // A group name the key file cannot hold would only make GLib complain.
  if (!valid_event_id(id)) return -1;
  GKeyFile *list = g_key_file_new();
  const auto flags =
      static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS);
  int result = 0;
  const std::string group = "Event/" + camel_case(id);
  if (!g_key_file_load_from_file(list, file, flags, nullptr) ||
      g_key_file_has_group(list, group.c_str())) {
    result = 0;
  } else if (!tree_entry(registry().events, id)) {
    result = -1;
  } else {
    if (const char *en = title(id, "name_en"))
      g_key_file_set_string(list, group.c_str(), "Name", en);
    if (const char *ru = title(id, "name_ru"))
      g_key_file_set_locale_string(list, group.c_str(), "Name", "ru", ru);
    g_key_file_set_string(list, group.c_str(), "Action", "Popup");
    GError *error = nullptr;
    if (!g_key_file_save_to_file(list, file, &error)) {
      report("%s\n", error ? error->message : "cannot save");
      g_clear_error(&error);
      result = -1;
    }
  }
  g_key_file_free(list);
  return result;
}

}  // extern "C"
