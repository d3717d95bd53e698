#include "events_daemon_socket.h"

#include <vector>

#include <unistd.h>

#include <zmq.h>

#include <veltoevents/veltoevents.h>

#include "registry.h"

namespace vlev {

namespace {
// Bounded, so releasing the registry never hangs on a daemon that is gone,
// yet long enough for a message sent just before to reach a running one.
constexpr int kLingerMs = 2000;
}  // namespace

void open_events_daemon_socket() {
  Registry &r = registry();
  if (r.zmq_context) {
    // vlev_free left the previous socket open; it stays open beside the new one.
    static std::vector<void *> left_open;
    left_open.push_back(r.zmq_socket);
    left_open.push_back(r.zmq_context);
    r.zmq_socket = nullptr;
  }
  r.zmq_context = zmq_ctx_new();
  if (r.zmq_context) r.zmq_socket = zmq_socket(r.zmq_context, ZMQ_PUSH);
  if (r.zmq_socket) {
    zmq_setsockopt(r.zmq_socket, ZMQ_LINGER, &kLingerMs, sizeof kLingerMs);
    zmq_connect(r.zmq_socket, vlevd_endpoint);
  }
  if (gethostname(hostname, sizeof hostname) != 0) hostname[0] = '\0';
  hostname[sizeof hostname - 1] = '\0';
}

void close_events_daemon_socket() {
  Registry &r = registry();
  if (r.zmq_socket) zmq_close(r.zmq_socket);
  if (r.zmq_context) zmq_ctx_term(r.zmq_context);
  r.zmq_socket = nullptr;
  r.zmq_context = nullptr;
}

}  // namespace vlev
