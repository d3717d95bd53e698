// Records of the configuration interface and the links between them.
#pragma once

#include <glib.h>

#include <veltoevents/config.h>
#include <veltoevents/veltoevents.h>

#include "localized_text_record.h"

struct VlevConfig {
  GHashTable *groups;  // group id (the record's own text) -> VlevConfigGroup, owned
  GHashTable *events;  // event id (the record's own text) -> VlevConfigEvent, owned
};

struct VlevConfigGroup {
  char *group_id;
  GPtrArray *events;  // VlevConfigEvent, in link order; owned by the configuration
  VlevLocalizedText description;
  int custom;
};

struct VlevConfigEvent {
  char *event_id;
  VlevConfigGroup *group;  // or NULL
  VlevLocalizedText description;
  int custom;
  // Attribute names declared for an event about to be added; NULL for a
  // loaded event and once the event was added.
  VlevExtendedEventParams *extended_params;
};

namespace vlev {

// The event must have no group yet; a custom group makes the event custom.
void link_group_and_event(VlevConfigGroup *grp, VlevConfigEvent *event);
void unlink_group_and_event(VlevConfigEvent *event);

// A configuration with empty tables owning their records.
VlevConfig *config_new();

// NULL-terminated array of a table's keys (caller frees the array).
const char **config_table_ids(GHashTable *table);

}  // namespace vlev
