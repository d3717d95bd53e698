#include "velto/program_run.h"

#include <fcntl.h>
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

// The pipe a program writes its output into, read as it comes so that the
// program never blocks on a full pipe.
class output_pipe {
 public:
  explicit output_pipe(std::string* kept) : kept_(kept) {
    int ends[2] = {-1, -1};
    // Only this end does not block: the program writes as into any pipe.
    if (kept_ && pipe2(ends, O_CLOEXEC) == 0) {
      read_end_ = ends[0];
      write_end_ = ends[1];
      (void)fcntl(read_end_, F_SETFL, O_NONBLOCK);
    }
  }
  ~output_pipe() {
    close_write_end();
    if (read_end_ >= 0) close(read_end_);
  }
  output_pipe(const output_pipe&) = delete;
  output_pipe& operator=(const output_pipe&) = delete;

  // Where the program's standard output and error go; nothing changes
  // without a pipe.
  void aim(posix_spawn_file_actions_t& actions) const {
    if (write_end_ < 0) return;
    posix_spawn_file_actions_adddup2(&actions, write_end_, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, write_end_, STDERR_FILENO);
  }
  void close_write_end() {
    if (write_end_ >= 0) close(write_end_);
    write_end_ = -1;
  }
  // -1 once the pipe is at its end (or there is none).
  int descriptor() const { return read_end_; }
  // Reads what is there now.
  void drain() {
    if (read_end_ < 0) return;
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(read_end_, buffer, sizeof buffer);
      if (n > 0) {
        const std::size_t room = kKeptProgramOutput - std::min(kKeptProgramOutput, kept_->size());
        kept_->append(buffer, std::min(room, static_cast<std::size_t>(n)));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) {  // every writer closed it
        close(read_end_);
        read_end_ = -1;
      }
      return;
    }
  }

 private:
  std::string* kept_;
  int read_end_ = -1;
  int write_end_ = -1;
};

// Waits until the process may have ended, its output came, or the deadline
// passed.
void wait_a_while(int notice, output_pipe& output, clock::time_point deadline, std::chrono::milliseconds& pause) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
  if (left.count() <= 0) return;
  if (notice >= 0) {
    pollfd ready[2] = {{notice, POLLIN, 0}, {output.descriptor(), POLLIN, 0}};
    poll(ready, output.descriptor() >= 0 ? 2 : 1, static_cast<int>(left.count()));
    output.drain();
    return;
  }
  std::this_thread::sleep_for(std::min(pause, left));
  pause = std::min(pause * 2, std::chrono::milliseconds(50));
  output.drain();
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

namespace {

program_outcome run(const std::vector<std::string>& argv, std::chrono::milliseconds deadline, std::string* kept) {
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
  output_pipe output(kept);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  output.aim(actions);
  pid_t pid = -1;
  const int failed = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  output.close_write_end();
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
    wait_a_while(notice, output, until, pause);
  }
  if (notice >= 0) close(notice);
  output.drain();
  return outcome;
}

}  // namespace

program_outcome run_program(const std::vector<std::string>& argv, std::chrono::milliseconds deadline) {
  return run(argv, deadline, nullptr);
}

program_outcome run_program(const std::vector<std::string>& argv, std::chrono::milliseconds deadline,
                            std::string& output) {
  output.clear();
  return run(argv, deadline, &output);
}

}  // namespace velto_support
