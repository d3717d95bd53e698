// Creating and deleting custom groups and events through a configuration:
// the registry and the files first, then the snapshot.
#include <veltoevents/config.h>
#include <veltoevents/veltoevents.h>

#include "config_records.h"
#include "null_checks.h"
#include "reload_due.h"
#include "syslog_ng_control.h"
#include "syslog_ng_message_size.h"
#include "text_checks.h"

namespace vlev {

namespace {

// Only the configuration lookup in add_event falls back to this id. The registry call there still
// gets group_id as the caller passed it.
constexpr const char *kDefaultGroup = "custom-events";

// A record's description without texts is created with empty titles.
const char *title(const char *text) { return text ? text : ""; }

// Asks the log daemon to reload, and sees that it still runs afterwards; a
// failure in error (code FAILED). A reload done clears the reload due
// (reload_due.h) that the creation marked, unless a later creation marked
// a new one.
bool request_syslog_ng_reload(GError **error) {
  int failed = 0;
  const std::optional<DueReload> due = due_reload(failed);
  ControlProblem problem;
  // This is done before the reload is tried, whatever its outcome.
  forget_log_daemon_message_size();
  if (reload_syslog_ng(problem)) {
    if (due) clear_reload(*due);
    return true;
  }
  // Indexed by problem.stage, so these texts must keep the order of the stages: connect, send,
  // read answer, reload, outlive.
  static constexpr const char *kTexts[] = {
      "failed to connect to syslog-ng control socket: %s",
      "failed to send reload command: %s",
      "failed to read the answer to the reload command: %s",
      "syslog-ng did not reload: %s",
      "syslog-ng did not outlive its reload: %s",
  };
  g_set_error(error, VLEV_CONFIG_ERROR, VLEV_CONFIG_ERROR_FAILED, kTexts[problem.stage],
              printable(problem.reason).c_str());
  return false;
}

void remove_group_events(VlevConfig *cfg, VlevConfigGroup *grp) {
  // unlink_group_and_event drops the event from grp->events, so index 0 always holds the next
  // event until the array is empty. Removing it from cfg->events then frees the record through the
  // table's free function.
  while (grp->events->len > 0) {
    auto *event = static_cast<VlevConfigEvent *>(g_ptr_array_index(grp->events, 0));
    unlink_group_and_event(event);
    g_hash_table_remove(cfg->events, event->event_id);
  }
}

}  // namespace

}  // namespace vlev

using namespace vlev;

extern "C" {

// On success the configuration owns grp and its id is returned. On any failure grp stays the
// caller's.
const char *vlev_config_add_group(VlevConfig *cfg, VlevConfigGroup *grp, GError **error) {
  VLEV_REQUIRE_NON_NULL(cfg, "cfg", nullptr);
  VLEV_REQUIRE_NON_NULL(grp, "grp", nullptr);
  VLEV_REQUIRE_NON_NULL(grp->group_id, "group_id", nullptr);
  // The duplicate check comes before the registry call, so an existing id leaves the registry
  // untouched.
  if (g_hash_table_contains(cfg->groups, grp->group_id)) {
    g_set_error(error, VLEV_CONFIG_ERROR, VLEV_CONFIG_ERROR_EXISTS, "group '%s' already exists",
                printable(grp->group_id).c_str());
    return nullptr;
  }
  if (vlev_create_custom_group(grp->group_id, title(grp->description.system),
                               title(grp->description.localized)) != 0) {
    g_set_error_literal(error, VLEV_CONFIG_ERROR, VLEV_CONFIG_ERROR_FAILED,
                        "failed to create custom group");
    return nullptr;
  }
  // The table key is the record's own group_id string, since the table frees no keys, so the key
  // lives exactly as long as the record.
  g_hash_table_replace(cfg->groups, grp->group_id, grp);
  return grp->group_id;
}

gboolean vlev_config_delete_group(VlevConfig *cfg, const char *group_id, GError **error) {
  VLEV_REQUIRE_NON_NULL(cfg, "cfg", FALSE);
  VLEV_REQUIRE_NON_NULL(group_id, "group_id", FALSE);
  auto *grp = static_cast<VlevConfigGroup *>(g_hash_table_lookup(cfg->groups, group_id));
  if (!grp) {
    g_set_error(error, VLEV_CONFIG_ERROR, VLEV_CONFIG_ERROR_NOT_FOUND, "group '%s' not found",
                printable(group_id).c_str());
    return FALSE;
  }
  // Built-in groups are refused. The registry deletes the group before the configuration changes,
  // so a failed deletion leaves the configuration as it was.
  if (!grp->custom) {
    g_set_error(error, VLEV_CONFIG_ERROR, VLEV_CONFIG_ERROR_FAILED, "group '%s' is not custom",
                printable(group_id).c_str());
    return FALSE;
  }
  if (vlev_delete_custom_group(grp->group_id) != 0) {
    g_set_error_literal(error, VLEV_CONFIG_ERROR, VLEV_CONFIG_ERROR_FAILED,
                        "failed to delete custom group");
    return FALSE;
  }
  // The group's events are dropped and freed before the group itself, whose free releases its
  // events array.
  remove_group_events(cfg, grp);
  g_hash_table_remove(cfg->groups, grp->group_id);
  return TRUE;
}

const char *vlev_config_add_event(VlevConfig *cfg, const char *group_id, VlevConfigEvent *event,
                                  GError **error) {
  VLEV_REQUIRE_NON_NULL(cfg, "cfg", nullptr);
  VLEV_REQUIRE_NON_NULL(event, "event", nullptr);
  VLEV_REQUIRE_NON_NULL(event->event_id, "event_id", nullptr);
  VLEV_REQUIRE_NON_NULL(event->extended_params, "extended_params", nullptr);
  if (g_hash_table_contains(cfg->events, event->event_id)) {
    g_set_error(error, VLEV_CONFIG_ERROR, VLEV_CONFIG_ERROR_EXISTS, "event '%s' already exists",
                printable(event->event_id).c_str());
    return nullptr;
  }
  const char *looked_up = group_id ? group_id : kDefaultGroup;
  auto *grp = static_cast<VlevConfigGroup *>(g_hash_table_lookup(cfg->groups, looked_up));
  if (!grp) {
    g_set_error(error, VLEV_CONFIG_ERROR, VLEV_CONFIG_ERROR_NOT_FOUND, "group '%s' not found",
                printable(looked_up).c_str());
    return nullptr;
  }
  if (vlev_create_event4(event->event_id, title(event->description.system),
                         title(event->description.localized), group_id,
                         event->extended_params) != 0) {
    g_set_error_literal(error, VLEV_CONFIG_ERROR, VLEV_CONFIG_ERROR_FAILED,
                        "failed to create custom event");
    return nullptr;
  }
  // Linking to a custom group also marks the event custom.
  link_group_and_event(grp, event);
  // The extended params are needed only by the create call. The pointer is nulled so that
  // vlev_config_event_free does not free them again.
  vlev_free_extended_params(event->extended_params);
  event->extended_params = nullptr;
  // On a failed reload the registry event is deleted and the record unlinked. The caller keeps the
  // record, now without extended params, and error already holds the reload failure.
  if (!request_syslog_ng_reload(error)) {
    vlev_delete_event(event->event_id);
    unlink_group_and_event(event);
    return nullptr;
  }
  g_hash_table_replace(cfg->events, event->event_id, event);
  return event->event_id;
}

gboolean vlev_config_delete_event(VlevConfig *cfg, const char *event_id, GError **error) {
  VLEV_REQUIRE_NON_NULL(cfg, "cfg", FALSE);
  VLEV_REQUIRE_NON_NULL(event_id, "event_id", FALSE);
  auto *event = static_cast<VlevConfigEvent *>(g_hash_table_lookup(cfg->events, event_id));
  if (!event) {
    g_set_error(error, VLEV_CONFIG_ERROR, VLEV_CONFIG_ERROR_NOT_FOUND, "event '%s' not found",
                printable(event_id).c_str());
    return FALSE;
  }
  if (!event->custom) {
    g_set_error(error, VLEV_CONFIG_ERROR, VLEV_CONFIG_ERROR_FAILED, "event '%s' is not custom",
                printable(event_id).c_str());
    return FALSE;
  }
  // The registry goes first; if it fails, the configuration keeps the event.
  if (vlev_delete_event(event->event_id) != 0) {
    g_set_error_literal(error, VLEV_CONFIG_ERROR, VLEV_CONFIG_ERROR_FAILED,
                        "failed to delete event");
    return FALSE;
  }
  unlink_group_and_event(event);
  g_hash_table_remove(cfg->events, event->event_id);
  return TRUE;
}

}  // extern "C"
