// Pending audit settings: filled by a caller, then applied at once.
#include <cstdlib>
#include <cstring>
#include <string>

#include <glib.h>

#include <veltoevents/veltoevents.h>

namespace {

// Keys are duplicated strings that the table owns and frees with g_free, while values are ints
// packed into pointers, so nothing frees the values.
GHashTable *new_table() { return g_hash_table_new_full(g_str_hash, g_str_equal, g_free, nullptr); }

// The default type uses type4. Any other type gives null, which the add call ignores and the get
// call answers with -1.
GHashTable *table_of(const VlevasAuditParams *set, int type) {
  switch (type) {
    case VLEV_AUDIT_TYPE_SUBJECT_1:
      return set->type1;
    case VLEV_AUDIT_TYPE_SUBJECT_2:
      return set->type2;
    case VLEV_AUDIT_TYPE_DEFAULT:
      return set->type4;
    default:
      return nullptr;
  }
}

// Subjects' settings are keyed "name/subject", the default entry's by name.
std::string key_of(const char *name, int type, const char *subject) {
  // The default entry's key leaves out the subject, so default settings with the same name and
  // different subjects share one entry.
  if (type == VLEV_AUDIT_TYPE_DEFAULT) return name;
  return std::string(name) + "/" + (subject ? subject : "");
}

// Applies every setting of one type; false when any failed.
bool apply_table(GHashTable *table, int type) {
  bool all = true;
  GHashTableIter it;
  gpointer key, value;
  g_hash_table_iter_init(&it, table);
  while (g_hash_table_iter_next(&it, &key, &value)) {
    const std::string setting = static_cast<const char *>(key);
    const int flags = GPOINTER_TO_INT(value);
    std::string name = setting, subject;
    // Only subject keys are split, at their first slash. For example, "login/alice" gives name
    // "login" and subject "alice", and a key without a slash gives an empty subject.
    if (type != VLEV_AUDIT_TYPE_DEFAULT) {
      const auto slash = setting.find('/');
      name = setting.substr(0, slash);
      subject = slash == std::string::npos ? "" : setting.substr(slash + 1);
    }
    // A failed setting only clears the result, so the remaining settings of the table are still
    // applied.
    if (vlevas_set_audit_event(name.c_str(), type, subject.c_str(), flags) == 0) all = false;
  }
  return all;
}

}  // namespace

extern "C" {

VlevasAuditParams *vlevas_new_audit_params(void) {
  // calloc leaves the three table pointers null until they are filled below.
  auto *set = static_cast<VlevasAuditParams *>(std::calloc(1, sizeof(VlevasAuditParams)));
  if (!set) return nullptr;
  set->type1 = new_table();
  set->type2 = new_table();
  set->type4 = new_table();
  return set;
}

void vlevas_add_audit_param(VlevasAuditParams *set, const char *name, int type,
                            const char *subject, int flags) {
  if (!set || !name) return;
  GHashTable *table = table_of(set, type);
  if (!table) return;
  // Adding an existing key replaces its flags, so the last add for a name and subject wins.
  g_hash_table_insert(table, g_strdup(key_of(name, type, subject).c_str()),
                      GINT_TO_POINTER(flags));
}

int vlevas_get_audit_param(const VlevasAuditParams *set, const char *name, int type,
                           const char *subject) {
  // -2 means no set or no tables. -1 means an unknown type, a null name or no entry.
  if (!set || !set->type1 || !set->type2 || !set->type4) return -2;
  GHashTable *table = table_of(set, type);
  if (!table || !name) return -1;
  const int flags = GPOINTER_TO_INT(g_hash_table_lookup(table, key_of(name, type, subject).c_str()));
  // Flags of 0 are stored as a null pointer and read back like a missing entry, so adding flags 0
  // and then getting gives -1.
  return flags ? flags : -1;
}

void vlevas_clear_audit_params(VlevasAuditParams *set) {
  if (!set) return;
  // Only the entries are removed; the tables stay, so the set can be refilled.
  for (GHashTable *table : {set->type1, set->type2, set->type4})
    if (table) g_hash_table_remove_all(table);
}

void vlevas_free_audit_params(VlevasAuditParams *set) {
  if (!set) return;
  for (GHashTable *table : {set->type1, set->type2, set->type4})
    if (table) g_hash_table_destroy(table);
  std::free(set);
}

int vlevas_set_audit_events(const VlevasAuditParams *set) {
  if (!set) return 0;
  bool all = true;
  // Tables are applied in this order: subject 2, then subject 1, then the default entries.
  const int order[] = {VLEV_AUDIT_TYPE_SUBJECT_2, VLEV_AUDIT_TYPE_SUBJECT_1,
                       VLEV_AUDIT_TYPE_DEFAULT};
  for (int type : order) {
    GHashTable *table = table_of(set, type);
    if (table && !apply_table(table, type)) all = false;
  }
  // 1 only when every setting of every table was applied; an empty set also gives 1.
  return all ? 1 : 0;
}

}  // extern "C"
