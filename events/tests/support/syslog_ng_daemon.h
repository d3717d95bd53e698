// A real syslog-ng for the events tests, inside the namespace runner: run in
// the foreground on a configuration of the test's own, its control socket at
// the fixed path the library writes to, stopped by its PID.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace vlev_test {

class SyslogNgDaemon {
 public:
  static constexpr const char *kControlSocket = "/var/lib/syslog-ng/syslog-ng.ctl";

  // Writes config to <dir>/syslog-ng.conf and starts the daemon with the
  // environment given (as the service: no LANG; PATH and TZ are added).
  SyslogNgDaemon(const std::string &dir, const std::string &config,
                 std::vector<std::string> environment = {});
  ~SyslogNgDaemon();
  SyslogNgDaemon(const SyslogNgDaemon &) = delete;
  SyslogNgDaemon &operator=(const SyslogNgDaemon &) = delete;

  bool started() const { return pid_ > 0; }
  // Started and not exited since.
  bool running() const;

  // Polls condition every 50 ms until it holds; false after timeout_ms (by
  // default a limit that ends only a wait that will never be met: the
  // daemon starts and answers within it however busy the machine is).
  template <class Condition>
  static bool poll_until(Condition condition, int timeout_ms = 120000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace vlev_test
