#include "syslog_ng_control.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "syslog_ng_message_size.h"
#include "waits.h"

namespace vlev {

namespace {

using Clock = std::chrono::steady_clock;

// The daemon ends every answer with a line holding a single dot.
constexpr std::string_view kAnswerEnd = "\n.\n";

class Connection {
 public:
  Connection() : fd_(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {}
  ~Connection() {
    if (fd_ >= 0) close(fd_);
  }
  Connection(const Connection &) = delete;
  Connection &operator=(const Connection &) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Waits until fd is ready for events or the deadline passed: false (errno
// ETIMEDOUT) then.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      errno = ETIMEDOUT;
      return false;
    }
    pollfd ready{fd, events, 0};
    const int n = poll(&ready, 1, static_cast<int>(left));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

std::nullopt_t fail(ControlProblem &problem, ControlProblem::Stage stage, std::string reason,
                    bool timed_out = false) {
  problem = {stage, std::move(reason), timed_out};
  return std::nullopt;
}

std::string seconds_text(int timeout_ms) {
  return timeout_ms % 1000 ? std::to_string(timeout_ms) + " ms" : std::to_string(timeout_ms / 1000) + " s";
}

// A connection to the control socket, or the problem; daemon, when given,
// gets the process that serves the socket.
bool connect_to_syslog_ng(const Connection &connection, ControlProblem &problem, pid_t *daemon) {
  const int fd = connection.fd();
  if (fd < 0) {
    fail(problem, ControlProblem::connect, std::strerror(errno));
    return false;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, kSyslogNgControlSocket, sizeof address.sun_path - 1);
  // A daemon that takes no more connections answers EAGAIN at once.
  if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
    fail(problem, ControlProblem::connect, std::strerror(errno));
    return false;
  }
  if (daemon) {
    ucred peer{};
    socklen_t size = sizeof peer;
    *daemon = getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 ? peer.pid : 0;
  }
  return true;
}

}  // namespace

std::optional<std::string> ask_syslog_ng(std::string_view command, int timeout_ms, size_t max_answer,
                                         ControlProblem &problem, pid_t *daemon) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  Connection connection;
  const int fd = connection.fd();
  if (!connect_to_syslog_ng(connection, problem, daemon)) return std::nullopt;

  std::string line = std::string(command) + "\n";
  for (std::string_view rest = line; !rest.empty();) {
    const ssize_t n = send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n > 0) {
      rest.remove_prefix(static_cast<size_t>(n));
    } else if (errno == EAGAIN ? !wait_for(fd, POLLOUT, deadline) : errno != EINTR) {
      return fail(problem, ControlProblem::send,
                  errno == ETIMEDOUT ? "not taken within " + seconds_text(timeout_ms) : std::strerror(errno),
                  errno == ETIMEDOUT);
    }
  }

  // The answer's lines, then a line holding a single dot.
  std::string answer;
  const auto ended = [&] { return answer == kAnswerEnd.substr(1) || answer.ends_with(kAnswerEnd); };
  char buffer[8192];
  while (!ended()) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      answer.append(buffer, static_cast<size_t>(n));
      if (answer.size() > max_answer + kAnswerEnd.size()) {
        fail(problem, ControlProblem::answer, "an answer over " + std::to_string(max_answer) + " bytes");
        problem.overlong = true;
        return std::nullopt;
      }
    } else if (n == 0) {
      return fail(problem, ControlProblem::answer, "the connection closed before the answer ended");
    } else if (errno == EAGAIN ? !wait_for(fd, POLLIN, deadline) : errno != EINTR) {
      return fail(problem, ControlProblem::answer,
                  errno == ETIMEDOUT ? "no answer within " + seconds_text(timeout_ms) : std::strerror(errno),
                  errno == ETIMEDOUT);
    }
  }
  answer.resize(answer.size() < kAnswerEnd.size() ? 0 : answer.size() - kAnswerEnd.size());
  return answer;
}

uint64_t boot_tick() {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  const uint64_t per_tick = 1000000000ull / static_cast<uint64_t>(sysconf(_SC_CLK_TCK));
  return (static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec)) / per_tick;
}

namespace {

// When the process started, in ticks of the boot clock; none where that
// cannot be told (a process of another PID namespace shows as 0).
std::optional<uint64_t> start_tick(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  // The name in parentheses may hold blanks: the fields after it, of which
  // the start time is the 20th (field 22 of the line).
  const size_t after_name = line.rfind(')');
  if (after_name == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(after_name + 1));
  std::string field;
  for (int i = 0; i < 20 && fields >> field; ++i) {
  }
  char *end = nullptr;
  const uint64_t start = std::strtoull(field.c_str(), &end, 10);
  if (field.empty() || *end) return std::nullopt;
  return start;
}

}  // namespace

bool reload_syslog_ng(ControlProblem &problem) {
  const std::optional<std::string> answer =
      ask_syslog_ng("RELOAD", static_cast<int>(kReloadAnswer.count()), 64 * 1024, problem);
  if (answer && answer->starts_with("OK")) {
    ControlProblem after;
    if (log_daemon_answers(after)) return true;
    problem = {ControlProblem::gone, "answered, then the log daemon no longer ran: " + after.reason};
    return false;
  }
  if (answer) problem = {ControlProblem::refused, *answer};
  // Whether it outlived the attempt: there and silent, or gone (its socket
  // refuses connections, or closes them unanswered while it ends).
  ControlProblem after;
  if (problem.stage != ControlProblem::connect && !log_daemon_answers(after))
    problem.reason += after.timed_out ? "; the log daemon no longer answers" : "; the log daemon no longer runs";
  return false;
}

bool log_daemon_read_tree_since(uint64_t since, ControlProblem &problem) {
  pid_t daemon = 0;
  if (!connect_to_syslog_ng(Connection(), problem, &daemon)) return false;
  const std::optional<uint64_t> started = start_tick(daemon);
  if (started && *started > since) return true;
  return reload_syslog_ng(problem);
}

}  // namespace vlev
