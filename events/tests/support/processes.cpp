#include "processes.h"

#include <csignal>
#include <cstdio>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <velto/atomic_file.h>

#include <veltoevents/veltoevents.h>

namespace vlev_test {

namespace {

constexpr unsigned kHangSeconds = 600;

std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  return text;
}

// Releases every reference the parent held, so that nothing of its registry
// stays in the child.
void release_registry() {
  for (char **ids; (ids = vlev_get_event_ids()) != nullptr;) {
    vlev_free_string_array(ids);
    vlev_free();
  }
}

}  // namespace

std::string in_another_process(const std::function<std::string()> &body, unsigned hang_seconds) {
  int out[2];
  if (pipe(out) != 0) return "<child failed: no pipe>";
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    close(out[0]);
    alarm(hang_seconds);
    release_registry();
    _exit(velto_support::write_all(out[1], body()) ? 0 : 1);
  }
  close(out[1]);
  const std::string text = read_all(out[0]);
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFSIGNALED(status))
    return "<child failed: signal " + std::to_string(WTERMSIG(status)) + (WTERMSIG(status) == SIGALRM ? ", hung>" : ">");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "<child failed: status " + std::to_string(status) + ">";
  return text;
}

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
    const pid_t child = fork();
    if (child == 0) {
      // A child left waiting for a round that never comes (another died)
      // ends itself, and with it the wait of this process.
      alarm(kHangSeconds);
      close(done[0]);
      close(pair[1]);
      for (const int fd : go) close(fd);
      int failures = start(p);
      char byte = 'd';
      if (write(done[1], &byte, 1) != 1) _exit(101);
      for (int r = 0; r < rounds; ++r) {
        if (read(pair[0], &byte, 1) != 1) _exit(100);
        failures += round(p, r);
        if (write(done[1], &byte, 1) != 1) _exit(101);
      }
      _exit(failures > 99 ? 99 : failures);
    }
    close(pair[0]);
    go.push_back(pair[1]);
    children.push_back(child);
  }
  close(done[1]);
  // Every child has started (and ended each round) before the next round.
  const auto all_done = [&] {
    char byte;
    size_t ended = 0;
    while (ended < children.size() && read(done[0], &byte, 1) == 1) ++ended;
    return ended == children.size();  // else a child died: its exit status tells
  };
  char byte = 'g';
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
  return failed + (processes - static_cast<int>(children.size()));
}

}  // namespace vlev_test
