#include "syslog_ng_control.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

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

}  // namespace

std::optional<std::string> ask_syslog_ng(std::string_view command, int timeout_ms, size_t max_answer,
                                         ControlProblem &problem) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  Connection connection;
  const int fd = connection.fd();
  if (fd < 0) return fail(problem, ControlProblem::connect, std::strerror(errno));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, kSyslogNgControlSocket, sizeof address.sun_path - 1);
  // A daemon that takes no more connections answers EAGAIN at once.
  if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
    return fail(problem, ControlProblem::connect, std::strerror(errno));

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
      if (answer.size() > max_answer + kAnswerEnd.size())
        return fail(problem, ControlProblem::answer, "an answer over " + std::to_string(max_answer) + " bytes");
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

bool reload_syslog_ng(ControlProblem &problem) {
  const std::optional<std::string> answer = ask_syslog_ng("RELOAD", kReloadAnswerSeconds * 1000, 64 * 1024, problem);
  if (!answer) return false;
  if (answer->starts_with("OK")) return true;
  problem = {ControlProblem::refused, *answer};
  return false;
}

}  // namespace vlev
