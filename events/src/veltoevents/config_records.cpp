// Group and event records: made free-standing, filled, then handed to a
// configuration by a successful add or freed by the caller.
#include "config_records.h"

#include "null_checks.h"

namespace vlev {

// The event's earlier group, if any, is not unlinked, so callers link only records that have no
// group.
void link_group_and_event(VlevConfigGroup *grp, VlevConfigEvent *event) {
  event->group = grp;
  // A non-custom group leaves the event's flag as it was.
  if (grp->custom) event->custom = 1;
  g_ptr_array_add(grp->events, event);
}

void unlink_group_and_event(VlevConfigEvent *event) {
  if (!event->group) return;
  // The group's array frees nothing on removal, so the event record itself stays alive.
  g_ptr_array_remove(event->group->events, event);
  event->group = nullptr;
}

}  // namespace vlev

using namespace vlev;

extern "C" {

VlevConfigGroup *vlev_config_group_new(const char *group_id) {
  VLEV_REQUIRE_NON_NULL(group_id, "group_id", nullptr);
  auto *grp = g_new0(VlevConfigGroup, 1);
  grp->group_id = g_strdup(group_id);
  // The array has no free function, so the events belong to the configuration's table and not to
  // the group.
  grp->events = g_ptr_array_new();
  // New records start as custom. Loaded ones get the flag from the settings' "is-custom".
  grp->custom = 1;
  return grp;
}

void vlev_config_group_free(VlevConfigGroup *grp) {
  VLEV_REQUIRE_NON_NULL_VOID(grp, "grp");
  g_free(grp->group_id);
  g_ptr_array_unref(grp->events);
  clear_localized_text(&grp->description);
  g_free(grp);
}

void vlev_config_set_group_description(VlevConfigGroup *grp,
                                       const VlevLocalizedText *description) {
  VLEV_REQUIRE_NON_NULL_VOID(grp, "grp");
  VLEV_REQUIRE_NON_NULL_VOID(description, "description");
  vlev_localized_text_copy(&grp->description, description);
}

const char *vlev_config_get_group_id(VlevConfigGroup *grp) {
  VLEV_REQUIRE_NON_NULL(grp, "grp", nullptr);
  return grp->group_id;
}

int vlev_config_group_is_custom(VlevConfigGroup *grp) {
  VLEV_REQUIRE_NON_NULL(grp, "grp", 0);
  return grp->custom;
}

const VlevLocalizedText *vlev_config_get_group_description(VlevConfigGroup *grp) {
  VLEV_REQUIRE_NON_NULL(grp, "grp", nullptr);
  return &grp->description;
}

const char **vlev_config_get_group_events(VlevConfigGroup *grp) {
  VLEV_REQUIRE_NON_NULL(grp, "grp", nullptr);
  // The result is null-terminated, with len + 1 slots. The caller frees the array; the ids belong
  // to the event records.
  auto **ids = g_new0(const char *, grp->events->len + 1);
  for (guint i = 0; i < grp->events->len; ++i)
    ids[i] = static_cast<VlevConfigEvent *>(g_ptr_array_index(grp->events, i))->event_id;
  return ids;
}

VlevConfigEvent *vlev_config_event_new(const char *event_id) {
  VLEV_REQUIRE_NON_NULL(event_id, "event_id", nullptr);
  auto *event = g_new0(VlevConfigEvent, 1);
  event->event_id = g_strdup(event_id);
  event->custom = 1;
  // A new record starts with an empty extended params set. Attributes are added to it, and
  // vlev_config_add_event consumes it.
  event->extended_params = vlev_new_extended_event_params();
  return event;
}

void vlev_config_event_free(VlevConfigEvent *event) {
  VLEV_REQUIRE_NON_NULL_VOID(event, "event");
  g_free(event->event_id);
  clear_localized_text(&event->description);
  vlev_free_extended_params(event->extended_params);
  g_free(event);
}

void vlev_config_set_event_description(VlevConfigEvent *event,
                                       const VlevLocalizedText *description) {
  VLEV_REQUIRE_NON_NULL_VOID(event, "event");
  VLEV_REQUIRE_NON_NULL_VOID(description, "description");
  vlev_localized_text_copy(&event->description, description);
}

void vlev_config_add_event_extended_attribute(VlevConfigEvent *event, const char *attr) {
  VLEV_REQUIRE_NON_NULL_VOID(event, "event");
  VLEV_REQUIRE_NON_NULL_VOID(event->extended_params, "extended_params");
  VLEV_REQUIRE_NON_NULL_VOID(attr, "attr");
  // The attribute is added with a null value; only its name is recorded.
  vlev_set_extended_param(event->extended_params, attr, nullptr);
}

const char *vlev_config_get_event_id(VlevConfigEvent *event) {
  VLEV_REQUIRE_NON_NULL(event, "event", nullptr);
  return event->event_id;
}

// -2 for a null event or id; otherwise the registry's own answer is returned.
int vlev_config_event_is_enabled(VlevConfigEvent *event) {
  VLEV_REQUIRE_NON_NULL(event, "event", -2);
  VLEV_REQUIRE_NON_NULL(event->event_id, "event_id", -2);
  return vlev_is_event_enabled(event->event_id);
}

int vlev_config_event_is_custom(VlevConfigEvent *event) {
  VLEV_REQUIRE_NON_NULL(event, "event", 0);
  return event->custom;
}

const VlevLocalizedText *vlev_config_get_event_description(VlevConfigEvent *event) {
  VLEV_REQUIRE_NON_NULL(event, "event", nullptr);
  return &event->description;
}

const char *vlev_config_get_event_group(VlevConfigEvent *event) {
  VLEV_REQUIRE_NON_NULL(event, "event", nullptr);
  // null while the event is linked to no group.
  return event->group ? event->group->group_id : nullptr;
}

}  // extern "C"
