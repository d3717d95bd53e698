// The journal's system-log producer: the record type="<id>" followed by
// name="value" per attribute, under the ident "veltoevents".
#include <syslog.h>

#include <string>

#include "journal_records.h"
#include "syslog_defaults.h"

namespace vlev {

namespace {

std::string syslog_record(const VlevJournalEvent *event) {
  std::string record = std::string("type=\"") + event->event_id + "\"";
  GHashTableIter iter;
  gpointer name = nullptr;
  gpointer value = nullptr;
  g_hash_table_iter_init(&iter, event->extended_attributes);
  while (g_hash_table_iter_next(&iter, &name, &value)) {
    record += ' ';
    record += static_cast<const char *>(name);
    record += "=\"";
    record += static_cast<const char *>(value);
    record += '"';
  }
  return record;
}

}  // namespace

gboolean syslog_event_producer_produce(void *, VlevConfigEvent *, const VlevJournalEvent *event,
                                       GError **) {
  const std::string record = syslog_record(event);
  openlog("veltoevents", LOG_ODELAY, syslog_facility(event->facility));
  syslog(syslog_level(event->level), "%s", record.c_str());
  closelog();
  return TRUE;
}

}  // namespace vlev
