// Cost growth of the local and classification rule generators, and of one
// devices-file save against one full read at 1,000 and 10,000 rules; each ratio is a figure of the
// shared benchmark report, most with a target.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <veltoevents/veltoevents.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "runner_guard.h"
#include "zolk/classification.h"
#include "zolk/devices_file.h"
#include "zolk/local_rules.h"
#include "velto_test/bench_figure.h"

namespace {

using zolk::device_list_t;
using zolk::device_t;
namespace metadata = zolk::metadata;

metadata::classification_rule_t classification_rule(metadata::device_group_t group, std::string name,
                                                    std::uint64_t priority) {
  metadata::classification_rule_t rule;
  rule.group = group;
  rule.name = std::move(name);
  rule.description = "@" + rule.name;
  rule.expressions = {"SUBSYSTEM==\"" + rule.name + "\"", "ATTRS{class}==\"" + rule.name + "\""};
  rule.forced = {"SUBSYSTEM==\"" + rule.name + "\", ATTRS{removable}==\"removable\""};
  rule.priority = priority;
  rule.tunable = priority % 2 == 0;
  rule.actions[metadata::allow] = {"ENV{ZOLK_ALLOWED}=\"1\""};
  rule.actions[metadata::by_rule] = {"MODE=\"%E{ZOLK_MODE}\""};
  rule.actions[metadata::block] = {"ENV{ZOLK_BLOCKED}=\"1\""};
  return rule;
}

metadata::metadata_t small_metadata() {
  metadata::metadata_t m;
  for (char const* type : {"camera", "hid", "hub", "storage"})
    m.rules.push_back(classification_rule(metadata::device_group_t::type, type, m.rules.size()));
  for (char const* bus : {"pci", "usb"})
    m.rules.push_back(classification_rule(metadata::device_group_t::bus, bus, m.rules.size()));
  m.generation.audit = {"ENV{ZOLK_TYPE}==\"?*\", RUN+=\"/bin/true\""};
  return m;
}

metadata::metadata_t scaled_metadata(int count) {
  std::map<std::string, metadata::classification_rule_t> by_name;
  for (int i = 0; i < count; ++i) {
    auto group = i % 2 ? metadata::device_group_t::bus : metadata::device_group_t::type;
    std::string name = (i % 2 ? "bus" : "type") + std::to_string(i);
    by_name.emplace(name, classification_rule(group, name, static_cast<std::uint64_t>(count - i) % 97));
  }
  metadata::metadata_t m;
  for (auto& [name, rule] : by_name)
    m.rules.push_back(std::move(rule));
  m.generation.header = {"ENV{ZOLK_TYPES}=\"\""};
  m.generation.footer = {"ENV{ZOLK_TYPES}=\"$env{ZOLK_TYPES}:\""};
  return m;
}

// A realistic mix: serial and vendor, type, type on a bus by_rule, bus block.
device_list_t device_rules(int count) {
  device_list_t devices;
  for (int i = 0; i < count; ++i) {
    device_t device;
    device.name = "rule" + std::to_string(i);
    device.enabled = true;
    device.description = "rule number " + std::to_string(i);
    switch (i % 4) {
      case 0:
        device.type = metadata::allow;
        device.expressions = {"serial==Generic_Flash_" + std::to_string(i) + "-0:0", "vendor==0781"};
        break;
      case 1:
        device.type = metadata::block;
        device.expressions = {"type==" + std::string(i % 8 == 1 ? "hid" : "camera")};
        break;
      case 2:
        device.type = metadata::by_rule;
        device.expressions = {"type==storage", "bus==usb", "serial==S" + std::to_string(i)};
        break;
      default:
        device.type = metadata::block;
        device.expressions = {"bus==" + std::string(i % 8 == 3 ? "usb" : "pci"), "model==" + std::to_string(i % 10000)};
    }
    devices.push_back(std::move(device));
  }
  return devices;
}

void prepare_fixed_paths() {
  std::filesystem::create_directories("/etc/torvik/ZOLK");
  std::ofstream("/etc/torvik/ZOLK/rules.cfg");
}

void BM_LocalRules(benchmark::State& state) {
  prepare_fixed_paths();
  metadata::metadata_t m = small_metadata();
  device_list_t devices = device_rules(static_cast<int>(state.range(0)));
  for (auto _ : state)
    zolk::generate_local_rules(m, devices, true, false, true);
}

void BM_Classification(benchmark::State& state) {
  metadata::metadata_t m = scaled_metadata(static_cast<int>(state.range(0)));
  for (auto _ : state)
    zolk::classification::generate(m, true, false, "/run/99-zolk-classification.rules");
}

void write_devices_file(int count) {
  prepare_fixed_paths();
  std::ofstream("/etc/torvik/ZOLK/devices.cfg");
  // One whole-file write through the library's own writer, not count saves.
  libconfig::Config config;
  for (auto const& device : device_rules(count)) {
    libconfig::Setting& group = config.getRoot().add(device.name, libconfig::Setting::TypeGroup);
    group.add("type", libconfig::Setting::TypeString) = metadata::action_rule_type(device.type);
    group.add("enabled", libconfig::Setting::TypeBoolean) = true;
    libconfig::Setting& list = group.add("expressions", libconfig::Setting::TypeList);
    for (auto const& e : device.expressions)
      list.add(libconfig::Setting::TypeString) = e;
  }
  config.writeFile("/etc/torvik/ZOLK/devices.cfg");
}

// Milliseconds of one call.
template <typename Work>
double milliseconds(Work work) {
  auto const start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// One save of one rule against one full read of the same file, alternated so
// that other work on the machine hits both alike; medians.
void save_against_read(int count, int runs) {
  write_devices_file(count);
  device_t const device = zolk::load_device("rule5");
  std::vector<double> reads, saves;
  for (int run = 0; run < runs; ++run) {
    reads.push_back(milliseconds([] { benchmark::DoNotOptimize(zolk::load_devices()); }));
    saves.push_back(milliseconds([&] { zolk::save_device("rule5", device, true); }));
  }
  double const read = median(reads), save = median(saves);
  std::printf("devices file of %d rules: load_devices %.1f ms, save_device of one rule %.1f ms (medians of %d)\n",
              count, read, save, runs);
  std::string const what = "save_device of one rule / load_devices, " + std::string(count == 1000 ? "1,000" : "10,000") +
                           " rules";
  velto_test::bench_figure(what.c_str(), save / read, "x", "<=", 1.5);
}

// Keeps each benchmark's time per iteration for the ratios.
class ratio_reporter_t : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(std::vector<Run> const& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (auto const& run : runs)
      times_[run.benchmark_name()] = run.GetAdjustedRealTime();
  }
  // The ratio of two runs' times, or none when a filter left one out.
  std::optional<double> ratio(std::string const& numerator, std::string const& denominator) const {
    auto n = times_.find(numerator), d = times_.find(denominator);
    if (n == times_.end() || d == times_.end())
      return std::nullopt;
    return n->second / d->second;
  }

 private:
  std::map<std::string, double> times_;
};

// A figure without target when no target is given.
void ratio_figure(char const* what, std::optional<double> ratio, std::optional<double> target = std::nullopt) {
  if (ratio)
    velto_test::bench_figure(what, *ratio, "x", target ? "<=" : "", target.value_or(0));
}

// Every save reports an event: a settings tree of its own lets the events
// library initialise, so the reporting path timed is the working one. The
// one-time definition of each event type restarts the log daemon through the
// recording stand-ins.
void prepare_events(std::filesystem::path const& dir) {
  std::filesystem::create_directories(dir / "tree/custom-events");
  std::ofstream(dir / "override.conf") << "{}";
  path = ::strdup((dir / "tree").c_str());
  override_path = ::strdup((dir / "override.conf").c_str());
  audit_rules_path = ::strdup((dir / "velto-syslog.rules").c_str());
  notifyrc_path = ::strdup((dir / "custom-events.notifyrc").c_str());
  ::setenv("RECORD_LOG", (dir / "record.log").c_str(), 1);
  ::setenv("PATH", (std::string(ZOLK_STUBS_DIR) + ":" + std::getenv("PATH")).c_str(), 1);
}

}  // namespace

// Ratios of the generators use the median of five repetitions.
BENCHMARK(BM_LocalRules)->Arg(1000)->Arg(10000)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Classification)->Arg(1000)->Arg(10000)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  char const* const fixed[] = {"/etc/torvik", "/etc/udev/rules.d", "/run", "/dev"};
  zolk_test_require_runner(fixed, std::size(fixed));
  char events_dir[] = "/tmp/zolk-bench-events.XXXXXX";
  if (::mkdtemp(events_dir) == nullptr)
    return 1;
  prepare_events(events_dir);
  ratio_reporter_t reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  ratio_figure("local rules file, 10,000 / 1,000 device rules",
               reporter.ratio("BM_LocalRules/10000/repeats:5_median", "BM_LocalRules/1000/repeats:5_median"), 12);
  // For information only: real metadata holds tens of rules and 10,000 take
  // milliseconds; the growth beyond that is memory access in priority order.
  ratio_figure("classification rules file, 10,000 / 1,000 metadata rules",
               reporter.ratio("BM_Classification/10000/repeats:5_median", "BM_Classification/1000/repeats:5_median"));
  for (int const count : {1000, 10000})
    save_against_read(count, 9);
  benchmark::Shutdown();
  std::filesystem::remove_all(events_dir);
  return 0;
}
