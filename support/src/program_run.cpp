#include "velto/program_run.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <thread>

extern char** environ;

namespace velto_support {

namespace {

using clock = std::chrono::steady_clock;

// A descriptor that becomes readable when the process ends, or -1 where the
// kernel has none to give (then the wait polls).
int exit_notice(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// Waits until the process may have ended or the deadline passed.
void wait_a_while(int notice, clock::time_point deadline, std::chrono::milliseconds& pause) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
  if (left.count() <= 0) return;
  if (notice >= 0) {
    pollfd ready{notice, POLLIN, 0};
    poll(&ready, 1, static_cast<int>(left.count()));
    return;
  }
  std::this_thread::sleep_for(std::min(pause, left));
  pause = std::min(pause * 2, std::chrono::milliseconds(50));
}

program_outcome from_status(int status, std::chrono::milliseconds deadline) {
  if (WIFEXITED(status)) return {program_outcome::exited, WEXITSTATUS(status), deadline};
  return {program_outcome::signalled, WTERMSIG(status), deadline};
}

}  // namespace

std::string program_outcome::describe() const {
  std::ostringstream text;
  switch (status) {
    case exited:
      text << "exited with status " << code;
      break;
    case signalled:
      text << "ended by signal " << code;
      break;
    case timed_out:
      text << "did not end within " << deadline.count() / 1000.0 << " s and was stopped";
      break;
    case not_started:
      text << "could not be run: " << std::strerror(code);
      break;
    case unknown:
      text << "ended with a status that could not be read: " << std::strerror(code);
      break;
  }
  return text.str();
}

program_outcome run_program(const std::vector<std::string>& argv, std::chrono::milliseconds deadline) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A group of its own, so that the deadline reaches what it started; the
  // signals the caller blocks or handles are the program's defaults again.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (const int s : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGALRM}) sigaddset(&defaults, s);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int failed = posix_spawnp(&pid, args[0], nullptr, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) return {program_outcome::not_started, failed, deadline};

  const auto until = clock::now() + deadline;
  const int notice = exit_notice(pid);
  auto pause = std::chrono::milliseconds(1);
  program_outcome outcome{program_outcome::timed_out, 0, deadline};
  for (;;) {
    int status = 0;
    const pid_t ended = waitpid(pid, &status, WNOHANG);
    if (ended == pid) {
      outcome = from_status(status, deadline);
      break;
    }
    if (ended < 0 && errno != EINTR) {
      outcome = {program_outcome::unknown, errno, deadline};
      break;
    }
    if (clock::now() >= until) {
      kill(-pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    wait_a_while(notice, until, pause);
  }
  if (notice >= 0) close(notice);
  return outcome;
}

}  // namespace velto_support
