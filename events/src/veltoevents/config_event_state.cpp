// What a configuration event asks of the registry: its attributes and its
// enabled state.
#include <veltoevents/config.h>
#include <veltoevents/veltoevents.h>

#include "config_records.h"
#include "null_checks.h"
#include "text_checks.h"

namespace {

// 1 when the registry switched the event, else 0 with the failure text.
int switch_event(VlevConfigEvent *event, int (*registry_switch)(const char *),
                 const char *failure, GError **error) {
  VLEV_REQUIRE_NON_NULL(event, "event", 0);
  VLEV_REQUIRE_NON_NULL(event->event_id, "event_id", 0);
  // Only 0 from the registry counts as success; any other value gives the failure text.
  if (registry_switch(event->event_id) == 0) return 1;
  g_set_error_literal(error, VLEV_CONFIG_ERROR, VLEV_CONFIG_ERROR_FAILED, failure);
  return 0;
}

}  // namespace

extern "C" {

// Defines vlev_config_error_quark, the error domain that the config calls set.
G_DEFINE_QUARK(vlev-config-error-quark, vlev_config_error)

const char *vlev_config_get_event_attribute(VlevConfigEvent *event, const char *section,
                                            const char *attr, GError **error) {
  VLEV_REQUIRE_NON_NULL(event, "event", nullptr);
  VLEV_REQUIRE_NON_NULL(event->event_id, "event_id", nullptr);
  VLEV_REQUIRE_NON_NULL(attr, "attr", nullptr);
  const char *text = vlev_get_event_param_ex(event->event_id, section, attr, 0);
  // Any null answer is reported as an unknown attribute. The message is "section:attr" when a
  // section was given, else just attr.
  if (text) return text;
  if (section)
    g_set_error(error, VLEV_CONFIG_ERROR, VLEV_CONFIG_ERROR_UNKNOWN_ATTRIBUTE,
                "unknown attribute '%s:%s'", vlev::printable(section).c_str(),
                vlev::printable(attr).c_str());
  else
    g_set_error(error, VLEV_CONFIG_ERROR, VLEV_CONFIG_ERROR_UNKNOWN_ATTRIBUTE,
                "unknown attribute '%s'", vlev::printable(attr).c_str());
  return nullptr;
}

// Returns 1 on success and 0 on failure, not the registry's 0 and nonzero.
int vlev_config_event_enable(VlevConfigEvent *event, GError **error) {
  return switch_event(event, vlev_enable_event, "failed to enable event", error);
}

int vlev_config_event_disable(VlevConfigEvent *event, GError **error) {
  return switch_event(event, vlev_disable_event, "failed to disable event", error);
}

}  // extern "C"
