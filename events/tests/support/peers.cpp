/*
 * Real endpoints that receive what the library sends. DaemonPeer binds a ZeroMQ PULL socket and
 * reads whole messages, with a receive time-out it can change for a single call. SyslogPeer binds
 * a Unix datagram socket with a receive time-out, and ok() tells whether the bind worked.
 * parse_syslog_datagram() splits a datagram into priority, ident and text.
 */
#include "peers.h"

#include <cstdlib>
#include <cstring>

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <zmq.h>

namespace vlev_test {

DaemonPeer::DaemonPeer(const std::string &endpoint, int timeout_ms) {
  context_ = zmq_ctx_new();
  socket_ = zmq_socket(context_, ZMQ_PULL);
  const int linger = 0;
  // A linger of 0 lets zmq_ctx_term in the destructor return without waiting on undelivered
  // messages.
  zmq_setsockopt(socket_, ZMQ_LINGER, &linger, sizeof linger);
  set_timeout(timeout_ms);
  // Binding must succeed before the library connects; otherwise the test process aborts at once.
  if (zmq_bind(socket_, endpoint.c_str()) != 0) std::abort();
}

DaemonPeer::~DaemonPeer() {
  zmq_close(socket_);
  zmq_ctx_term(context_);
}

void DaemonPeer::set_timeout(int timeout_ms) {
  timeout_ms_ = timeout_ms;
  // ZMQ_RCVTIMEO makes zmq_msg_recv give up after timeout_ms, and -1 means it waits forever.
  zmq_setsockopt(socket_, ZMQ_RCVTIMEO, &timeout_ms, sizeof timeout_ms);
}

std::optional<std::string> DaemonPeer::receive(int timeout_ms) {
  // The peer's own time-out is saved and restored, so a short wait here does not shorten later
  // receive() calls.
  const int own = timeout_ms_;
  set_timeout(timeout_ms);
  auto message = receive();
  set_timeout(own);
  return message;
}

std::optional<std::string> DaemonPeer::receive() {
  zmq_msg_t msg;
  zmq_msg_init(&msg);
  // A negative result covers the time-out as well as errors, and both give no message.
  if (zmq_msg_recv(&msg, socket_, 0) < 0) {
    zmq_msg_close(&msg);
    return std::nullopt;
  }
  // The bytes are copied into the string before zmq_msg_close frees them.
  std::string text(static_cast<const char *>(zmq_msg_data(&msg)), zmq_msg_size(&msg));
  zmq_msg_close(&msg);
  return text;
}

SyslogPeer::SyslogPeer(const std::string &socket_path, int timeout_ms) : path_(socket_path) {
  fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
  unlink(path_.c_str());
  // On a failed bind, fd_ is set to -1 so ok() reports false and the destructor neither closes nor
  // unlinks.
  if (bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    close(fd_);
    fd_ = -1;
    return;
  }
  // For example, 2000 ms gives {2 s, 0 µs} and 1500 ms gives {1 s, 500000 µs}.
  timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

SyslogPeer::~SyslogPeer() {
  if (fd_ >= 0) {
    close(fd_);
    // The path is unlinked only when this peer bound it.
    unlink(path_.c_str());
  }
}

std::optional<std::string> SyslogPeer::receive() {
  char buffer[65536];
  // A datagram longer than the buffer is truncated by recv. A time-out returns -1 and yields
  // nothing.
  const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
  if (n < 0) return std::nullopt;
  return std::string(buffer, static_cast<size_t>(n));
}

// "<13>Dec 12 13:10:14 veltoevents: type=..." (no PID).
SyslogRecord parse_syslog_datagram(const std::string &datagram) {
  // For example, "<13>Dec 12 13:10:14 veltoevents: type=x" gives close 3 and priority 13. rest
  // starts at index 20, giving ident "veltoevents" and text "type=x". Input not starting with '<'
  // gives the default record with priority -1.
  SyslogRecord record;
  if (datagram.empty() || datagram[0] != '<') return record;
  const auto close = datagram.find('>');
  record.priority = std::atoi(datagram.substr(1, close - 1).c_str());
  // The time stamp is "Mmm dd hh:mm:ss " (16 characters).
  const std::string rest = datagram.substr(close + 1 + 16);
  const auto colon = rest.find(": ");
  record.ident = rest.substr(0, colon);
  // Without ": ", the whole rest becomes the ident and the text stays empty.
  record.text = colon == std::string::npos ? "" : rest.substr(colon + 2);
  return record;
}

}  // namespace vlev_test
