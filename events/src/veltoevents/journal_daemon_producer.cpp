// The journal's events-daemon producer: one JSON message per event over a
// ZeroMQ PUSH socket connected to the daemon's second endpoint.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <json-c/json.h>
#include <zmq.h>

#include "config_records.h"
#include "journal_records.h"
#include "syslog_names.h"
#include "text_checks.h"

namespace vlev {

namespace {

constexpr const char *kEndpoint = "ipc:///run/veltoeventsd.socket";
// With ZMQ_SNDTIMEO, a send that cannot queue within 5000 ms fails instead of blocking the caller.
constexpr int kSendTimeoutMs = 5000;
// A bounded linger lets vlev_journal_free return even when messages are
// still queued for a daemon that does not take them.
constexpr int kLingerMs = 2000;

// Holds the state of one daemon producer, owned through JournalProducer::data and released by
// vlevd_event_producer_free. After a failed setup, ctx and socket may be null.
struct VlevdEventProducer {
  VlevConfig *cfg;
  void *ctx;
  void *socket;
};

// Accepts a producer whose socket or context was never created, so every failure path of
// vlevd_event_producer_new can call it. The socket is closed first because zmq_ctx_term waits for
// open sockets, up to the linger for queued messages.
void vlevd_event_producer_free(void *data) {
  auto *producer = static_cast<VlevdEventProducer *>(data);
  if (producer->socket) zmq_close(producer->socket);
  if (producer->ctx) zmq_ctx_term(producer->ctx);
  g_free(producer);
}

bool with_option_int(void *socket, int option, int value) {
  return zmq_setsockopt(socket, option, &value, sizeof value) == 0;
}

// Creates the context and the PUSH socket, then sets three options. ZMQ_IMMEDIATE keeps messages
// from queuing to a connection that is not complete, so with no daemon listening a send waits for
// the timeout and fails. The first failure stops the chain, and the caller frees whatever was
// made.
bool vlevd_socket_new(VlevdEventProducer *producer, GError **error) {
  producer->ctx = zmq_ctx_new();
  producer->socket = producer->ctx ? zmq_socket(producer->ctx, ZMQ_PUSH) : nullptr;
  if (producer->socket && with_option_int(producer->socket, ZMQ_IMMEDIATE, 1) &&
      with_option_int(producer->socket, ZMQ_SNDTIMEO, kSendTimeoutMs) &&
      with_option_int(producer->socket, ZMQ_LINGER, kLingerMs))
    return true;
  g_set_error(error, VLEV_JOURNAL_ERROR, VLEV_JOURNAL_ERROR_CONNECT, "%s", zmq_strerror(errno));
  return false;
}

// An ipc endpoint must name an existing socket file the process may write.
bool check_vlevd_endpoint(const char *endpoint, GError **error) {
  // Only the ipc scheme is checked: an endpoint without "://" or with another scheme passes. For
  // kEndpoint the path is "/run/veltoeventsd.socket".
  const char *separator = std::strstr(endpoint, "://");
  if (!separator || std::string(endpoint, separator) != "ipc") return true;
  const char *socket_path = separator + 3;
  struct stat st{};
  // lstat does not follow a symlink, so a link to the socket fails the S_ISSOCK test below.
  if (lstat(socket_path, &st) != 0) {
    g_set_error(error, VLEV_JOURNAL_ERROR, VLEV_JOURNAL_ERROR_CONNECT, "%s: %s",
                g_strerror(errno), socket_path);
    return false;
  }
  if (!S_ISSOCK(st.st_mode)) {
    g_set_error(error, VLEV_JOURNAL_ERROR, VLEV_JOURNAL_ERROR_CONNECT,
                "'%s' should be an IPC socket", socket_path);
    return false;
  }
  if (access(socket_path, W_OK) != 0) {
    g_set_error(error, VLEV_JOURNAL_ERROR, VLEV_JOURNAL_ERROR_CONNECT, "%s", g_strerror(errno));
    return false;
  }
  return true;
}

// The JSON value of a member of the event's merged settings, or null.
json_object *event_setting(VlevConfigEvent *config_event, const char *name) {
  // The setting's text is parsed as JSON. Text that does not parse gives null, as does a missing
  // setting.
  const char *text = vlev_config_get_event_attribute(config_event, nullptr, name, nullptr);
  return text ? json_tokener_parse(text) : nullptr;
}

// For example, message-type "alert" gives "velto-alert", and a missing or non-string message-type
// gives "velto-custom".
std::string message_key(VlevConfigEvent *config_event) {
  json_object *type = event_setting(config_event, "message-type");
  std::string key = "velto-";
  key += json_object_is_type(type, json_type_string) ? json_object_get_string(type) : "custom";
  json_object_put(type);
  return key;
}

void add_text(json_object *obj, const char *name, const char *text) {
  json_object_object_add(obj, name, json_object_new_string(text));
}

// message-params, the group's titles (each only when the group has it),
// then the event's attributes: a later member replaces an earlier one in
// its place.
json_object *message_params(VlevConfigEvent *config_event, const VlevJournalEvent *event) {
  // A missing or non-object message-params starts as an empty object. For example, message-params
  // {"a":"1"} with the event attribute a="2" sends "a":"2".
  json_object *params = event_setting(config_event, "message-params");
  if (!json_object_is_type(params, json_type_object)) {
    json_object_put(params);
    params = json_object_new_object();
  }
  if (const VlevConfigGroup *grp = config_event->group) {
    if (grp->description.system) add_text(params, "type_en", grp->description.system);
    if (grp->description.localized) add_text(params, "type_ru", grp->description.localized);
  }
  GHashTableIter iter;
  gpointer name = nullptr;
  gpointer value = nullptr;
  g_hash_table_iter_init(&iter, event->extended_attributes);
  while (g_hash_table_iter_next(&iter, &name, &value))
    add_text(params, static_cast<const char *>(name), static_cast<const char *>(value));
  return params;
}

std::string local_isodate() {
  GDateTime *now = g_date_time_new_now_local();
  char *text = g_date_time_format(now, "%Y-%m-%dT%H:%M:%S%:z");
  // A failed format gives an empty ISODATE rather than a null string.
  std::string isodate = text ? text : "";
  g_free(text);
  g_date_time_unref(now);
  return isodate;
}

// Builds {"HOST",…,"FACILITY","MSG":{"velto-<type>":params}}. Each add hands over the new object's
// reference, so the single put frees the whole tree, after its text has been copied into the
// returned string.
std::string daemon_message(VlevConfigEvent *config_event, const VlevJournalEvent *event) {
  json_object *message = json_object_new_object();
  add_text(message, "HOST", g_get_host_name());
  add_text(message, "PID", std::to_string(getpid()).c_str());
  add_text(message, "PROGRAM", program_invocation_name);
  add_text(message, "ISODATE", local_isodate().c_str());
  add_text(message, "PRIORITY", level_name(event->level));
  add_text(message, "FACILITY", facility_name(event->facility));
  json_object *msg = json_object_new_object();
  json_object_object_add(msg, message_key(config_event).c_str(),
                         message_params(config_event, event));
  json_object_object_add(message, "MSG", msg);
  std::string text = json_object_to_json_string_ext(
      message, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
  json_object_put(message);
  return text;
}

gboolean vlevd_event_producer_produce(void *data, VlevConfigEvent *config_event,
                                      const VlevJournalEvent *event, GError **error) {
  auto *producer = static_cast<VlevdEventProducer *>(data);
  const std::string text = daemon_message(config_event, event);
  // The daemon decodes every message as UTF-8.
  if (!is_utf8(text)) {
    g_set_error(error, VLEV_JOURNAL_ERROR, VLEV_JOURNAL_ERROR_EVENT, "event '%s' not sent: its message is not UTF-8",
                printable(event->event_id).c_str());
    return FALSE;
  }
  // If no daemon takes the message within kSendTimeoutMs, zmq_send fails with errno EAGAIN. The
  // event is then reported as an error, not retried.
  if (zmq_send(producer->socket, text.data(), text.size(), 0) < 0) {
    g_set_error(error, VLEV_JOURNAL_ERROR, VLEV_JOURNAL_ERROR_EVENT, "failed to send message: %s",
                g_strerror(errno));
    return FALSE;
  }
  return TRUE;
}

}  // namespace

bool vlevd_event_producer_new(VlevConfig *cfg, JournalProducer *producer, GError **error) {
  auto *vlevd = g_new0(VlevdEventProducer, 1);
  vlevd->cfg = cfg;
  // The socket exists before the endpoint is checked. On either failure the free releases whatever
  // was created, and the error set by the failing step is kept.
  if (!vlevd_socket_new(vlevd, error) || !check_vlevd_endpoint(kEndpoint, error)) {
    vlevd_event_producer_free(vlevd);
    return false;
  }
  // For ipc, connect only starts the connection, so the endpoint check above is what reports a
  // missing or unwritable socket file.
  if (zmq_connect(vlevd->socket, kEndpoint) != 0) {
    g_set_error(error, VLEV_JOURNAL_ERROR, VLEV_JOURNAL_ERROR_CONNECT,
                "failed to connect to veltoeventsd: %s", zmq_strerror(errno));
    vlevd_event_producer_free(vlevd);
    return false;
  }
  *producer = {vlevd, vlevd_event_producer_produce, vlevd_event_producer_free};
  return true;
}

}  // namespace vlev
