// How long a message the log daemon reads: its log-msg-size, which an
// administrator may lower. A record longer than that is cut by the daemon,
// and with it the closing quote of a value, so that kv-parser reads pairs
// out of the value: the sender refuses such a record.
#pragma once

#include <cstddef>
#include <string_view>

#include <sys/types.h>

namespace vlev {

// The daemon's own default, and the most a record is ever sent with.
inline constexpr size_t kDefaultLogMessageSize = 65536;

// The smallest log-msg-size that the daemon's (preprocessed) configuration
// text sets, or the default when it sets none.
size_t smallest_log_message_size(std::string_view config);

// The bound on one message of the running daemon, asked through its control
// socket at most once a second (and again for a new registry and after a
// restart or reload the library asked for); the default when it cannot be
// asked (no daemon, a process that may not use the socket) and never more
// than it.
size_t log_daemon_message_size();

// Makes the next log_daemon_message_size ask the daemon again.
void forget_log_daemon_message_size();

struct ControlProblem;

// Asks the daemon for its message size now (as after a reload), and answers
// whether it answered: whether a log daemon runs and serves its control
// socket. daemon, when given, gets the process that answered.
bool log_daemon_answers(ControlProblem &problem, pid_t *daemon = nullptr);

}  // namespace vlev
