// The journal's system-log producer: the record type="<id>" followed by
// name="value" per attribute, under the ident "veltoevents".
#include <string>

#include <veltoevents/journal.h>

#include "journal_records.h"
#include "syslog_defaults.h"
#include "syslog_record.h"
#include "text_checks.h"

namespace vlev {

gboolean syslog_event_producer_produce(void *, VlevConfigEvent *, const VlevJournalEvent *event,
                                       GError **error) {
  std::string problem;
  if (write_syslog_record(event->event_id, event->extended_attributes,
                          syslog_facility(event->facility), syslog_level(event->level), problem))
    return TRUE;
  g_set_error(error, VLEV_JOURNAL_ERROR, VLEV_JOURNAL_ERROR_EVENT, "event '%s' not sent: %s",
              printable(event->event_id).c_str(), problem.c_str());
  return FALSE;
}

}  // namespace vlev
