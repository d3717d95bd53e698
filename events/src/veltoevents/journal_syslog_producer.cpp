// The journal's system-log producer: the record type="<id>" followed by
// name="value" per attribute, under the ident "veltoevents".
#include "journal_records.h"
#include "syslog_defaults.h"
#include "syslog_record.h"

namespace vlev {

gboolean syslog_event_producer_produce(void *, VlevConfigEvent *, const VlevJournalEvent *event,
                                       GError **) {
  write_syslog_record(event->event_id, event->extended_attributes,
                      syslog_facility(event->facility), syslog_level(event->level));
  return TRUE;
}

}  // namespace vlev
