// Cost of sending one event through the library against the bare calls it
// makes, on both transports, with real receivers counting what arrives:
//   system log: vlev_register_event_ex2 against openlog/syslog/closelog of
//               the same record text (target: at most 1.3x by wall time);
//   ZeroMQ:     vlev_register_event_ex2 against zmq_send of the same
//               message text on a PUSH socket like the library's, in a
//               context of its own as the library's (target: at most 1.5x
//               by the sending thread's processor time; the library builds
//               the message as well); once with one event sent over and
//               over, once with a cycle of 100 distinct events (the caches
//               that keep only the last event miss). Their wall times swing
//               with the receiving thread and are reported without target.
// Every case runs five times, the cases interleaved at random; the ratios
// are those of the medians, by wall time and by processor time, side by
// side in the summary.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <zmq.h>

#include <veltoevents/veltoevents.h>

#include "velto_test/bench_figure.h"

namespace fs = std::filesystem;

namespace {

std::string g_dir;
std::string g_endpoint;
VlevExtendedEventParams *g_params = nullptr;
std::string g_record;   // what follows "veltoevents: " in a library datagram
std::string g_message;  // one library message to the events daemon
constexpr int kCycle = 100;
std::string g_cycle_ids[kCycle];       // the events of the cycle
std::string g_cycle_messages[kCycle];  // one library message of each
void *g_zmq_context = nullptr;

std::atomic<uint64_t> g_syslog_received{0};
std::atomic<uint64_t> g_daemon_received{0};
std::atomic<bool> g_stop{false};

void write_file(const std::string &file, const std::string &text) {
  fs::create_directories(fs::path(file).parent_path());
  std::ofstream(file) << text;
}

void make_tree() {
  char templ[] = "/tmp/vlev-bench.XXXXXX";
  g_dir = mkdtemp(templ);
  const std::string tree = g_dir + "/tree";
  write_file(tree + "/custom-events/custom-events",
             R"({"is-custom": "1", "group-params": {"name_en": "Custom", "name_ru": "Свои"}})");
  write_file(tree + "/custom-events/bench-ev",
             R"({"message-type": "custom", "is-custom": "1", "message-group-values": ["bench-ev"],
                 "message-params": {"message_id": "bench_ev", "name_en": "Bench event",
                                    "name_ru": "Событие"}})");
  for (int i = 0; i < kCycle; ++i) {
    g_cycle_ids[i] = "bench-ev-" + std::to_string(i);
    write_file(tree + "/custom-events/" + g_cycle_ids[i],
               R"({"message-type": "custom", "is-custom": "1", "message-group-values": [")" +
                   g_cycle_ids[i] + R"("], "message-params": {"message_id": ")" + g_cycle_ids[i] +
                   R"(", "name_en": "Bench event", "name_ru": "Событие"}})");
  }
  static std::string locations[5] = {tree, g_dir + "/override.conf", g_dir + "/audit.rules",
                                     g_dir + "/list.notifyrc", "ipc://" + g_dir + "/bench.sock"};
  path = locations[0].data();
  override_path = locations[1].data();
  audit_rules_path = locations[2].data();
  notifyrc_path = locations[3].data();
  vlevd_endpoint = locations[4].data();
  g_endpoint = locations[4];
}

// Switches the process-wide transport without changing the reference count.
void use_transport(int transport) {
  VlevInitOptions options{transport};
  vlev_init_with_options(&options);
  vlev_free();
}

int bind_dev_log() {
  int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "/dev/log");
  unlink(addr.sun_path);
  if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    std::perror("bind /dev/log (run inside the namespace runner)");
    std::exit(1);
  }
  int size = 8 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
  timeval tv{0, 100000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

void *bind_pull() {
  void *pull = zmq_socket(g_zmq_context, ZMQ_PULL);
  int timeout = 100, linger = 0, hwm = 100000;
  zmq_setsockopt(pull, ZMQ_RCVTIMEO, &timeout, sizeof timeout);
  zmq_setsockopt(pull, ZMQ_LINGER, &linger, sizeof linger);
  zmq_setsockopt(pull, ZMQ_RCVHWM, &hwm, sizeof hwm);
  zmq_bind(pull, g_endpoint.c_str());
  return pull;
}

void count_syslog(int fd) {
  char buffer[4096];
  while (!g_stop)
    if (recv(fd, buffer, sizeof buffer, 0) > 0) ++g_syslog_received;
}

void count_daemon(void *pull) {
  char buffer[4096];
  while (!g_stop)
    if (zmq_recv(pull, buffer, sizeof buffer, 0) >= 0) ++g_daemon_received;
}

// Items per second, with what was sent and what the receiver took.
void report_counts(benchmark::State &state, uint64_t sent, uint64_t got) {
  state.counters["sent"] = static_cast<double>(sent);
  state.counters["received"] = static_cast<double>(got);
  state.SetItemsProcessed(static_cast<int64_t>(sent));
  if (got < sent) state.SetLabel("dropped");
}

// Waits for the receiver to catch up, then reports what was sent and taken.
void settle(benchmark::State &state, std::atomic<uint64_t> &received, uint64_t before) {
  const uint64_t sent = state.iterations();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (received - before < sent && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  report_counts(state, sent, received - before);
}

void BM_SyslogLibrary(benchmark::State &state) {
  use_transport(VLEV_TRANSPORT_SYSLOG);
  const uint64_t before = g_syslog_received;
  for (auto _ : state) vlev_register_event_ex2("bench-ev", 8, 5, g_params);
  settle(state, g_syslog_received, before);
}

void BM_SyslogRaw(benchmark::State &state) {
  const uint64_t before = g_syslog_received;
  for (auto _ : state) {
    openlog("veltoevents", LOG_ODELAY, LOG_USER);
    syslog(LOG_NOTICE, "%s", g_record.c_str());
    closelog();
  }
  settle(state, g_syslog_received, before);
}

// Informational: what keeping the log open would save.
void BM_SyslogRawKeptOpen(benchmark::State &state) {
  const uint64_t before = g_syslog_received;
  openlog("veltoevents", LOG_ODELAY, LOG_USER);
  for (auto _ : state) syslog(LOG_NOTICE, "%s", g_record.c_str());
  closelog();
  settle(state, g_syslog_received, before);
}

// The library never blocks on the daemon: a message its queue (1000 deep)
// cannot take is dropped. Sends therefore go in batches well below that
// depth, and the untimed pause after each lets the receiver drain the queue
// and the sender learn of it (ZeroMQ passes that news on after a delay of
// about a millisecond), so the time is the sender's cost alone and nothing
// is dropped.
constexpr int kBatch = 250;

template <typename Send>
void send_batches(benchmark::State &state, Send send) {
  const uint64_t before = g_daemon_received;
  uint64_t sent = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) send();
    sent += kBatch;
    state.PauseTiming();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (g_daemon_received - before < sent && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    state.ResumeTiming();
  }
  report_counts(state, sent, g_daemon_received - before);
}

void BM_ZeroMqLibrary(benchmark::State &state) {
  use_transport(VLEV_TRANSPORT_EVENTS_DAEMON);
  send_batches(state, [] { vlev_register_event_ex2("bench-ev", 8, 5, g_params); });
}

void BM_ZeroMqLibraryCycle(benchmark::State &state) {
  use_transport(VLEV_TRANSPORT_EVENTS_DAEMON);
  int next = 0;
  send_batches(state, [&next] {
    vlev_register_event_ex2(g_cycle_ids[next].c_str(), 8, 5, g_params);
    next = next + 1 == kCycle ? 0 : next + 1;
  });
}

// A PUSH socket like the library's, in a context of its own like the
// library's, connected to the receiver.
template <typename Send>
void send_raw(benchmark::State &state, Send send) {
  void *context = zmq_ctx_new();
  void *push = zmq_socket(context, ZMQ_PUSH);
  const int linger = 2000;
  zmq_setsockopt(push, ZMQ_LINGER, &linger, sizeof linger);
  zmq_connect(push, g_endpoint.c_str());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let it connect
  send_batches(state, [&] { send(push); });
  zmq_close(push);
  zmq_ctx_term(context);
}

void BM_ZeroMqRaw(benchmark::State &state) {
  send_raw(state, [](void *push) { zmq_send(push, g_message.data(), g_message.size(), ZMQ_DONTWAIT); });
}

void BM_ZeroMqRawCycle(benchmark::State &state) {
  int next = 0;
  send_raw(state, [&next](void *push) {
    const std::string &message = g_cycle_messages[next];
    zmq_send(push, message.data(), message.size(), ZMQ_DONTWAIT);
    next = next + 1 == kCycle ? 0 : next + 1;
  });
}

constexpr int kRepetitions = 5;
BENCHMARK(BM_SyslogLibrary)->Repetitions(kRepetitions);
BENCHMARK(BM_SyslogRaw)->Repetitions(kRepetitions);
BENCHMARK(BM_SyslogRawKeptOpen)->Repetitions(kRepetitions);
BENCHMARK(BM_ZeroMqLibrary)->Repetitions(kRepetitions);
BENCHMARK(BM_ZeroMqRaw)->Repetitions(kRepetitions);
BENCHMARK(BM_ZeroMqLibraryCycle)->Repetitions(kRepetitions);
BENCHMARK(BM_ZeroMqRawCycle)->Repetitions(kRepetitions);

// Remembers each case's median time per item and whether any of its runs
// dropped anything.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  static double items_per_iteration(const Run &run) {
    const auto sent = run.counters.find("sent");
    if (sent == run.counters.end() || run.iterations == 0) return 1;
    return static_cast<double>(sent->second) / static_cast<double>(run.iterations);
  }
  struct Result {
    double ns = 0;
    double cpu_ns = 0;  // the sending thread's processor time
    double items_per_iteration = 1;  // from the single runs
    bool dropped = false;
  };
  std::map<std::string, Result> results;
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const auto &run : runs) {
      Result &result = results[run.run_name.function_name];
      if (run.run_type == Run::RT_Iteration) {
        result.items_per_iteration = items_per_iteration(run);
        if (run.report_label == "dropped") result.dropped = true;
      } else if (run.aggregate_name == "median") {
        result.ns = run.GetAdjustedRealTime() / result.items_per_iteration;
        result.cpu_ns = run.GetAdjustedCPUTime() / result.items_per_iteration;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

struct Target {
  const char *op;  // "" for a figure without target
  double value;
};
constexpr Target kNoTarget{"", 0};

void print_ratio(const RatioReporter &reporter, const char *library, const char *raw, Target wall,
                 Target processor) {
  const auto lib = reporter.results.find(library), base = reporter.results.find(raw);
  if (lib == reporter.results.end() || base == reporter.results.end()) return;
  if (lib->second.dropped || base->second.dropped) {
    std::printf("%s / %s: not compared (a receiver missed messages)\n", library, raw);
    return;
  }
  std::printf("%s / %s = %.0f ns / %.0f ns per message (medians); processor time of the sender "
              "%.0f ns / %.0f ns = %.2fx\n",
              library, raw, lib->second.ns, base->second.ns, lib->second.cpu_ns, base->second.cpu_ns,
              lib->second.cpu_ns / base->second.cpu_ns);
  const std::string name = std::string(library) + " / " + raw;
  velto_test::bench_figure((name + ", wall").c_str(), lib->second.ns / base->second.ns, "x", wall.op,
                           wall.value);
  velto_test::bench_figure((name + ", processor time").c_str(), lib->second.cpu_ns / base->second.cpu_ns, "x",
                           processor.op, processor.value);
}

}  // namespace

int main(int argc, char **argv) {
  // The compared cases alternate unless told otherwise.
  std::vector<char *> args(argv, argv + argc);
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  make_tree();
  g_params = vlev_new_extended_event_params();
  vlev_set_extended_param_user(g_params, "root");
  vlev_set_extended_param_exe(g_params, "/usr/bin/bench");

  g_zmq_context = zmq_ctx_new();
  void *pull = bind_pull();
  VlevInitOptions options{VLEV_TRANSPORT_EVENTS_DAEMON};
  if (vlev_init_with_options(&options) != 0) return 1;

  // One message and one record of the library, to send raw.
  int timeout = 2000;
  zmq_setsockopt(pull, ZMQ_RCVTIMEO, &timeout, sizeof timeout);
  vlev_register_event_ex2("bench-ev", 8, 5, g_params);
  char buffer[4096];
  const int n = zmq_recv(pull, buffer, sizeof buffer, 0);
  if (n <= 0) return 1;
  g_message.assign(buffer, static_cast<size_t>(n));
  for (int i = 0; i < kCycle; ++i) {
    vlev_register_event_ex2(g_cycle_ids[i].c_str(), 8, 5, g_params);
    const int got = zmq_recv(pull, buffer, sizeof buffer, 0);
    if (got <= 0) return 1;
    g_cycle_messages[i].assign(buffer, static_cast<size_t>(got));
  }
  timeout = 100;
  zmq_setsockopt(pull, ZMQ_RCVTIMEO, &timeout, sizeof timeout);

  const int log_fd = bind_dev_log();
  use_transport(VLEV_TRANSPORT_SYSLOG);
  vlev_register_event_ex2("bench-ev", 8, 5, g_params);
  const ssize_t got = recv(log_fd, buffer, sizeof buffer, 0);
  if (got <= 0) return 1;
  const std::string datagram(buffer, static_cast<size_t>(got));
  g_record = datagram.substr(datagram.find("veltoevents: ") + 13);

  std::thread syslog_counter(count_syslog, log_fd);
  std::thread daemon_counter(count_daemon, pull);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  g_stop = true;
  syslog_counter.join();
  daemon_counter.join();

  print_ratio(reporter, "BM_SyslogLibrary", "BM_SyslogRaw", {"<=", 1.3}, kNoTarget);
  print_ratio(reporter, "BM_ZeroMqLibrary", "BM_ZeroMqRaw", kNoTarget, {"<=", 1.5});
  print_ratio(reporter, "BM_ZeroMqLibraryCycle", "BM_ZeroMqRawCycle", kNoTarget, {"<=", 1.5});

  vlev_deinit();
  zmq_close(pull);
  zmq_ctx_term(g_zmq_context);
  close(log_fd);
  unlink("/dev/log");
  vlev_free_extended_params(g_params);
  fs::remove_all(g_dir);
  benchmark::Shutdown();
  return 0;
}
