// Cost of one switch (vlev_enable_event / vlev_disable_event) with 2,000
// custom events over 40 groups, written into the tree and the override file
// as creation writes them, in two processes' registries:
//   created elsewhere: loaded before other processes created the events (a
//     switch takes them in: it reads their files);
//   known: loaded after, so that it already knows every event (a switch
//     finds the tree as it was, from its folders alone).
// Every switch re-reads the override file and rebuilds the audit rules from
// the events as they stand.
//
// Figures (medians of alternated rounds):
//   per switch with events created elsewhere, against one fresh vlev_init of
//   the same tree (target: below);
//   with --baseline <libveltoevents.so.1 of another build>, both cases of
//   that build side by side, each registry in a link-map namespace of its
//   own (target: the ratio this / baseline at most 1). For the case of a
//   process that knows every event, the baseline is the build before the
//   round of mends that made switches read the tree (the first parent of
//   the merge "issue-58", built from "git archive"); for events created
//   elsewhere that build read none of their files, so that ratio shows the
//   cost of reading them.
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
constexpr int kSwitchRounds = 41;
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

// One registry of one build, and its switch times.
struct Registry {
  Registry(const std::string &file, const std::string &dir) : library(file, dir) {}
  Library library;  // holds the texts the library's locations point at: never moved
  std::vector<double> switches;
};

struct Side {
  Side(const char *name, const std::string &file, const std::string &dir)
      : name(name), elsewhere(file, dir + "/elsewhere"), known(file, dir + "/known") {}
  const char *name;
  Registry elsewhere, known;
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
    if (side->elsewhere.library.init() != 0) return 2;
    side->elsewhere.library.create_elsewhere();
    side->known.library.create_elsewhere();
    if (side->known.library.init() != 0) return 2;
    for (Registry *r : {&side->elsewhere, &side->known}) r->library.disable("switched");  // a first switch, untimed
  }
  for (int round = 0; round < kSwitchRounds; ++round) {
    for (Side *side : sides) {
      for (Registry *r : {&side->elsewhere, &side->known}) {
        int answer = 0;
        r->switches.push_back(seconds_of([&] {
          answer = round % 2 ? r->library.disable("switched") : r->library.enable("switched");
        }));
        if (answer != 0) return 2;
      }
    }
  }
  for (Side *side : sides) side->elsewhere.library.free();
  for (int round = 0; round < kInitRounds; ++round) {
    for (Side *side : sides) {
      int answer = 0;
      side->inits.push_back(seconds_of([&] { answer = side->elsewhere.library.init(); }));
      side->elsewhere.library.free();
      if (answer != 0) return 2;
    }
  }
  for (const Side *side : sides)
    std::printf("%s: per switch %.2f ms with events created elsewhere, %.2f ms knowing them all; "
                "fresh vlev_init %.2f ms (medians of %d and %d, alternated)\n",
                side->name, median(side->elsewhere.switches) * 1e3, median(side->known.switches) * 1e3,
                median(side->inits) * 1e3, kSwitchRounds, kInitRounds);
  const double elsewhere = median(sides[0]->elsewhere.switches);
  const double known = median(sides[0]->known.switches);
  velto_test::bench_figure("switch with 2,000 events created elsewhere, per fresh vlev_init",
                           elsewhere / median(sides[0]->inits), "x", "<", 1);
  velto_test::bench_figure("switch with 2,000 events created elsewhere", elsewhere * 1e3, "ms");
  velto_test::bench_figure("switch knowing all 2,000 events", known * 1e3, "ms");
  if (sides.size() > 1) {
    velto_test::bench_figure("switch with 2,000 events created elsewhere, per baseline's",
                             elsewhere / median(sides[1]->elsewhere.switches), "x");
    velto_test::bench_figure("switch knowing all 2,000 events, per baseline's",
                             known / median(sides[1]->known.switches), "x", "<=", 1);
  }
  fs::remove_all(dir);
  return 0;
}
