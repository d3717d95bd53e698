// Sending an event: one system-log record (transport 0) or one JSON message
// to the events daemon (transport 1).
#include <string>

#include <glib.h>
#include <syslog.h>
#include <zmq.h>

#include <veltoevents/veltoevents.h>

#include "daemon_message.h"
#include "diagnostics.h"
#include "registry.h"

namespace vlev {

namespace {

// type="<id>" then name="value" per extended parameter, written as given.
std::string syslog_record(const char *id, const VlevExtendedEventParams *params) {
  std::string record = "type=\"";
  record += id;
  record += '"';
  if (params && params->table) {
    GHashTableIter it;
    gpointer name, value;
    g_hash_table_iter_init(&it, params->table);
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

// The log is opened and closed around every record so that the ident and
// facility are this event's and no connection outlives the call.
void send_to_syslog(const char *id, int facility, int level,
                    const VlevExtendedEventParams *params) {
  if (!id) return;
  const std::string record = syslog_record(id, params);
  openlog("veltoevents", LOG_ODELAY, facility);
  syslog(level, "%s", record.c_str());
  closelog();
}

// Never blocks: a message the socket cannot queue is lost, as any message
// the daemon does not take.
void send_to_events_daemon(const char *id, int facility, int level,
                           const VlevExtendedEventParams *params) {
  void *socket = registry().zmq_socket;
  if (!socket) return;
  static std::string message;  // reused: sending is not for concurrent use anyway
  if (build_daemon_message(id, facility, level, params, message))
    zmq_send(socket, message.data(), message.size(), ZMQ_DONTWAIT);
}

// Sends an event the registry holds as a custom event.
int register_custom(const char *id, int facility, int level,
                    const VlevExtendedEventParams *params) {
  if (init_on_demand() != 0) return -1;
  json_object *event = tree_entry(registry().events, id);
  if (!event) {
    report("event with id \"%s\" does not exist\n", id);
    return -1;
  }
  if (!is_custom_event(event)) {
    report("event with id \"%s\" is not custom\n", id);
    return -1;
  }
  vlev_send_message(id, facility, level, params);
  return 0;
}

}  // namespace

}  // namespace vlev

using namespace vlev;

extern "C" {

void vlev_send_message(const char *id, int facility, int level,
                       const VlevExtendedEventParams *params) {
  switch (registry().transport) {
    case VLEV_TRANSPORT_SYSLOG:
      send_to_syslog(id, facility, level, params);
      break;
    case VLEV_TRANSPORT_EVENTS_DAEMON:
      send_to_events_daemon(id, facility, level, params);
      break;
    default:
      break;
  }
}

int vlev_register_event2(const char *id, int facility, int level) {
  if (!id) return -1;
  return register_custom(id, facility, level, nullptr);
}

int vlev_register_event(const VlevRequiredEventParams *params) {
  if (!params) return -1;
  return vlev_register_event2(params->id, params->facility, params->level);
}

int vlev_register_event_ex2(const char *id, int facility, int level,
                            const VlevExtendedEventParams *params) {
  if (!id || !params) return -1;
  return register_custom(id, facility, level, params);
}

int vlev_register_event_ex(const VlevRequiredEventParams *params,
                           const VlevExtendedEventParams *ext) {
  if (!params || !ext) return -1;
  return vlev_register_event_ex2(params->id, params->facility, params->level, ext);
}

}  // extern "C"
