// Cost of one switch (vlev_enable_event / vlev_disable_event) in a process
// whose registry was loaded before other processes created many events:
// 2,000 custom events over 40 groups, written into the tree and the override
// file as creation writes them, after this process's vlev_init. Every
// switch lists the tree, re-reads the override file and rebuilds the audit
// rules from the events as they stand.
//
// Figures (medians of alternated rounds):
//   per switch, against one fresh vlev_init of the same tree (target: below);
//   with --baseline <libveltoevents.so.1 of another build>, the same switch
//   of that build side by side, each library in a link-map namespace of its
//   own (target: the ratio this / baseline at most 1).
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "velto_test/bench_figure.h"

namespace fs = std::filesystem;

namespace {

constexpr int kGroups = 40;
constexpr int kEventsPerGroup = 50;
constexpr int kSwitchRounds = 15;
constexpr int kInitRounds = 7;

void write_file(const std::string &file, const std::string &text) {
  fs::create_directories(fs::path(file).parent_path());
  std::ofstream(file) << text;
}

// One events library, loaded apart from any other, with its own registry.
class Library {
 public:
  Library(const std::string &file, const std::string &dir) : dir_(dir) {
    handle_ = dlmopen(LM_ID_NEWLM, file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
      std::fprintf(stderr, "cannot load %s: %s\n", file.c_str(), dlerror());
      std::exit(2);
    }
    init = reinterpret_cast<int (*)()>(dlsym(handle_, "vlev_init"));
    free = reinterpret_cast<void (*)()>(dlsym(handle_, "vlev_free"));
    enable = reinterpret_cast<int (*)(const char *)>(dlsym(handle_, "vlev_enable_event"));
    disable = reinterpret_cast<int (*)(const char *)>(dlsym(handle_, "vlev_disable_event"));
    locations_ = {dir + "/tree", dir + "/override.conf", dir + "/audit.rules", dir + "/none.notifyrc"};
    const char *names[] = {"path", "override_path", "audit_rules_path", "notifyrc_path"};
    for (size_t i = 0; i < locations_.size(); ++i)
      *static_cast<char **>(dlsym(handle_, names[i])) = locations_[i].data();
    write_file(dir + "/tree/base/base", R"({"group-params": {"name_en": "Base", "name_ru": "База"}})");
    write_file(dir + "/tree/base/switched", R"({"message-audit-rules": ["-w /switched -p wa"]})");
    write_file(dir + "/override.conf", "{}\n");
    write_file(dir + "/audit.rules", "");
  }

  // The events other processes create, as creation writes them.
  void create_elsewhere() const {
    std::string overrides = "{\n  \"switched\":{\n    \"enabled\":\"1\"\n  }";
    for (int g = 0; g < kGroups; ++g) {
      const std::string group = "group-" + std::to_string(g);
      write_file(dir_ + "/tree/" + group + "/" + group,
                 R"({"is-custom": "1", "group-params": {"name_en": "G", "name_ru": "Г"}})");
      for (int e = 0; e < kEventsPerGroup; ++e) {
        const std::string id = group + "-event-" + std::to_string(e);
        std::string message_id = id;
        std::replace(message_id.begin(), message_id.end(), '-', '_');
        write_file(dir_ + "/tree/" + group + "/" + id,
                   "{\n  \"message-type\":\"custom\",\n  \"is-custom\":\"1\",\n  \"message-group-values\":[\n    \"" +
                       id + "\"\n  ],\n  \"message-params\":{\n    \"message_id\":\"" + message_id +
                       "\",\n    \"name_en\":\"Event\",\n    \"name_ru\":\"Событие\"\n  }\n}\n");
        overrides += ",\n  \"" + id + "\":{\n    \"enabled\":\"1\"\n  }";
      }
    }
    write_file(dir_ + "/override.conf", overrides + "\n}\n");
  }

  int (*init)() = nullptr;
  void (*free)() = nullptr;
  int (*enable)(const char *) = nullptr;
  int (*disable)(const char *) = nullptr;

 private:
  void *handle_ = nullptr;
  std::string dir_;
  std::vector<std::string> locations_;
};

double seconds_of(const auto &call) {
  const auto start = std::chrono::steady_clock::now();
  call();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Side {
  Side(const char *name, const std::string &file, const std::string &dir) : name(name), library(file, dir) {}
  const char *name;
  Library library;  // holds the texts the library's locations point at: never moved
  std::vector<double> switches;
  std::vector<double> inits;
};

}  // namespace

int main(int argc, char **argv) {
  std::string baseline;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--baseline") == 0) baseline = argv[i + 1];
  char templ[] = "/tmp/vlev-switch-bench.XXXXXX";
  const std::string dir = mkdtemp(templ);

  std::vector<std::unique_ptr<Side>> all;
  all.push_back(std::make_unique<Side>("this build", LIBVELTOEVENTS, dir + "/this"));
  if (!baseline.empty()) all.push_back(std::make_unique<Side>("baseline", baseline, dir + "/baseline"));
  std::vector<Side *> sides;
  for (const auto &side : all) sides.push_back(side.get());
  for (Side *side : sides) {
    if (side->library.init() != 0) return 2;
    side->library.create_elsewhere();
    side->library.disable("switched");  // a first switch, untimed
  }
  for (int round = 0; round < kSwitchRounds; ++round) {
    for (Side *side : sides) {
      int answer = 0;
      side->switches.push_back(seconds_of([&] {
        answer = round % 2 ? side->library.disable("switched") : side->library.enable("switched");
      }));
      if (answer != 0) return 2;
    }
  }
  for (Side *side : sides) side->library.free();
  for (int round = 0; round < kInitRounds; ++round) {
    for (Side *side : sides) {
      int answer = 0;
      side->inits.push_back(seconds_of([&] { answer = side->library.init(); }));
      side->library.free();
      if (answer != 0) return 2;
    }
  }
  for (const Side *side : sides)
    std::printf("%s: per switch %.2f ms, fresh vlev_init %.2f ms (medians of %d and %d, alternated)\n", side->name,
                median(side->switches) * 1e3, median(side->inits) * 1e3, kSwitchRounds, kInitRounds);
  const double per_switch = median(sides[0]->switches);
  velto_test::bench_figure("switch with 2,000 events created elsewhere, per fresh vlev_init",
                           per_switch / median(sides[0]->inits), "x", "<", 1);
  velto_test::bench_figure("switch with 2,000 events created elsewhere", per_switch * 1e3, "ms");
  if (sides.size() > 1)
    velto_test::bench_figure("switch with 2,000 events created elsewhere, per baseline's",
                             per_switch / median(sides[1]->switches), "x", "<=", 1);
  fs::remove_all(dir);
  return 0;
}
