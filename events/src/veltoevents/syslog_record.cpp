#include "syslog_record.h"

#include <syslog.h>

namespace vlev {

std::string syslog_record(const char *id, GHashTable *attributes) {
  std::string record = "type=\"";
  record += id;
  record += '"';
  if (attributes) {
    GHashTableIter it;
    gpointer name, value;
    g_hash_table_iter_init(&it, attributes);
    while (g_hash_table_iter_next(&it, &name, &value)) {
      record += ' ';
      record += static_cast<const char *>(name);
      record += "=\"";
      record += static_cast<const char *>(value);
      record += '"';
    }
  }
  return record;
}

void write_syslog_record(const char *id, GHashTable *attributes, int facility, int level) {
  const std::string record = syslog_record(id, attributes);
  openlog("veltoevents", LOG_ODELAY, facility);
  syslog(level, "%s", record.c_str());
  closelog();
}

}  // namespace vlev
