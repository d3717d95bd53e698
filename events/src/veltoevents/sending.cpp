// Sending an event: one system-log record (transport 0) or one JSON message
// to the events daemon (transport 1).
#include <string>

#include <glib.h>
#include <zmq.h>

#include <veltoevents/veltoevents.h>

#include "daemon_message.h"
#include "diagnostics.h"
#include "message_template.h"
#include "registry.h"
#include "sending.h"
#include "settings_tree.h"
#include "syslog_record.h"
#include "text_checks.h"

namespace vlev {

namespace {

// Both senders answer false only for an event they refuse (reported).
bool send_to_syslog(const char *id, int facility, int level, const VlevExtendedEventParams *params) {
  if (!id) return true;
  std::string problem;
  if (write_syslog_record(id, params ? params->table : nullptr, facility, level, problem)) return true;
  report("event \"%s\" not sent: %s\n", printable(id).c_str(), problem.c_str());
  return false;
}

// Never blocks: a message the socket cannot queue is lost, as any message
// the daemon does not take.
bool send_to_events_daemon(const char *id, int facility, int level,
                           const VlevExtendedEventParams *params) {
  void *socket = registry().zmq_socket;
  if (!socket) return true;
  static std::string message;  // reused: sending is not for concurrent use anyway
  switch (build_daemon_message(id, facility, level, params, message)) {
    case DaemonMessage::built:
      zmq_send(socket, message.data(), message.size(), ZMQ_DONTWAIT);
      return true;
    case DaemonMessage::not_utf8:
      report("event \"%s\" not sent: its message is not UTF-8\n", printable(id).c_str());
      return false;
    case DaemonMessage::none:
      break;
  }
  return true;
}

// Whether the registry holds id as a custom event (reported when not).
bool registered_custom(const char *id) {
  switch (held_for_sending(id)) {
    case Held::custom:
      return true;
    case Held::not_custom:
      report("event with id \"%s\" is not custom\n", printable(id).c_str());
      return false;
    case Held::missing:
      report("event with id \"%s\" does not exist\n", printable(id).c_str());
      return false;
  }
  return false;
}

// Sends an event the registry holds as a custom event.
int register_custom(const char *id, int facility, int level,
                    const VlevExtendedEventParams *params) {
  if (init_on_demand() != 0) return -1;
  if (!registered_custom(id)) return -1;
  return send_message(id, facility, level, params) ? 0 : -1;
}

}  // namespace

// An event that passed is marked in its message template (kept until the
// registry changes): the lookups in the settings trees are no part of a
// message, and the template looked up here is the one the message is then
// built from, found again without a lookup.
Held held_for_sending(const char *id) {
  follow_tree();
  MessageTemplate *t = message_template(id);
  if (t && t->custom_checked) return Held::custom;
  json_object *event = tree_entry(registry().events, id);
  if (!event) return Held::missing;
  if (!is_custom_event(event)) return Held::not_custom;
  if (t) t->custom_checked = true;
  return Held::custom;
}

bool send_message(const char *id, int facility, int level, const VlevExtendedEventParams *params) {
  switch (registry().transport) {
    case VLEV_TRANSPORT_SYSLOG:
      return send_to_syslog(id, facility, level, params);
    case VLEV_TRANSPORT_EVENTS_DAEMON:
      return send_to_events_daemon(id, facility, level, params);
    default:
      return true;
  }
}

}  // namespace vlev

using namespace vlev;

extern "C" {

void vlev_send_message(const char *id, int facility, int level,
                       const VlevExtendedEventParams *params) {
  follow_tree();
  send_message(id, facility, level, params);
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
