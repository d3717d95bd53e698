// What a short-lived root sender pays while a reload of the log daemon is
// due and no daemon answers (a container without syslog-ng, or syslog-ng
// stopped). Each sender is a process of its own: it loads the library,
// initialises it, sends one system-log record of an event that exists
// through vlev_create_and_register_event2, and ends. Two cases:
//   systemctl fails at once: 20 senders one after another;
//   systemctl hangs (the library stops it at its deadline): 5 senders at once.
// Before each round the reload is marked due and its last try set a minute
// back, so that one try is due. The systemctl found first on PATH is the
// recording stand-in; runs in the namespace runner (private /dev/log,
// private control socket folder: no daemon answers).
//
// Figures (medians of the rounds, the cases alternated): each case's median
// and slowest sender, its systemctl runs and its "failed to restart" lines
// per round. Targets: one systemctl run and one failure line per round at
// most (a due reload is tried once a minute on the machine), and with a
// hung systemctl a median sender of at most 1 s (only the sender that tries
// waits). "--baseline <libveltoevents.so.1>" runs another build's senders
// in the same rounds, alternated, and shows its figures beside (no target).
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "velto_test/bench_figure.h"
#include "velto_test/dev_log.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 3;

std::string g_dir;

void write_file(const std::string &file, const std::string &text) {
  fs::create_directories(fs::path(file).parent_path());
  std::ofstream(file) << text;
}

std::string tree() { return g_dir + "/tree"; }
std::string override_file() { return g_dir + "/velto-syslog.conf"; }
std::string commands_log() { return g_dir + "/commands.log"; }
std::string said_file() { return g_dir + "/said"; }

void make_tree() {
  char templ[] = "/tmp/vlev-reload-bench.XXXXXX";
  g_dir = mkdtemp(templ);
  write_file(tree() + "/custom-events/custom-events",
             R"({"is-custom": "1", "group-params": {"name_en": "Custom", "name_ru": "Свои"}})");
  write_file(tree() + "/custom-events/e",
             R"({"message-type": "custom", "is-custom": "1", "message-group-values": ["e"],
                 "message-params": {"message_id": "e", "name_en": "E", "name_ru": "Е"}})");
  write_file(override_file(), R"({"e": {"enabled": "1"}})");
  write_file(g_dir + "/velto-syslog.rules", "");
}

// A reload due, last tried a minute ago.
void mark_reload_due() {
  const std::string mark = override_file() + ".reload-due";
  write_file(mark, "1 1 1\n");
  timespec times[2]{};
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= 61;
  times[1] = times[0];
  utimensat(AT_FDCWD, mark.c_str(), times, 0);
}

// The child's whole life: the library loaded, one record sent. Its exit
// status is the call's answer (255 when the library could not be used).
[[noreturn]] void sender(const std::string &library) {
  const int said = open(said_file().c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
  dup2(said, 2);
  void *handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) _exit(255);
  const auto location = [&](const char *name, const std::string &value) {
    if (auto **pointer = static_cast<char **>(dlsym(handle, name))) *pointer = strdup(value.c_str());
  };
  location("path", tree());
  location("override_path", override_file());
  location("audit_rules_path", g_dir + "/velto-syslog.rules");
  location("notifyrc_path", g_dir + "/list.notifyrc");
  auto init = reinterpret_cast<int (*)()>(dlsym(handle, "vlev_init"));
  auto send = reinterpret_cast<int (*)(const char *, const char *, const char *, int, int)>(
      dlsym(handle, "vlev_create_and_register_event2"));
  auto deinit = reinterpret_cast<void (*)()>(dlsym(handle, "vlev_deinit"));
  if (!init || !send || !deinit || init() != 0) _exit(255);
  const int answer = send("e", "E", "Е", 8, 5);
  deinit();
  _exit(answer == 0 ? 0 : 1);
}

size_t lines_of(const std::string &file, const char *holding = "") {
  std::ifstream in(file);
  size_t n = 0;
  for (std::string line; std::getline(in, line);) n += line.find(holding) != std::string::npos;
  return n;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

struct Round {
  double median_ms = 0;
  double slowest_ms = 0;
  double restarts = 0;
  double failures = 0;
};

// `senders` senders of one library, `at_once` of them started together;
// false when one of them failed.
bool run_round(const std::string &library, int senders, int at_once, Round &round) {
  mark_reload_due();
  fs::remove(commands_log());
  fs::remove(said_file());
  std::vector<double> times;
  for (int started = 0; started < senders; started += at_once) {
    std::map<pid_t, Clock::time_point> running;
    for (int i = 0; i < at_once; ++i) {
      const Clock::time_point start = Clock::now();
      const pid_t child = fork();
      if (child == 0) sender(library);
      running.emplace(child, start);
    }
    while (!running.empty()) {
      int status = 0;
      const pid_t child = waitpid(-1, &status, 0);
      const auto found = running.find(child);
      if (found == running.end()) continue;
      times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - found->second).count());
      running.erase(found);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "a sender failed (status %d); it said:\n", status);
        std::ifstream said(said_file());
        std::fprintf(stderr, "%s\n", std::string(std::istreambuf_iterator<char>(said), {}).c_str());
        return false;
      }
    }
  }
  round.median_ms = median(times);
  round.slowest_ms = *std::max_element(times.begin(), times.end());
  round.restarts = static_cast<double>(lines_of(commands_log()));
  round.failures = static_cast<double>(lines_of(said_file(), "failed to restart logging daemon"));
  return true;
}

struct Case {
  const char *name;
  int senders;
  int at_once;
  const char *status;  // the stand-in systemctl's exit status
  const char *sleep;   // seconds it hangs, or null
};

const Case kCases[] = {
    {"systemctl failing, 20 senders in turn", 20, 1, "1", nullptr},
    {"systemctl hanging, 5 senders at once", 5, 5, "0", "3000"},
};

void use_case(const Case &c) {
  setenv("RECORD_STATUS_systemctl", c.status, 1);
  if (c.sleep)
    setenv("RECORD_SLEEP_systemctl", c.sleep, 1);
  else
    unsetenv("RECORD_SLEEP_systemctl");
}

// What the log daemon receives is taken and dropped: a full socket would
// hold the senders up.
void drain_dev_log(std::atomic<bool> &stop) {
  const int fd = velto_test::bind_dev_log();
  char buffer[4096];
  while (!stop) (void)!recv(fd, buffer, sizeof buffer, 0);
  close(fd);
  unlink("/dev/log");
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<std::pair<const char *, std::string>> sides = {{"this build", LIBVELTOEVENTS}};
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--baseline") == 0) sides.emplace_back("baseline", argv[i + 1]);
  make_tree();
  setenv("PATH", (std::string(VELTO_STUBS_DIR) + ":" + std::getenv("PATH")).c_str(), 1);
  setenv("RECORD_LOG", commands_log().c_str(), 1);
  std::atomic<bool> stop{false};
  std::thread drain(drain_dev_log, std::ref(stop));

  // results[side][case]: one Round per round.
  std::vector<std::vector<std::vector<Round>>> results(sides.size(), std::vector<std::vector<Round>>(std::size(kCases)));
  for (int r = 0; r < kRounds; ++r) {
    for (size_t c = 0; c < std::size(kCases); ++c) {
      use_case(kCases[c]);
      for (size_t s = 0; s < sides.size(); ++s) {
        Round round;
        if (!run_round(sides[s].second, kCases[c].senders, kCases[c].at_once, round)) return 2;
        results[s][c].push_back(round);
      }
    }
  }
  stop = true;
  drain.join();

  for (size_t s = 0; s < sides.size(); ++s) {
    for (size_t c = 0; c < std::size(kCases); ++c) {
      const auto of = [&](double Round::*field) {
        std::vector<double> values;
        for (const Round &round : results[s][c]) values.push_back(round.*field);
        return median(values);
      };
      const bool targets = s == 0;
      const std::string name = std::string("short-lived sender with a reload due, ") + kCases[c].name +
                               (targets ? "" : " (baseline)");
      const bool hangs = kCases[c].sleep != nullptr;
      velto_test::bench_figure((name + ": median sender").c_str(), of(&Round::median_ms), "ms",
                               targets && hangs ? "<=" : "", 1000);
      velto_test::bench_figure((name + ": slowest sender").c_str(), of(&Round::slowest_ms), "ms");
      velto_test::bench_figure((name + ": systemctl runs").c_str(), of(&Round::restarts), "",
                               targets ? "<=" : "", 1);
      velto_test::bench_figure((name + ": failure lines").c_str(), of(&Round::failures), "",
                               targets ? "<=" : "", 1);
    }
  }
  fs::remove_all(g_dir);
  return 0;
}
