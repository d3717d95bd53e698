/*
 * Runs test code in forked children and collects their results through pipes. Each fork goes
 * through fork_when_other_threads_sleep and first flushes stdio, so buffered output is not printed
 * twice. Children that run library code first release the inherited registry, and an alarm ends
 * any that hang. in_another_process() returns a child's text or a failure marker. LockHolder keeps
 * a file locked from another process. in_rounds() moves children through rounds in lockstep.
 * under_random_kills() kills workers at random and gathers the lines they answered.
 */
#include "processes.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <random>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <velto/atomic_file.h>
#include <velto_test/quiet_fork.h>

#include <veltoevents/veltoevents.h>

namespace vlev_test {

namespace {

// The alarm, in seconds, that ends a child stuck waiting.
constexpr unsigned kHangSeconds = 600;

std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  // Reads until end of file or an error, appending only bytes actually read.
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  return text;
}

// Releases every reference the parent held, so that nothing of its registry
// stays in the child.
void release_registry() {
  // Repeats until vlev_get_event_ids returns null, freeing each array and calling vlev_free once
  // per pass.
  for (char **ids; (ids = vlev_get_event_ids()) != nullptr;) {
    vlev_free_string_array(ids);
    vlev_free();
  }
}

}  // namespace

std::string in_another_process(const std::function<std::string()> &body, unsigned hang_seconds) {
  int out[2];
  // Programs the child runs keep no end of it: a hung one never holds the
  // answer back past the child's own end.
  if (pipe2(out, O_CLOEXEC) != 0) return "<child failed: no pipe>";
  std::fflush(nullptr);
  const pid_t child = velto_test::fork_when_other_threads_sleep();
  if (child == 0) {
    close(out[0]);
    alarm(hang_seconds);
    release_registry();
    // Exit status 0 only when the whole answer reached the pipe, so a short write reports failure
    // instead of truncated text.
    _exit(velto_support::write_all(out[1], body()) ? 0 : 1);
  }
  // The parent closes its write end so read_all sees end of file once the child, the only other
  // holder, ends.
  close(out[1]);
  const std::string text = read_all(out[0]);
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFSIGNALED(status))
    return "<child failed: signal " + std::to_string(WTERMSIG(status)) + (WTERMSIG(status) == SIGALRM ? ", hung>" : ">");
  // The raw wait status is reported, so exit code 1 reads "status 256".
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "<child failed: status " + std::to_string(status) + ">";
  return text;
}

std::string as_user(uid_t uid, const std::function<std::string()> &body) {
  return in_another_process([&] {
    // Groups are switched before the user, while the process still may. On failure, a marker
    // naming uid is returned instead of body's text.
    if (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0)
      return "<not user " + std::to_string(uid) + ">";
    return body();
  });
}

LockHolder::LockHolder(const std::string &lock) {
  int ready[2];
  if (pipe(ready) != 0) return;
  pid_ = velto_test::fork_when_other_threads_sleep();
  if (pid_ == 0) {
    // The child creates the file when missing and blocks in flock until it holds the exclusive
    // lock. It signals on the pipe and then pauses until it is killed.
    const int fd = open(lock.c_str(), O_RDWR | O_CREAT, 0600);
    flock(fd, LOCK_EX);
    (void)!write(ready[1], "h", 1);
    pause();
    _exit(0);
  }
  char c;
  // The read returns only once the lock is held. name_ is then set to the holder's command name,
  // and stays empty when no byte arrived.
  if (read(ready[0], &c, 1) == 1) std::getline(std::ifstream("/proc/" + std::to_string(pid_) + "/comm"), name_);
  close(ready[0]);
  close(ready[1]);
}

LockHolder::~LockHolder() {
  // The lock is released when the killed child's descriptor closes, and waitpid leaves no zombie
  // behind.
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

int asked_again_when_refused(const std::function<int()> &call, int tries) {
  int answer = -1;
  // Stops at the first 0. Answers 5, 5, 0 give 0 with three tries and 5 with two; zero tries give
  // -1.
  for (int tried = 0; tried < tries; ++tried)
    if ((answer = call()) == 0) break;
  return answer;
}

// Returns the number of children that failed, not the sum of their failures. A child exiting
// non-zero counts as one, and each process that could not be started counts as one.
int in_rounds(int processes, int rounds, const std::function<int(int process)> &start,
              const std::function<int(int process, int round)> &round,
              const std::function<void(int round)> &between_rounds) {
  int done[2];
  if (pipe(done) != 0) return processes;
  std::vector<int> go;  // one pipe per child: a byte starts its next round
  std::vector<pid_t> children;
  std::fflush(nullptr);
  for (int p = 0; p < processes; ++p) {
    int pair[2];
    if (pipe(pair) != 0) break;
    const pid_t child = velto_test::fork_when_other_threads_sleep();
    if (child == 0) {
      // A child left waiting for a round that never comes (another died)
      // ends itself, and with it the wait of this process.
      alarm(kHangSeconds);
      close(done[0]);
      close(pair[1]);
      // Drops the write ends of earlier children's go pipes inherited from the parent, so only the
      // parent holds them.
      for (const int fd : go) close(fd);
      int failures = start(p);
      char byte = 'd';
      // One byte on the shared done pipe reports the end of start(), and another follows each
      // round.
      if (write(done[1], &byte, 1) != 1) _exit(101);
      for (int r = 0; r < rounds; ++r) {
        if (read(pair[0], &byte, 1) != 1) _exit(100);
        failures += round(p, r);
        if (write(done[1], &byte, 1) != 1) _exit(101);
      }
      // Capped at 99 so the count fits an exit status and stays apart from the pipe errors 100 and
      // 101.
      _exit(failures > 99 ? 99 : failures);
    }
    close(pair[0]);
    go.push_back(pair[1]);
    children.push_back(child);
  }
  // The parent gives up its write end, so a read on done reaches end of file only after every
  // child has ended.
  close(done[1]);
  // Every child has started (and ended each round) before the next round.
  const auto all_done = [&] {
    char byte;
    size_t ended = 0;
    while (ended < children.size() && read(done[0], &byte, 1) == 1) ++ended;
    return ended == children.size();  // else a child died: its exit status tells
  };
  char byte = 'g';
  // With rounds 2, the sequence is: starts done, go 0; round 0 done, between_rounds(0), go 1;
  // round 1 done, between_rounds(1) below.
  for (int r = 0; r < rounds && all_done(); ++r) {
    if (r > 0) between_rounds(r - 1);
    for (size_t p = 0; p < children.size(); ++p)
      if (write(go[p], &byte, 1) != 1) break;
  }
  if (all_done()) between_rounds(rounds - 1);
  for (const int fd : go) close(fd);
  close(done[0]);
  int failed = 0;
  for (const pid_t child : children) {
    int status = 0;
    waitpid(child, &status, 0);
    failed += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // Children that were never forked, because a pipe failed, count as failed.
  return failed + (processes - static_cast<int>(children.size()));
}

KilledRun under_random_kills(int processes, int kills, int max_pause_ms, unsigned seed,
                             const std::function<int(int, const std::function<void(const std::string &)> &)> &work) {
  KilledRun run;
  int lines[2];
  if (pipe2(lines, O_CLOEXEC) != 0) {
    run.failed = processes;
    return run;
  }
  std::mt19937 random(seed);
  std::vector<pid_t> working;
  int incarnation = 0;
  const auto start = [&] {
    std::fflush(nullptr);
    // Replacements get new numbers. With 3 processes, the first workers are 0–2 and the first
    // replacement is 3.
    const int number = incarnation++;
    const pid_t child = velto_test::fork_when_other_threads_sleep();
    if (child == 0) {
      close(lines[0]);
      alarm(kHangSeconds);
      release_registry();
      // Each line is written whole with its newline, and a failed write ends the child with status
      // 101.
      const auto answered = [&](const std::string &line) {
        if (!velto_support::write_all(lines[1], line + "\n")) _exit(101);
      };
      const int failures = work(number, answered);
      _exit(failures > 99 ? 99 : failures);
    }
    if (child > 0) working.push_back(child);
  };
  for (int p = 0; p < processes; ++p) start();
  std::string text;
  const auto drain = [&](int timeout_ms) {
    pollfd ready{lines[0], POLLIN, 0};
    char buffer[4096];
    if (poll(&ready, 1, timeout_ms) > 0)
      if (const ssize_t n = read(lines[0], buffer, sizeof buffer); n > 0) text.append(buffer, static_cast<size_t>(n));
  };
  const auto reap = [&](bool wait) {
    for (auto it = working.begin(); it != working.end();) {
      int status = 0;
      if (waitpid(*it, &status, wait ? 0 : WNOHANG) != *it) {
        ++it;
        continue;
      }
      run.failed += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      it = working.erase(it);
    }
  };
  while (run.killed < kills && !working.empty()) {
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(std::uniform_int_distribution<int>(1, max_pause_ms)(random));
    while (std::chrono::steady_clock::now() < until) drain(1);
    // Workers that ended on their own are collected without waiting, and their statuses are
    // counted.
    reap(false);
    // A child whose work ended before its kill is replaced, so that a run
    // has all its kills however fast the work goes.
    for (size_t p = working.size(); p < static_cast<size_t>(processes); ++p) start();
    if (working.empty()) break;
    // The seed fixes the sequence of random draws for pauses and victims.
    const size_t victim = std::uniform_int_distribution<size_t>(0, working.size() - 1)(random);
    kill(working[victim], SIGKILL);
    // The victim is waited for at once and removed, so reap() never sees it and it is not counted
    // as failed.
    waitpid(working[victim], nullptr, 0);
    working.erase(working.begin() + static_cast<long>(victim));
    ++run.killed;
    start();
  }
  // The others work to their end; the pipe closes with the last of them.
  close(lines[1]);
  while (true) {
    pollfd ready{lines[0], POLLIN, 0};
    char buffer[4096];
    if (poll(&ready, 1, -1) <= 0) break;
    const ssize_t n = read(lines[0], buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  reap(true);
  close(lines[0]);
  // Splits on newlines, and text after the last newline is not included.
  for (size_t from = 0, end; (end = text.find('\n', from)) != std::string::npos; from = end + 1)
    run.answered.push_back(text.substr(from, end - from));
  return run;
}

}  // namespace vlev_test
