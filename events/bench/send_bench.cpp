// Cost of sending one event through the library against the bare calls it
// makes, on both transports, with real receivers counting what arrives:
//   system log: vlev_register_event_ex2 against openlog/syslog/closelog of
//               the same record text (target: at most 1.3x by wall time);
//   ZeroMQ:     vlev_register_event_ex2 against a raw sender that builds the
//               same message by hand from the same parameter table (the
//               time, the parameters quoted, the unique id) and sends it
//               with zmq_send on a PUSH socket like the library's, in a
//               context of its own as the library's (target: at most 1.1x
//               by the sending thread's processor time); once with one
//               event sent over and over, once with a cycle of 100 distinct
//               events (the caches that keep only the last event miss).
//               Against zmq_send of a message made beforehand the figures
//               are shown without target. Their wall times swing with the
//               receiving thread and are reported without target.
//   create-and-register of a known event against vlev_register_event2, on
//               both transports, with 8 processes switching events beside
//               it (writers that hold the settings lock in turn), in
//               alternating batches (target: at most 1.1x by processor
//               time, the median of the batch pairs); and the slowest of
//               its calls over a few seconds beside them (target: at most
//               100 ms).
// Every case runs five times, the cases interleaved at random; the ratios
// are those of the medians, by wall time and by processor time, side by
// side in the summary.
#include <benchmark/benchmark.h>

#include <algorithm>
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

#include <csignal>
#include <ctime>

#include <glib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <zmq.h>

#include <veltoevents/veltoevents.h>

#include "velto_test/bench_figure.h"
#include "velto_test/dev_log.h"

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

// Events that other processes switch on and off beside the sender.
constexpr int kSwitched = 8;

std::string switched_id(int i) { return "switched-" + std::to_string(i); }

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
  for (int i = 0; i < kSwitched; ++i)
    write_file(tree + "/custom-events/" + switched_id(i),
               R"({"message-type": "custom", "is-custom": "1", "message-params": {"message_id": "s"}})");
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

// The raw sender's message, built by hand as a program would that knows the
// event: what does not change (host, program, the event's message-params
// and its group's titles) written out once, the rest for every message:
// the local time, the level and facility names, the extended parameters
// of the table (quoted as JSON), the unique id.
struct RawEvent {
  std::string params;  // "\"velto-custom\":{" and the message-params members
  std::string titles;  // the group's titles
};
RawEvent g_raw_event;
RawEvent g_raw_cycle[kCycle];
std::string g_raw_host_and_program;  // ,"HOST":..,"PROGRAM":..

void append_quoted(std::string &out, const char *text) {
  out += '"';
  for (const char *c = text; *c; ++c) {
    switch (*c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (static_cast<unsigned char>(*c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", *c);
          out += escaped;
        } else {
          out += *c;
        }
    }
  }
  out += '"';
}

RawEvent raw_event(const std::string &message_id) {
  RawEvent event;
  event.params = "\"velto-custom\":{\"message_id\":";
  append_quoted(event.params, message_id.c_str());
  event.params += ",\"name_en\":\"Bench event\",\"name_ru\":\"Событие\"";
  event.titles = ",\"type_ru\":\"Свои\",\"type_en\":\"Custom\"";
  return event;
}

uint32_t g_raw_counter = 0;

void build_raw_message(const RawEvent &event, VlevExtendedEventParams *params, std::string &out) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  char date[64];
  strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S%z", &local);
  out = "{\"ISODATE\":\"";
  out += date;
  out += '"';
  out += g_raw_host_and_program;
  out += ",\"PRIORITY\":\"notice\",\"FACILITY\":\"user\",\"MSG\":{";
  out += event.params;
  GHashTableIter it;
  gpointer name, value;
  g_hash_table_iter_init(&it, params->table);
  while (g_hash_table_iter_next(&it, &name, &value)) {
    out += ',';
    append_quoted(out, static_cast<const char *>(name));
    out += ':';
    append_quoted(out, static_cast<const char *>(value));
  }
  out += event.titles;
  char id[64];
  std::snprintf(id, sizeof id, ",\"unique_id\":\"%ld.%03ld:%u\"}}}", static_cast<long>(now.tv_sec),
                now.tv_nsec / 1000000, ++g_raw_counter);
  out += id;
}

// The library's message with its time and unique id taken out, to compare
// the raw sender's with it.
std::string without_time_and_id(const std::string &message) {
  std::string text = message;
  const size_t date = text.find("\"ISODATE\":\"") + 11;
  text.erase(date, text.find('"', date) - date);
  const size_t id = text.find("\"unique_id\":\"") + 13;
  text.erase(id, text.find('"', id) - id);
  return text;
}

void BM_ZeroMqRawBuilder(benchmark::State &state) {
  std::string message;
  send_raw(state, [&message](void *push) {
    build_raw_message(g_raw_event, g_params, message);
    zmq_send(push, message.data(), message.size(), ZMQ_DONTWAIT);
  });
}

void BM_ZeroMqRawBuilderCycle(benchmark::State &state) {
  std::string message;
  int next = 0;
  send_raw(state, [&](void *push) {
    build_raw_message(g_raw_cycle[next], g_params, message);
    zmq_send(push, message.data(), message.size(), ZMQ_DONTWAIT);
    next = next + 1 == kCycle ? 0 : next + 1;
  });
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

// kSwitched processes, each switching its own event on and off for as long
// as the object lives: every switch takes the settings lock and rewrites
// the override file and the audit rules file.
class Switchers {
 public:
  Switchers() {
    std::fflush(nullptr);
    for (int i = 0; i < kSwitched; ++i) {
      const pid_t child = fork();
      if (child == 0) {
        // A switch that waited out the lock says so: not this run's figure.
        freopen("/dev/null", "w", stderr);
        const std::string id = switched_id(i);
        if (vlev_init() != 0) _exit(1);
        for (;;) {
          vlev_disable_event(id.c_str());
          vlev_enable_event(id.c_str());
        }
      }
      children_.push_back(child);
    }
  }
  ~Switchers() {
    for (const pid_t child : children_) kill(child, SIGKILL);
    for (const pid_t child : children_) waitpid(child, nullptr, 0);
  }
  Switchers(const Switchers &) = delete;
  Switchers &operator=(const Switchers &) = delete;

 private:
  std::vector<pid_t> children_;
};

// This thread's processor time, in ns.
uint64_t thread_processor_ns() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

// Create-and-register of a known event against vlev_register_event2 of it,
// beside the switchers: batches of the one and of the other in turn (which
// goes first alternates), each timed by this thread's processor time; the
// median of the pairs' ratios. Both batches of a pair meet the same load, so
// the ratio holds on a busy machine too.
double known_event_ratio(int transport, int pairs) {
  use_transport(transport);
  Switchers switchers;
  constexpr int kCalls = 200;  // well below the daemon socket's queue
  std::atomic<uint64_t> &received = transport == VLEV_TRANSPORT_SYSLOG ? g_syslog_received : g_daemon_received;
  uint64_t sent = received;
  std::vector<double> ratios;
  for (int pair = 0; pair < pairs; ++pair) {
    uint64_t cost[2] = {0, 0};
    for (int turn = 0; turn < 2; ++turn) {
      const int which = (pair + turn) % 2;  // 0: register, 1: create-and-register
      const uint64_t start = thread_processor_ns();
      for (int i = 0; i < kCalls; ++i) {
        if (which == 0)
          vlev_register_event2("bench-ev", 8, 5);
        else
          vlev_create_and_register_event2("bench-ev", "Bench event", "Событие", 8, 5);
      }
      cost[which] = thread_processor_ns() - start;
      // The receiver takes what was sent before the next batch.
      sent += kCalls;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
      while (received < sent && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
      sent = received;
    }
    ratios.push_back(static_cast<double>(cost[1]) / static_cast<double>(cost[0]));
  }
  std::sort(ratios.begin(), ratios.end());
  return ratios[ratios.size() / 2];
}

// The slowest create-and-register of a known event, in ms, over `seconds`
// of calls beside the switchers.
double slowest_create_and_register(int transport, int seconds) {
  use_transport(transport);
  Switchers switchers;
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  Clock::duration slowest{};
  while (Clock::now() < end) {
    const auto start = Clock::now();
    vlev_create_and_register_event2("bench-ev", "Bench event", "Событие", 8, 5);
    slowest = std::max(slowest, Clock::now() - start);
    // A pause now and then, so that the receivers keep up.
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return std::chrono::duration<double, std::milli>(slowest).count();
}

constexpr int kRepetitions = 5;
BENCHMARK(BM_SyslogLibrary)->Repetitions(kRepetitions);
BENCHMARK(BM_SyslogRaw)->Repetitions(kRepetitions);
BENCHMARK(BM_SyslogRawKeptOpen)->Repetitions(kRepetitions);
BENCHMARK(BM_ZeroMqLibrary)->Repetitions(kRepetitions);
BENCHMARK(BM_ZeroMqRaw)->Repetitions(kRepetitions);
BENCHMARK(BM_ZeroMqLibraryCycle)->Repetitions(kRepetitions);
BENCHMARK(BM_ZeroMqRawCycle)->Repetitions(kRepetitions);
BENCHMARK(BM_ZeroMqRawBuilder)->Repetitions(kRepetitions);
BENCHMARK(BM_ZeroMqRawBuilderCycle)->Repetitions(kRepetitions);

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

  // The raw sender's constant parts, and a check that it builds the
  // library's message, time and unique id aside.
  char host[256] = "";
  gethostname(host, sizeof host);
  g_raw_host_and_program = ",\"HOST\":";
  append_quoted(g_raw_host_and_program, host);
  g_raw_host_and_program += ",\"PROGRAM\":";
  append_quoted(g_raw_host_and_program, program_invocation_name);
  g_raw_event = raw_event("bench_ev");
  for (int i = 0; i < kCycle; ++i) g_raw_cycle[i] = raw_event(g_cycle_ids[i]);
  std::string raw;
  build_raw_message(g_raw_event, g_params, raw);
  if (without_time_and_id(raw) != without_time_and_id(g_message)) {
    std::fprintf(stderr, "the raw sender's message differs from the library's:\n%s\n%s\n", raw.c_str(),
                 g_message.c_str());
    return 1;
  }

  const int log_fd = velto_test::bind_dev_log();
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

  print_ratio(reporter, "BM_SyslogLibrary", "BM_SyslogRaw", {"<=", 1.3}, kNoTarget);
  print_ratio(reporter, "BM_ZeroMqLibrary", "BM_ZeroMqRawBuilder", kNoTarget, {"<=", 1.1});
  print_ratio(reporter, "BM_ZeroMqLibraryCycle", "BM_ZeroMqRawBuilderCycle", kNoTarget, {"<=", 1.1});
  print_ratio(reporter, "BM_ZeroMqLibrary", "BM_ZeroMqRaw", kNoTarget, kNoTarget);
  print_ratio(reporter, "BM_ZeroMqLibraryCycle", "BM_ZeroMqRawCycle", kNoTarget, kNoTarget);
  print_ratio(reporter, "BM_ZeroMqRawBuilder", "BM_ZeroMqRaw", kNoTarget, kNoTarget);
  // Beside the switchers, with the receivers still counting.
  for (const auto &[name, transport] :
       {std::pair{"system log", VLEV_TRANSPORT_SYSLOG}, std::pair{"ZeroMQ", VLEV_TRANSPORT_EVENTS_DAEMON}}) {
    const std::string beside = std::string(" of a known event beside ") + std::to_string(kSwitched) +
                               " switching processes, " + name;
    velto_test::bench_figure(("create-and-register / register" + beside + ", processor time").c_str(),
                             known_event_ratio(transport, 301), "x", "<=", 1.1);
    velto_test::bench_figure(("slowest create-and-register" + beside).c_str(),
                             slowest_create_and_register(transport, 5), "ms", "<=", 100);
  }
  g_stop = true;
  syslog_counter.join();
  daemon_counter.join();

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
