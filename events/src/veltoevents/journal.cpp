// Opening a journal on a configuration and registering events through it.
#include <veltoevents/journal.h>

#include "config_records.h"
#include "journal_records.h"
#include "null_checks.h"
#include "text_checks.h"

namespace vlev {

namespace {

// Attributes are looked up in this section of the event's configuration.
constexpr const char *kAttributeSection = "extend-message-params";

// Every attribute must be declared in the event's settings.
gboolean attributes_declared(VlevConfigEvent *config_event, const VlevJournalEvent *event,
                             GError **error) {
  // Only the names are visited. The loop stops at the first name the configuration lookup refuses,
  // and error is passed through to that lookup.
  GHashTableIter iter;
  gpointer name = nullptr;
  g_hash_table_iter_init(&iter, event->extended_attributes);
  while (g_hash_table_iter_next(&iter, &name, nullptr)) {
    if (!vlev_config_get_event_attribute(config_event, kAttributeSection,
                                         static_cast<const char *>(name), error))
      return FALSE;
  }
  return TRUE;
}

}  // namespace

}  // namespace vlev

using namespace vlev;

extern "C" {

// Defines vlev_journal_error(), which returns the quark for this string and serves as the GError
// domain of the journal functions.
G_DEFINE_QUARK(vlev-journal-error-quark, vlev_journal_error)

VlevJournalOptions *vlev_journal_options_new(int transport) {
  // The options are zero-filled. transport is not checked here; it is checked only when a journal
  // is opened.
  auto *opts = g_new0(VlevJournalOptions, 1);
  opts->transport = transport;
  return opts;
}

void vlev_journal_options_free(VlevJournalOptions *opts) {
  VLEV_REQUIRE_NON_NULL_VOID(opts, "opts");
  g_free(opts);
}

// The producer is chosen by transport. Syslog needs only its produce function. The events-daemon
// producer is built by vlevd_event_producer_new, and a failure there returns null. An unknown
// transport sets an options error.
VlevJournal *vlev_journal_open(VlevConfig *cfg, const VlevJournalOptions *opts, GError **error) {
  VLEV_REQUIRE_NON_NULL(cfg, "cfg", nullptr);
  VLEV_REQUIRE_NON_NULL(opts, "opts", nullptr);
  JournalProducer producer{};
  switch (opts->transport) {
    case VLEV_JOURNAL_TRANSPORT_SYSLOG:
      producer.produce = syslog_event_producer_produce;
      break;
    case VLEV_JOURNAL_TRANSPORT_EVENTS_DAEMON:
      if (!vlevd_event_producer_new(cfg, &producer, error)) return nullptr;
      break;
    default:
      g_set_error_literal(error, VLEV_JOURNAL_ERROR, VLEV_JOURNAL_ERROR_OPTIONS,
                          "invalid journal options: unknown transport");
      return nullptr;
  }
  auto *journal = g_new0(VlevJournal, 1);
  // The journal keeps cfg but does not own it: vlev_journal_free leaves it alone.
  journal->cfg = cfg;
  journal->producer = producer;
  return journal;
}

// Opens with the syslog transport and drops any error.
VlevJournal *vlev_journal_new(VlevConfig *cfg) {
  VlevJournalOptions opts{VLEV_JOURNAL_TRANSPORT_SYSLOG};
  return vlev_journal_open(cfg, &opts, nullptr);
}

void vlev_journal_free(VlevJournal *journal) {
  VLEV_REQUIRE_NON_NULL_VOID(journal, "journal");
  // destroy is called only when the producer set one. The syslog producer starts zeroed and sets
  // only produce, so its destroy stays null.
  if (journal->producer.destroy) journal->producer.destroy(journal->producer.data);
  g_free(journal);
}

// The checks run in this order: the event is found, every attribute is declared, the event is
// custom, and it is not disabled. The first check that fails sets error and returns FALSE, so an
// undeclared attribute is reported even for an event that is not custom.
gboolean vlev_journal_register_event(VlevJournal *journal, const VlevJournalEvent *event,
                                     GError **error) {
  VLEV_REQUIRE_NON_NULL(journal, "journal", FALSE);
  VLEV_REQUIRE_NON_NULL(journal->cfg, "cfg", FALSE);
  VLEV_REQUIRE_NON_NULL(event, "event", FALSE);
  VLEV_REQUIRE_NON_NULL(event->event_id, "event_id", FALSE);
  VLEV_REQUIRE_NON_NULL(event->extended_attributes, "extended_attributes", FALSE);
  VlevConfigEvent *config_event = vlev_config_get_event(journal->cfg, event->event_id);
  if (!config_event) {
    g_set_error(error, VLEV_JOURNAL_ERROR, VLEV_JOURNAL_ERROR_NOT_FOUND,
                "event '%s' not found in the configuration", printable(event->event_id).c_str());
    return FALSE;
  }
  if (!attributes_declared(config_event, event, error)) return FALSE;
  if (!vlev_config_event_is_custom(config_event)) {
    g_set_error(error, VLEV_JOURNAL_ERROR, VLEV_JOURNAL_ERROR_EVENT, "event '%s' is not custom",
                printable(event->event_id).c_str());
    return FALSE;
  }
  // Only a plain "disabled" stops the event; an unknown or uninitialised
  // answer lets it through.
  if (vlev_config_event_is_enabled(config_event) == 0) {
    g_set_error(error, VLEV_JOURNAL_ERROR, VLEV_JOURNAL_ERROR_EVENT, "event '%s' is disabled",
                printable(event->event_id).c_str());
    return FALSE;
  }
  // The producer receives its own data, the looked-up configuration event and the caller's event,
  // and its answer is the result.
  return journal->producer.produce(journal->producer.data, config_event, event, error);
}

}  // extern "C"
