/*
 * Journal interface of libveltoevents: sends custom events that a loaded
 * configuration describes, to the system log or to the events daemon
 * (one JSON message over ZeroMQ to ipc:///run/veltoeventsd.socket).
 *
 * Errors come in the domain VLEV_JOURNAL_ERROR, except an undeclared
 * attribute, which is reported with VLEV_CONFIG_ERROR_UNKNOWN_ATTRIBUTE.
 * A null pointer argument is a programming error: a critical
 * "'<name>' should not be NULL" is logged and the failure result returned.
 */
#ifndef VELTOEVENTS_JOURNAL_H
#define VELTOEVENTS_JOURNAL_H

#include <glib.h>

#include <veltoevents/config.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VlevJournalOptions VlevJournalOptions;
typedef struct VlevJournal VlevJournal;
typedef struct VlevJournalEvent VlevJournalEvent;

enum {
  VLEV_JOURNAL_TRANSPORT_SYSLOG = 0,
  VLEV_JOURNAL_TRANSPORT_EVENTS_DAEMON = 1
};

#define VLEV_JOURNAL_ERROR (vlev_journal_error_quark())

typedef enum {
  VLEV_JOURNAL_ERROR_CONNECT = 0,
  VLEV_JOURNAL_ERROR_EVENT = 1,
  VLEV_JOURNAL_ERROR_NOT_FOUND = 2,
  VLEV_JOURNAL_ERROR_OPTIONS = 3
} VlevJournalError;

GQuark vlev_journal_error_quark(void);

VlevJournalOptions *vlev_journal_options_new(int transport);
void vlev_journal_options_free(VlevJournalOptions *opts);

/* cfg must outlive the journal; opts is not kept. */
VlevJournal *vlev_journal_open(VlevConfig *cfg, const VlevJournalOptions *opts, GError **error);
/* vlev_journal_open with the system-log transport and no error reporting. */
VlevJournal *vlev_journal_new(VlevConfig *cfg);
void vlev_journal_free(VlevJournal *journal);

/* A new event: copy of the id, no attributes, level and facility -1. */
VlevJournalEvent *vlev_journal_event_new(const char *event_id);
void vlev_journal_event_free(VlevJournalEvent *event);
void vlev_journal_event_set_level(VlevJournalEvent *event, int level);
void vlev_journal_event_set_facility(VlevJournalEvent *event, int facility);
/* Stores copies, replacing an earlier value of that name. */
void vlev_journal_event_set_extended_attribute(VlevJournalEvent *event, const char *attr,
                                               const char *value);

gboolean vlev_journal_register_event(VlevJournal *journal, const VlevJournalEvent *event,
                                     GError **error);

#ifdef __cplusplus
}
#endif

#endif /* VELTOEVENTS_JOURNAL_H */
