// Journal events: an id, a level, a facility and named attributes.
#include "journal_records.h"
#include "null_checks.h"

extern "C" {

// Copies event_id and makes an attribute table that frees its keys and values. Level and facility
// start at -1, meaning unset.
VlevJournalEvent *vlev_journal_event_new(const char *event_id) {
  VLEV_REQUIRE_NON_NULL(event_id, "event_id", nullptr);
  auto *event = g_new0(VlevJournalEvent, 1);
  event->event_id = g_strdup(event_id);
  event->extended_attributes = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  event->level = -1;
  event->facility = -1;
  return event;
}

void vlev_journal_event_free(VlevJournalEvent *event) {
  VLEV_REQUIRE_NON_NULL_VOID(event, "event");
  g_free(event->event_id);
  if (event->extended_attributes) g_hash_table_destroy(event->extended_attributes);
  g_free(event);
}

void vlev_journal_event_set_level(VlevJournalEvent *event, int level) {
  VLEV_REQUIRE_NON_NULL_VOID(event, "event");
  event->level = level;
}

void vlev_journal_event_set_facility(VlevJournalEvent *event, int facility) {
  VLEV_REQUIRE_NON_NULL_VOID(event, "event");
  event->facility = facility;
}

void vlev_journal_event_set_extended_attribute(VlevJournalEvent *event, const char *attr,
                                               const char *value) {
  VLEV_REQUIRE_NON_NULL_VOID(event, "event");
  VLEV_REQUIRE_NON_NULL_VOID(event->extended_attributes, "extended_attributes");
  VLEV_REQUIRE_NON_NULL_VOID(attr, "attr");
  VLEV_REQUIRE_NON_NULL_VOID(value, "value");
  // Both strings are copied. A repeated attr replaces the earlier value, and the table's g_free
  // destructors release the old key and value.
  g_hash_table_replace(event->extended_attributes, g_strdup(attr), g_strdup(value));
}

}  // extern "C"
