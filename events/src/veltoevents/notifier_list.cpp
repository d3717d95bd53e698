// The desktop notifier's event list: one "Event/<camelCaseId>" group per
// custom event, added only to a list that exists.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>

#include <glib.h>
#include <json-c/json.h>

#include <velto/file_lock.h>

#include <veltoevents/veltoevents.h>

#include "custom_events.h"
#include "diagnostics.h"
#include "json_files.h"
#include "registry.h"
#include "settings_tree.h"
#include "waits.h"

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

// The list, keeping its comments and translations; null when it cannot be
// read (missing, or no regular file: it is opened without waiting; too
// large, with too_large set) or parsed.
GKeyFile *load_list(const char *file, bool &too_large) {
  const std::optional<std::string> text = read_regular_file(file, kNotifierList);
  too_large = !text && errno == EFBIG;
  if (!text) return nullptr;
  GKeyFile *list = g_key_file_new();
  const auto flags = static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS);
  if (g_key_file_load_from_data(list, text->data(), text->size(), flags, nullptr)) return list;
  g_key_file_free(list);
  return nullptr;
}

// Whether the list exists and has no such group yet (or cannot be read for
// its size, which the change then reports).
bool lacks_group(const char *file, const std::string &group) {
  bool too_large = false;
  GKeyFile *list = load_list(file, too_large);
  const bool lacks = too_large || (list && !g_key_file_has_group(list, group.c_str()));
  if (list) g_key_file_free(list);
  return lacks;
}

// Adds the event's group to the list as it is now: other processes add
// theirs too, so it is read and rewritten under the lock beside it (no
// other lock of the library is held then), waited for at most `wait`, with
// the shared writer, which keeps a link a link and the list's mode and
// owners. kListBusy, without a word, when another process held the lock
// for the whole of a wait of zero.
int add_group(const char *id, const char *file, const std::string &group, std::chrono::milliseconds wait) {
  const std::string lock_path = velto_support::lock_path_beside(file);
  const auto lock = velto_support::exclusive_file_lock::acquire(lock_path, wait);
  if (!lock.held()) {
    if (wait.count() == 0 && lock.error() == ETIMEDOUT) return kListBusy;
    report("%s\n", lock.describe_failure(lock_path).c_str());
    return -1;
  }
  bool too_large = false;
  GKeyFile *list = load_list(file, too_large);
  if (too_large) {
    report_too_large(file, kNotifierList, "not changed");
    return -1;
  }
  if (!list) return 0;
  int result = 0;
  if (!g_key_file_has_group(list, group.c_str())) {
    if (const char *en = title(id, "name_en")) g_key_file_set_string(list, group.c_str(), "Name", en);
    if (const char *ru = title(id, "name_ru")) g_key_file_set_locale_string(list, group.c_str(), "Name", "ru", ru);
    g_key_file_set_string(list, group.c_str(), "Action", "Popup");
    gsize length = 0;
    gchar *text = g_key_file_to_data(list, &length, nullptr);
    const std::string data(text, length);
    if (!fits_readers(file, data, kNotifierList)) {
      result = -1;
    } else if (write_text_file(file, data, kNotifierList) != 0) {
      report("%s: %s\n", file, std::strerror(errno));
      result = -1;
    }
    g_free(text);
  }
  g_key_file_free(list);
  return result;
}

int add_to_list(const char *id, const char *file, std::chrono::milliseconds wait) {
  if (!registry().initialised || !id || !file) return -1;
  // A group name the key file cannot hold would only make GLib complain.
  if (!valid_event_id(id)) return -1;
  const std::string group = "Event/" + camel_case(id);
  // A missing list, or one that has the group, is left as it is.
  if (!lacks_group(file, group)) return 0;
  // Another process may have created it since this registry read the tree.
  if (!tree_entry(registry().events, id)) sync_with_tree();
  if (!tree_entry(registry().events, id)) return -1;
  return add_group(id, file, group, wait);
}

}  // namespace

int add_event_to_notifier_list_now(const char *id, const char *file) {
  return add_to_list(id, file, std::chrono::milliseconds(0));
}

}  // namespace vlev

using namespace vlev;

extern "C" {

int vlev_add_event_to_notifyrc(const char *id, const char *file) { return add_to_list(id, file, kLockWait); }

}  // extern "C"
