// Records of the journal interface and its event producers.
#pragma once

#include <glib.h>

#include <veltoevents/journal.h>

struct VlevJournalOptions {
  int transport;
};

struct VlevJournalEvent {
  char *event_id;
  GHashTable *extended_attributes;  // name -> value, both owned
  int level;                        // -1 until set
  int facility;                     // -1 until set
};

namespace vlev {

// Hands one checked event to its transport; false with the error set.
using JournalProduce = gboolean (*)(void *data, VlevConfigEvent *config_event,
                                    const VlevJournalEvent *event, GError **error);
using JournalDestroy = void (*)(void *data);

struct JournalProducer {
  void *data;
  JournalProduce produce;
  JournalDestroy destroy;  // or null
};

// System log: one record per event. Always succeeds.
gboolean syslog_event_producer_produce(void *data, VlevConfigEvent *config_event,
                                       const VlevJournalEvent *event, GError **error);

// Events daemon: a connected PUSH socket at the fixed endpoint, or false
// with the error set.
bool vlevd_event_producer_new(VlevConfig *cfg, JournalProducer *producer, GError **error);

}  // namespace vlev

struct VlevJournal {
  VlevConfig *cfg;  // not owned
  vlev::JournalProducer producer;
};
