// Real receivers of what the library sends: a ZeroMQ PULL socket standing in
// for the events daemon, and a datagram socket bound at /dev/log (inside the
// namespace runner) standing in for the system log.
#pragma once

#include <optional>
#include <string>

namespace vlev_test {

// A message the library sends is delivered by ZeroMQ's own threads: at once
// on an idle machine, within seconds on a loaded one. Waiting for one that is
// expected ends only when it never comes.
constexpr int kArrivalMs = 120000;

class DaemonPeer {
 public:
  // Binds a PULL socket at endpoint before the library connects. timeout_ms:
  // how long receive() waits; a short one for a check that nothing comes.
  explicit DaemonPeer(const std::string &endpoint, int timeout_ms = kArrivalMs);
  ~DaemonPeer();
  DaemonPeer(const DaemonPeer &) = delete;
  DaemonPeer &operator=(const DaemonPeer &) = delete;
  // The next message, or none when nothing came within the time-out.
  std::optional<std::string> receive();
  // The same within timeout_ms (kArrivalMs: one that is expected); the
  // peer's own time-out holds again afterwards.
  std::optional<std::string> receive(int timeout_ms);
  void set_timeout(int timeout_ms);

 private:
  void *context_ = nullptr;
  void *socket_ = nullptr;
  int timeout_ms_ = kArrivalMs;
};

class SyslogPeer {
 public:
  explicit SyslogPeer(const std::string &socket_path = "/dev/log", int timeout_ms = 2000);
  ~SyslogPeer();
  SyslogPeer(const SyslogPeer &) = delete;
  SyslogPeer &operator=(const SyslogPeer &) = delete;
  bool ok() const { return fd_ >= 0; }
  // The next datagram, or none within the time-out.
  std::optional<std::string> receive();

 private:
  int fd_ = -1;
  std::string path_;
};

// What follows the "<pri>" and time stamp of a syslog datagram:
// "veltoevents: type=..." -> the priority and the text after "ident: ".
struct SyslogRecord {
  int priority = -1;
  std::string ident;
  std::string text;
};
SyslogRecord parse_syslog_datagram(const std::string &datagram);

}  // namespace vlev_test
