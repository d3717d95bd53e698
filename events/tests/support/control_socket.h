// A stand-in for the log daemon's control socket, answering as the daemon
// does: each client sends one command line and reads an answer ending with a
// line holding a single dot. Inside the namespace runner only (the socket's
// path is the daemon's fixed one).
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vlev_test {

class ControlSocketStandIn {
 public:
  static constexpr const char *kPath = "/var/lib/syslog-ng/syslog-ng.ctl";
  static constexpr const char *kReloaded = "OK Config reload successful";
  static constexpr const char *kRefused = "FAIL Syntax error parsing configuration file, previous config remained intact";

  // answer: the text the daemon answers before its closing line; none: a
  // daemon that takes the command and never answers. A daemon that dies
  // after answering `lifetime` commands then takes no more connections.
  explicit ControlSocketStandIn(std::optional<std::string> answer = kReloaded,
                                size_t lifetime = static_cast<size_t>(-1));
  ~ControlSocketStandIn();
  ControlSocketStandIn(const ControlSocketStandIn &) = delete;
  ControlSocketStandIn &operator=(const ControlSocketStandIn &) = delete;

  // The command lines received so far, without their line ends.
  std::vector<std::string> commands() const;

 private:
  void serve();

  std::optional<std::string> answer_;
  size_t lifetime_;
  int fd_ = -1;
  int stop_[2] = {-1, -1};
  mutable std::mutex mutex_;
  std::vector<std::string> commands_;
  std::thread thread_;
};

}  // namespace vlev_test
