// Loading a configuration from the registry: groups, events, then the
// links given by the group directories of the settings tree.
#include <json-c/json.h>

#include <veltoevents/config.h>
#include <veltoevents/veltoevents.h>

#include "config_records.h"
#include "null_checks.h"
#include "text_checks.h"

namespace vlev {

namespace {

// Frees a json-c object at scope exit.
struct JsonRef {
  // obj may be null after a failed or skipped parse; json_object_put accepts null.
  json_object *obj;
  ~JsonRef() { json_object_put(obj); }
};

// Owns the registry's id array, which is freed on every return of the loaders, early ones
// included.
struct IdArray {
  char **ids;
  ~IdArray() { vlev_free_string_array(ids); }
};

// A member holding JSON null counts as missing: the JSON library answers it
// as present but gives no value.
json_object *required_member(json_object *obj, const char *name, GError **error) {
  // json_object_object_get_ex answers true for a member holding JSON null but leaves value null,
  // so both are checked.
  json_object *value = nullptr;
  if (json_object_is_type(obj, json_type_object) &&
      json_object_object_get_ex(obj, name, &value) && value)
    return value;
  g_set_error(error, VLEV_CONFIG_ERROR, VLEV_CONFIG_ERROR_NO_VALUE,
              "failed to get the '%s' value", name);
  return nullptr;
}

const char *required_text(json_object *obj, const char *name, GError **error) {
  json_object *value = required_member(obj, name, error);
  return value ? json_object_get_string(value) : nullptr;
}

// Description from params_member's name_en and name_ru, and the custom flag
// from the top-level "is-custom", of one group or event settings text.
bool read_description(const char *json, const char *params_member, VlevLocalizedText *description,
                      int *custom, GError **error) {
  // name_en and name_ru point into doc and die with it at scope exit, so the description must be
  // copied before returning.
  JsonRef doc{json ? json_tokener_parse(json) : nullptr};
  json_object *params = required_member(doc.obj, params_member, error);
  if (!params) return false;
  const char *name_en = required_text(params, "name_en", error);
  if (!name_en) return false;
  const char *name_ru = required_text(params, "name_ru", error);
  if (!name_ru) return false;
  // The const_cast only fits the struct's field types; read is used only as the source of the
  // copy.
  VlevLocalizedText read{const_cast<char *>(name_en), const_cast<char *>(name_ru)};
  vlev_localized_text_copy(description, &read);
  // custom is set only when "is-custom" is the string "1". A boolean true or the number 1 gives 0.
  json_object *flag = nullptr;
  *custom = json_object_object_get_ex(doc.obj, "is-custom", &flag) &&
            json_object_is_type(flag, json_type_string) &&
            g_strcmp0(json_object_get_string(flag), "1") == 0;
  return true;
}

bool load_groups(VlevConfig *cfg, GError **error) {
  IdArray ids{vlev_get_group_ids()};
  if (!ids.ids) {
    g_set_error_literal(error, VLEV_CONFIG_ERROR, VLEV_CONFIG_ERROR_LOAD, "failed to get groups");
    return false;
  }
  for (char **id = ids.ids; *id; ++id) {
    VlevConfigGroup *grp = vlev_config_group_new(*id);
    // The record goes into cfg before its description is read, so a failure leaves it owned by cfg
    // and freed with it. The custom flag set by vlev_config_group_new stays only until
    // read_description succeeds.
    g_hash_table_replace(cfg->groups, grp->group_id, grp);
    if (!read_description(vlev_get_group_json(*id), "group-params", &grp->description,
                          &grp->custom, error))
      return false;
  }
  return true;
}

bool load_events(VlevConfig *cfg, GError **error) {
  IdArray ids{vlev_get_event_ids()};
  if (!ids.ids) {
    g_set_error_literal(error, VLEV_CONFIG_ERROR, VLEV_CONFIG_ERROR_LOAD, "failed to get events");
    return false;
  }
  for (char **id = ids.ids; *id; ++id) {
    VlevConfigEvent *event = vlev_config_event_new(*id);
    // Loaded records carry no extended params; the set made by vlev_config_event_new is dropped at
    // once.
    vlev_free_extended_params(event->extended_params);
    event->extended_params = nullptr;
    g_hash_table_replace(cfg->events, event->event_id, event);
    const char *json = nullptr;
    // Any nonzero answer fails the whole load.
    if (vlev_get_merged_event_json(*id, &json) != 0) {
      g_set_error(error, VLEV_CONFIG_ERROR, VLEV_CONFIG_ERROR_LOAD,
                  "failed to get JSON object for event '%s'", printable(*id).c_str());
      return false;
    }
    if (!read_description(json, "message-params", &event->description, &event->custom, error))
      return false;
  }
  return true;
}

// Every entry of the group's directory other than its own file names an
// event. Entries that are no registered event (files that did not parse,
// subdirectories) and events already linked elsewhere are skipped.
bool link_group_directory(VlevConfig *cfg, VlevConfigGroup *grp, GError **error) {
  g_autofree char *dir_path = g_build_filename(path, grp->group_id, nullptr);
  // A group without a readable directory fails the whole load, with error set by g_dir_open.
  GDir *dir = g_dir_open(dir_path, 0, error);
  if (!dir) return false;
  while (const char *name = g_dir_read_name(dir)) {
    if (g_strcmp0(name, grp->group_id) == 0) continue;
    auto *event = static_cast<VlevConfigEvent *>(g_hash_table_lookup(cfg->events, name));
    // An event already linked stays with its first group. Groups are visited in hash table order,
    // so for an event found in two directories, which group gets it is not fixed.
    if (!event || event->group) continue;
    g_autofree char *entry = g_build_filename(dir_path, name, nullptr);
    // The directory test comes after the lookup, so a subdirectory named like an event is also
    // skipped.
    if (g_file_test(entry, G_FILE_TEST_IS_DIR)) continue;
    link_group_and_event(grp, event);
  }
  g_dir_close(dir);
  return true;
}

bool link_groups_and_events(VlevConfig *cfg, GError **error) {
  GHashTableIter iter;
  gpointer value = nullptr;
  g_hash_table_iter_init(&iter, cfg->groups);
  // Stops at the first group whose directory fails.
  while (g_hash_table_iter_next(&iter, nullptr, &value))
    if (!link_group_directory(cfg, static_cast<VlevConfigGroup *>(value), error)) return false;
  return true;
}

void free_group(gpointer grp) { vlev_config_group_free(static_cast<VlevConfigGroup *>(grp)); }
void free_event(gpointer event) { vlev_config_event_free(static_cast<VlevConfigEvent *>(event)); }

}  // namespace

VlevConfig *config_new() {
  auto *cfg = g_new0(VlevConfig, 1);
  // No key free function: each key is the record's own id string, freed with the record.
  cfg->groups = g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, free_group);
  cfg->events = g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, free_event);
  return cfg;
}

// Returns a null-terminated array of the keys. The array is new and is the caller's to free, while
// the strings belong to the records. count is not returned.
const char **config_table_ids(GHashTable *table) {
  guint count = 0;
  return const_cast<const char **>(
      reinterpret_cast<char **>(g_hash_table_get_keys_as_array(table, &count)));
}

}  // namespace vlev

using namespace vlev;

extern "C" {

VlevConfig *vlev_config_load(GError **error) {
  VlevConfig *cfg = config_new();
  // The steps run in order and stop at the first failure. That step has set error, and the partly
  // filled cfg is freed.
  if (load_groups(cfg, error) && load_events(cfg, error) && link_groups_and_events(cfg, error))
    return cfg;
  vlev_config_free(cfg);
  return nullptr;
}

void vlev_config_free(VlevConfig *cfg) {
  VLEV_REQUIRE_NON_NULL_VOID(cfg, "cfg");
  g_hash_table_destroy(cfg->events);
  g_hash_table_destroy(cfg->groups);
  g_free(cfg);
}

const char **vlev_config_get_groups(VlevConfig *cfg) {
  VLEV_REQUIRE_NON_NULL(cfg, "cfg", nullptr);
  return config_table_ids(cfg->groups);
}

const char **vlev_config_get_events(VlevConfig *cfg) {
  VLEV_REQUIRE_NON_NULL(cfg, "cfg", nullptr);
  return config_table_ids(cfg->events);
}

VlevConfigGroup *vlev_config_get_group(VlevConfig *cfg, const char *group_id) {
  VLEV_REQUIRE_NON_NULL(cfg, "cfg", nullptr);
  VLEV_REQUIRE_NON_NULL(group_id, "group_id", nullptr);
  return static_cast<VlevConfigGroup *>(g_hash_table_lookup(cfg->groups, group_id));
}

VlevConfigEvent *vlev_config_get_event(VlevConfig *cfg, const char *event_id) {
  VLEV_REQUIRE_NON_NULL(cfg, "cfg", nullptr);
  VLEV_REQUIRE_NON_NULL(event_id, "event_id", nullptr);
  return static_cast<VlevConfigEvent *>(g_hash_table_lookup(cfg->events, event_id));
}

}  // extern "C"
