// Other processes for the tests: the library keeps one registry per process,
// so what several programs do to the shared files at once, and what a
// program started later reads from them, is seen only across processes.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace vlev_test {

// Runs body in a forked child whose registry is read anew from the files
// (the parent's, if any, is released there first); what body answers comes
// back as text. A child that crashes or hangs past hang_seconds answers
// "<child failed: ...>".
std::string in_another_process(const std::function<std::string()> &body, unsigned hang_seconds = 120);

// in_another_process as the user and group uid (no supplementary groups):
// what a second user of the machine gets. "<not user N>" when the switch
// failed.
std::string as_user(uid_t uid, const std::function<std::string()> &body);

// A process that holds an exclusive flock on a file (made where missing) for
// good, and stays alive, until the holder goes.
class LockHolder {
 public:
  explicit LockHolder(const std::string &lock);
  ~LockHolder();
  LockHolder(const LockHolder &) = delete;
  LockHolder &operator=(const LockHolder &) = delete;
  // "pid N (name)", as the kernel shows it.
  std::string shown() const { return "pid " + std::to_string(pid_) + " (" + name_ + ")"; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// Runs round(process, round) in `processes` forked children for `rounds`
// rounds: every child ends a round before any starts the next, and
// between_rounds(round) runs in this process after each. Each child calls
// start(process) first (vlev_init, say), and every child has started before
// the first round. A child's answers, summed, are its
// exit status; the answer is the number of children that did not end with
// status 0.
int in_rounds(int processes, int rounds, const std::function<int(int process)> &start,
              const std::function<int(int process, int round)> &round,
              const std::function<void(int round)> &between_rounds);

// The settings lock has no queue: on a busy machine a waiter may pass its
// deadline while other processes take turns, and its call answers -1 with
// nothing changed. call() is asked again then: its first answer 0, or its
// last after `tries` tries.
int asked_again_when_refused(const std::function<int()> &call, int tries = 3);

// What a run under random kills leaves: the lines the children reported as
// answered, how many were killed, and how many ended otherwise than with
// status 0 or by those kills.
struct KilledRun {
  std::vector<std::string> answered;
  int killed = 0;
  int failed = 0;
};

// Runs work(incarnation, answered) in `processes` forked children at once.
// `kills` times, after a pause of 1 to max_pause_ms (random, from seed), one
// child still working is SIGKILLed and another forked in its place with the
// next incarnation number (as is one whose work ended before); the rest work
// to their end. A child calls
// answered(line) for every change it was told succeeded (lines shorter than
// PIPE_BUF come back whole); what work answers is its exit status.
KilledRun under_random_kills(int processes, int kills, int max_pause_ms, unsigned seed,
                             const std::function<int(int incarnation, const std::function<void(const std::string &)> &answered)> &work);

}  // namespace vlev_test
