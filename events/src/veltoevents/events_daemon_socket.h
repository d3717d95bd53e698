// The registry's ZeroMQ PUSH socket to the events daemon.
#pragma once

namespace vlev {

// Opens the context and socket, connects to `vlevd_endpoint` and fills
// `hostname`. A socket that vlev_free left open is taken up again when it is
// connected to the same endpoint, and closed (with its linger) before a new
// one opens otherwise. Failures leave what could be made; sending then drops.
void open_events_daemon_socket();
// Closes the socket and ends its context, when open.
void close_events_daemon_socket();

}  // namespace vlev
