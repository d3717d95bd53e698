// The two records a caller fills about one event: the fixed-size required
// parameters and the table of extended (named text) parameters.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <glib.h>
#include <json-c/json.h>

#include <veltoevents/veltoevents.h>

namespace {

// Each constructor argument of -1 is replaced by one of these.
constexpr int kDefaultFacility = 8;  // user
constexpr int kDefaultLevel = 5;     // notice

// Texts longer than their field are cut so that the field stays terminated.
void copy_field(char *field, size_t size, const char *text) {
  std::strncpy(field, text, size - 1);
  field[size - 1] = '\0';
}

// The number is formatted as decimal text into a 32-byte buffer, which is enough for any 64-bit
// integer, and stored under name. vlev_set_extended_param copies the text and ignores a null
// params.
void set_number(VlevExtendedEventParams *params, const char *name, const char *format,
                auto value) {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  vlev_set_extended_param(params, name, text);
}

}  // namespace

extern "C" {

// A null text or a failed allocation gives null. calloc zeroes the record, so any field not copied
// stays empty. Longer names are cut to fit their field.
VlevRequiredEventParams *vlev_new_required_event_params2(const char *id, const char *name_en,
                                                         const char *name_ru, int facility,
                                                         int level) {
  if (!id || !name_en || !name_ru) return nullptr;
  auto *params =
      static_cast<VlevRequiredEventParams *>(std::calloc(1, sizeof(VlevRequiredEventParams)));
  if (!params) return nullptr;
  copy_field(params->id, sizeof params->id, id);
  copy_field(params->name_en, sizeof params->name_en, name_en);
  copy_field(params->name_ru, sizeof params->name_ru, name_ru);
  params->facility = facility == -1 ? kDefaultFacility : facility;
  params->level = level == -1 ? kDefaultLevel : level;
  return params;
}

// This gives empty English and Russian names and the default facility and level.
VlevRequiredEventParams *vlev_new_required_event_params(const char *id) {
  return vlev_new_required_event_params2(id, "", "", -1, -1);
}

void vlev_set_required_param_name_en(VlevRequiredEventParams *params, const char *name_en) {
  if (params && name_en) copy_field(params->name_en, sizeof params->name_en, name_en);
}

void vlev_set_required_param_name_ru(VlevRequiredEventParams *params, const char *name_ru) {
  if (params && name_ru) copy_field(params->name_ru, sizeof params->name_ru, name_ru);
}

// The value is stored as given; unlike the constructor, -1 is not turned into the default here.
void vlev_set_required_param_facility(VlevRequiredEventParams *params, int facility) {
  if (params) params->facility = facility;
}

void vlev_set_required_param_level(VlevRequiredEventParams *params, int level) {
  if (params) params->level = level;
}

VlevExtendedEventParams *vlev_new_extended_event_params(void) {
  auto *params =
      static_cast<VlevExtendedEventParams *>(std::calloc(1, sizeof(VlevExtendedEventParams)));
  // The table owns its keys and values and frees them with g_free on replace and on destroy.
  if (params) params->table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  return params;
}

void vlev_set_extended_param(VlevExtendedEventParams *params, const char *name, const char *value) {
  if (!params || !params->table) return;
  // A null name or value is stored as the empty text. Setting a name that is already present frees
  // the old key and value and keeps the new copies.
  g_hash_table_replace(params->table, g_strdup(name ? name : ""), g_strdup(value ? value : ""));
}

void vlev_free_extended_params(VlevExtendedEventParams *params) {
  if (!params) return;
  // The table is destroyed before the record is freed, so every stored name and value is released
  // too.
  if (params->table) g_hash_table_destroy(params->table);
  std::free(params);
}

// Only the names reach the event's settings; each member is built with the
// JSON library, so any name is kept as it is.
int vlev_add_extended_params(struct json_object *event, const VlevExtendedEventParams *params) {
  if (!event) return -1;
  if (!params) return 0;
  if (!params->table) return -1;
  json_object *declared = json_object_new_object();
  GHashTableIter it;
  gpointer name, value;
  g_hash_table_iter_init(&it, params->table);
  while (g_hash_table_iter_next(&it, &name, &value)) {
    const auto *text = static_cast<const char *>(name);
    json_object *entry = json_object_new_object();
    json_object_object_add(entry, "key",
                           json_object_new_string((std::string(".veltoevents.") + text).c_str()));
    json_object_object_add(entry, "enabled", json_object_new_string("1"));
    json_object_object_add(declared, text, entry);
  }
  json_object_object_add(event, "extend-message-params", declared);
  return 0;
}

// Numeric setters store decimal text under a fixed name; for example, uid 1000 becomes "1000".
void vlev_set_extended_param_uid(VlevExtendedEventParams *params, uint32_t uid) {
  set_number(params, "uid", "%" PRIu32, uid);
}
void vlev_set_extended_param_user(VlevExtendedEventParams *params, const char *user) {
  vlev_set_extended_param(params, "user", user);
}
void vlev_set_extended_param_gid(VlevExtendedEventParams *params, uint32_t gid) {
  set_number(params, "gid", "%" PRIu32, gid);
}
void vlev_set_extended_param_group(VlevExtendedEventParams *params, const char *group) {
  vlev_set_extended_param(params, "group", group);
}
void vlev_set_extended_param_subj(VlevExtendedEventParams *params, const char *subj) {
  vlev_set_extended_param(params, "subj", subj);
}
void vlev_set_extended_param_obj(VlevExtendedEventParams *params, const char *obj) {
  vlev_set_extended_param(params, "obj", obj);
}
void vlev_set_extended_param_exe(VlevExtendedEventParams *params, const char *exe) {
  vlev_set_extended_param(params, "exe", exe);
}
void vlev_set_extended_param_cmdargs(VlevExtendedEventParams *params, const char *cmdargs) {
  vlev_set_extended_param(params, "cmdargs", cmdargs);
}
void vlev_set_extended_param_path(VlevExtendedEventParams *params, const char *file_path) {
  vlev_set_extended_param(params, "path", file_path);
}
void vlev_set_extended_param_file(VlevExtendedEventParams *params, const char *file) {
  vlev_set_extended_param(params, "file", file);
}
void vlev_set_extended_param_desc(VlevExtendedEventParams *params, const char *desc) {
  vlev_set_extended_param(params, "desc", desc);
}
void vlev_set_extended_param_success(VlevExtendedEventParams *params, uint32_t success) {
  set_number(params, "success", "%" PRIu32, success);
}
// unixtime is signed, so a time before the epoch keeps its minus sign, for example "-60".
void vlev_set_extended_param_unixtime(VlevExtendedEventParams *params, int64_t unixtime) {
  set_number(params, "unixtime", "%" PRId64, unixtime);
}
void vlev_set_extended_param_time(VlevExtendedEventParams *params, const char *time_text) {
  vlev_set_extended_param(params, "time", time_text);
}

}  // extern "C"
