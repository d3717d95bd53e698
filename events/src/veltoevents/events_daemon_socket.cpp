#include "events_daemon_socket.h"

#include <string>

#include <unistd.h>

#include <zmq.h>

#include <veltoevents/veltoevents.h>

#include "registry.h"

namespace vlev {

namespace {
// Bounded, so releasing the registry never hangs on a daemon that is gone,
// yet long enough for a message sent just before to reach a running one.
constexpr int kLingerMs = 2000;

// The endpoint the open socket is connected to: vlev_free leaves the socket
// open, and a later initialisation at the same endpoint takes it up again,
// so a process holds at most one socket per endpoint.
std::string &connected_endpoint() {
  static std::string endpoint;
  return endpoint;
}

void close_socket(Registry &r) {
  if (r.zmq_socket) zmq_close(r.zmq_socket);
  if (r.zmq_context) zmq_ctx_term(r.zmq_context);  // waits out the linger
  r.zmq_socket = nullptr;
  r.zmq_context = nullptr;
  connected_endpoint().clear();
}

}  // namespace

void open_events_daemon_socket() {
  Registry &r = registry();
  const char *endpoint = vlevd_endpoint ? vlevd_endpoint : "";
  const bool reusable = r.zmq_context && r.zmq_socket && connected_endpoint() == endpoint;
  if (!reusable) {
    // Left open by vlev_free at another endpoint (or only half made): closed
    // first, with its linger, so its messages still have their chance.
    if (r.zmq_context || r.zmq_socket) close_socket(r);
    r.zmq_context = zmq_ctx_new();
    if (r.zmq_context) r.zmq_socket = zmq_socket(r.zmq_context, ZMQ_PUSH);
    if (r.zmq_socket) {
      zmq_setsockopt(r.zmq_socket, ZMQ_LINGER, &kLingerMs, sizeof kLingerMs);
      zmq_connect(r.zmq_socket, endpoint);
      connected_endpoint() = endpoint;
    }
  }
  if (gethostname(hostname, sizeof hostname) != 0) hostname[0] = '\0';
  hostname[sizeof hostname - 1] = '\0';
}

void close_events_daemon_socket() { close_socket(registry()); }

}  // namespace vlev
