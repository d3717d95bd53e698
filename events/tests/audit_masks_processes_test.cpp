// The audit database changed by many processes at once: every change a
// call answered as done is in it afterwards, whether the processes change
// the default masks (each its own audit event) or the masks of subjects of
// their own, through this library or the audit library alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <dlfcn.h>

#include <torvik-aud.h>

#include <veltoevents/veltoevents.h>

#include "processes.h"
#include "settings_fixture.h"

using namespace vlev_test;

namespace {

constexpr int kProcesses = 16;
constexpr int kRounds = 8;

// Sixteen audit events and their bits.
const char *const kEvents[kProcesses] = {"open",  "create", "exec", "delete", "chmod", "chown", "mount", "module",
                                         "uid",   "gid",    "audit", "acl",   "mac",   "cap",   "chroot", "rename"};
constexpr uint32_t kAllBits = 0xffff;

struct Entry {
  int type = 0;
  std::string name;
  uint32_t success = 0;
  uint32_t fail = 0;
};

std::vector<Entry> entries(const SettingsFixture &fx) {
  std::vector<Entry> all;
  std::istringstream lines(fx.audit_database_text());
  std::string type, name, success, fail;
  while (lines >> type >> name >> success >> fail)
    all.push_back({std::stoi(type), name, static_cast<uint32_t>(std::stoul(success, nullptr, 16)),
                   static_cast<uint32_t>(std::stoul(fail, nullptr, 16))});
  return all;
}

// A store made through the audit library alone, without this library (and
// its lock): each replaces its entry in the whole database.
int store_directly(int type, const std::string &subject, uint32_t success) {
  void *library = dlopen("libtorvik-aud.so.3", RTLD_NOW);
  if (!library) return -1;
  auto open_db = reinterpret_cast<void *(*)()>(dlsym(library, "openauddb_r"));
  auto put = reinterpret_cast<int (*)(void *, aud_ent *)>(dlsym(library, "putaudent_r"));
  auto close_db = reinterpret_cast<void (*)(void *)>(dlsym(library, "closeauddb_r"));
  std::string name = subject;
  aud_ent entry{type, 0, name.data(), success, 0};
  void *db = open_db();
  const int stored = db ? put(db, &entry) : -1;
  if (db) close_db(db);
  dlclose(library);
  return stored;
}

// Each round every process makes its change at once with the others; after
// the round the database holds every change, and starts anew.
TEST(AuditMasksAcrossProcesses, EveryChangeAnsweredIsKept) {
  struct Case {
    const char *what;
    bool (*change)(int process, int round);  // answered as done
    bool (*kept)(const std::vector<Entry> &entries, int round);
  };
  const Case cases[] = {
      {"each process enables its audit event in the default masks",
       [](int p, int) { return vlev_enable_audit_event(kEvents[p]) == 1; },
       [](const std::vector<Entry> &all, int) {
         return all.size() == 1 && all[0].type == 4 && all[0].success == kAllBits && all[0].fail == kAllBits;
       }},
      {"each process sets an audit event of a subject of its own",
       [](int p, int round) {
         return vlevas_set_audit_event(kEvents[round % kProcesses], 1, ("user" + std::to_string(p)).c_str(),
                                       VLEV_AUDIT_SUCCESS) == 1;
       },
       [](const std::vector<Entry> &all, int) {
         return std::count_if(all.begin(), all.end(), [](const Entry &e) { return e.type == 1; }) == kProcesses;
       }},
      {"each process stores an entry through the audit library alone",
       [](int p, int round) { return store_directly(1, "user" + std::to_string(p), round + 1) == 0; },
       [](const std::vector<Entry> &all, int round) {
         return std::count_if(all.begin(), all.end(), [&](const Entry &e) {
                  return e.type == 1 && e.success == static_cast<uint32_t>(round + 1);
                }) == kProcesses;
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SettingsFixture fx;
    fx.audit_database("4 - 0x0 0x0\n");
    std::vector<std::string> lost;
    const int failed = in_rounds(
        kProcesses, kRounds, [](int) { return 0; },
        [&](int p, int round) { return asked_again_when_refused([&] { return c.change(p, round) ? 0 : 1; }); },
        [&](int round) {
          if (!c.kept(entries(fx), round)) lost.push_back("round " + std::to_string(round) + ": " + fx.audit_database_text());
          fx.audit_database("4 - 0x0 0x0\n");
        });
    EXPECT_EQ(failed, 0) << "processes with a change that failed";
    EXPECT_TRUE(lost.empty()) << lost.size() << " of " << kRounds << " rounds lost changes, first " << lost.front();
  }
}

}  // namespace
