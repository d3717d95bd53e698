// The log daemon's control socket: the library asks the daemon to reload
// after adding an event (so that the daemon learns the new event type), and
// reads its answer, as the daemon expects of every client.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace vlev {

inline constexpr const char *kSyslogNgControlSocket = "/var/lib/syslog-ng/syslog-ng.ctl";

// Why a command got no answer it could use.
struct ControlProblem {
  // gone: the daemon answered, then no longer took connections.
  enum Stage { connect, send, answer, refused, gone } stage = connect;
  std::string reason;  // the system's error text, or the daemon's own answer
  bool timed_out = false;  // the daemon took the connection and kept silent
  bool overlong = false;   // the daemon answered more than was asked for
};

// Sends one command line (without its line end) to the control socket and
// reads the daemon's answer: the text before its closing "." line, without
// the last line end. All of it within timeout_ms, and at most max_answer
// bytes; none, with the problem, otherwise. daemon, when given, gets the
// process that serves the socket (0 where that cannot be told).
std::optional<std::string> ask_syslog_ng(std::string_view command, int timeout_ms, size_t max_answer,
                                         ControlProblem &problem, pid_t *daemon = nullptr);

// Asks the daemon to reload its configuration: true once it answered "OK"
// and still answers afterwards (a daemon that does not survive a reload
// whose new configuration fails to start is gone at once). On failure the
// reason says whether the daemon still runs.
bool reload_syslog_ng(ControlProblem &problem);

// Whether the log daemon that serves the control socket now has read the
// settings tree as it was at `since` (the clock of boot_tick): it started
// after then, or it was told to reload now and did (reload_syslog_ng).
bool log_daemon_read_tree_since(uint64_t since, ControlProblem &problem);

// The boot clock in the ticks the kernel counts process start times in.
uint64_t boot_tick();

}  // namespace vlev
