// Read-only views of the registry: id lists, JSON texts of entries.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <json-c/json.h>

#include <veltoevents/veltoevents.h>

#include "diagnostics.h"
#include "json_files.h"
#include "registry.h"
#include "text_checks.h"

namespace vlev {

namespace {

// One line per member of tree (objects only): the id, or with titles the id
// and the English and Russian names of its `titles` member.
char **id_list(json_object *tree, uint64_t count, const char *titles, int flags) {
  if (!registry().initialised || !tree) return nullptr;
  // count + 1 zeroed slots, so the array always ends in a null pointer, which
  // vlev_free_string_array stops at: a count of 3 gives four slots, the last left null.
  auto **lines = static_cast<char **>(std::calloc(count + 1, sizeof(char *)));
  if (!lines) return nullptr;
  uint64_t used = 0;
  json_object_object_foreach(tree, id, entry) {
    // Stopping at count keeps that last slot null even if the tree holds more members than were
    // counted.
    if (used == count) break;
    // Skipped members leave their slots null, so the list can be shorter than count.
    if (!json_object_is_type(entry, json_type_object)) continue;
    char *line;
    if (flags & VLEV_IDS_WITH_TITLES) {
      json_object *names = member(entry, titles);
      const char *en = string_member(names, "name_en");
      const char *ru = string_member(names, "name_ru");
      // For id "e1" with name_en "Login" and no name_ru, this gives the line e1,"Login","".
      const std::string text = std::string(id) + ",\"" + (en ? en : "") + "\",\"" + (ru ? ru : "") + "\"";
      line = strdup(text.c_str());
    } else {
      line = strdup(id);
    }
    if (flags & VLEV_IDS_PRINT) std::printf("%s\n", line);
    lines[used++] = line;
  }
  return lines;
}

const char *entry_text(json_object *tree, const char *id) {
  if (!registry().initialised) return nullptr;
  json_object *entry = tree_entry(tree, id);
  // The text belongs to the entry's JSON object, not the caller, so it must not be freed.
  return entry ? json_object_to_json_string(entry) : nullptr;
}

}  // namespace

}  // namespace vlev

using namespace vlev;

extern "C" {

char **vlev_get_event_ids_ex(int flags) {
  return id_list(registry().events, registry().event_count, "message-params", flags);
}

char **vlev_get_group_ids_ex(int flags) {
  return id_list(registry().groups, registry().group_count, "group-params", flags);
}

char **vlev_get_event_ids(void) { return vlev_get_event_ids_ex(0); }

char **vlev_get_group_ids(void) { return vlev_get_group_ids_ex(0); }

// Frees every line up to the null terminator, then the array; a null array is ignored.
void vlev_free_string_array(char **array) {
  if (!array) return;
  for (char **line = array; *line; ++line) std::free(*line);
  std::free(array);
}

// -2 when the registry holds no events tree or id is null, -1 for an unknown event, otherwise 1 or
// 0 as its override entry says.
int vlev_is_event_enabled(const char *id) {
  if (!registry_ready() || !id) return -2;
  if (!tree_entry(registry().events, id)) {
    report("unknown event ID: %s\n", printable(id).c_str());
    return -1;
  }
  return event_enabled_in_override(id) ? 1 : 0;
}

const char *vlev_get_event_json(const char *id) { return entry_text(registry().events, id); }

const char *vlev_get_override_event_json(const char *id) {
  return entry_text(registry().overrides, id);
}

const char *vlev_get_group_json(const char *id) { return entry_text(registry().groups, id); }

int vlev_get_merged_event_json(const char *id, const char **json) {
  // Cleared first, so the caller sees null after any failure: -2 for no registry or no merged tree
  // or no out pointer, -3 for a null id, -1 for an unknown id.
  if (json) *json = nullptr;
  if (!registry().initialised || !registry().merged || !json) return -2;
  if (!id) return -3;
  json_object *entry = tree_entry(registry().merged, id);
  if (!entry) return -1;
  *json = json_object_to_json_string(entry);
  return 0;
}

}  // extern "C"
