#include "velto_test/quiet_fork.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <dirent.h>
#include <unistd.h>

namespace velto_test {

namespace {

// The state letter of /proc/self/task/<tid>/stat, after the parenthesised
// name (which may itself hold blanks and parentheses); '\0' when the thread
// has gone.
char thread_state(const std::string &tid) {
  std::ifstream in("/proc/self/task/" + tid + "/stat");
  std::stringstream text;
  text << in.rdbuf();
  const std::string stat = text.str();
  const auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '\0' : stat[close + 2];
}

// Whether every thread but the caller sleeps; threads that ended meanwhile
// count as asleep. *alone tells whether there was no other thread at all.
bool other_threads_sleep(bool *alone) {
  *alone = true;
  DIR *tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return true;  // nothing to look at: fork as before
  const std::string self = std::to_string(gettid());
  bool asleep = true;
  while (const dirent *entry = readdir(tasks)) {
    const std::string tid = entry->d_name;
    if (tid == "." || tid == ".." || tid == self) continue;
    *alone = false;
    const char state = thread_state(tid);
    if (state != 'S' && state != '\0') asleep = false;
  }
  closedir(tasks);
  return asleep;
}

}  // namespace

pid_t fork_when_other_threads_sleep(std::chrono::milliseconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  // Forks right after the second quiet look: a pause there is time for a
  // thread to wake.
  for (int quiet_looks = 0; std::chrono::steady_clock::now() < until;) {
    bool alone = false;
    if (other_threads_sleep(&alone)) {
      if (alone || ++quiet_looks == 2) break;
    } else {
      quiet_looks = 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return fork();
}

}  // namespace velto_test
