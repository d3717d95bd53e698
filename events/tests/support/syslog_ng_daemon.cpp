/*
 * Runs a real syslog-ng for one test and stops it again. The constructor spawns the daemon in the
 * foreground with only the environment it is given plus PATH and TZ; pid_ stays -1 if the spawn
 * fails. running() checks for an exit without reaping the child, and the destructor sends SIGTERM
 * and then reaps it.
 */
#include "syslog_ng_daemon.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "settings_fixture.h"

namespace vlev_test {

SyslogNgDaemon::SyslogNgDaemon(const std::string &dir, const std::string &config,
                               std::vector<std::string> environment) {
  const std::string conf = dir + "/syslog-ng.conf";
  write_text(conf, config);
  const std::string control = std::string("--control=") + kControlSocket;
  const std::string persist = "--persist-file=" + dir + "/p";
  const std::string pidfile = "--pidfile=" + dir + "/pid";
  const char *argv[] = {"/usr/sbin/syslog-ng", "-F", "-f", conf.c_str(), control.c_str(),
                        persist.c_str(), pidfile.c_str(), "--no-caps", nullptr};
  // The daemon gets no inherited environment, so PATH and TZ are the only entries added to the
  // caller's list.
  environment.push_back("PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin");
  environment.push_back("TZ=UTC");
  std::vector<char *> envp;
  for (auto &entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  if (posix_spawn(&pid_, argv[0], nullptr, nullptr, const_cast<char **>(argv), envp.data()) != 0)
    pid_ = -1;
}

bool SyslogNgDaemon::running() const {
  if (pid_ <= 0) return false;
  siginfo_t info{};
  // WNOWAIT: the exit stays for the destructor to collect.
  return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

SyslogNgDaemon::~SyslogNgDaemon() {
  if (pid_ <= 0) return;
  // SIGTERM, then a blocking waitpid: the destructor returns only once the daemon has exited and
  // been reaped.
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

}  // namespace vlev_test
