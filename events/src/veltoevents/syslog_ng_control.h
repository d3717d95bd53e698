// The log daemon's control socket: the library asks the daemon to reload
// after adding an event (so that the daemon learns the new event type), and
// reads its answer, as the daemon expects of every client.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vlev {

inline constexpr const char *kSyslogNgControlSocket = "/var/lib/syslog-ng/syslog-ng.ctl";
// A reload answers once the new configuration runs (its plug-ins started).
inline constexpr int kReloadAnswerSeconds = 10;

// Why a command got no answer it could use.
struct ControlProblem {
  enum Stage { connect, send, answer, refused } stage = connect;
  std::string reason;  // the system's error text, or the daemon's own answer
  bool timed_out = false;  // the daemon took the connection and kept silent
};

// Sends one command line (without its line end) to the control socket and
// reads the daemon's answer: the text before its closing "." line, without
// the last line end. All of it within timeout_ms, and at most max_answer
// bytes; none, with the problem, otherwise.
std::optional<std::string> ask_syslog_ng(std::string_view command, int timeout_ms, size_t max_answer,
                                         ControlProblem &problem);

// Asks the daemon to reload its configuration: true once it answered "OK".
bool reload_syslog_ng(ControlProblem &problem);

}  // namespace vlev
