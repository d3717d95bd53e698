// The audit database changed by many processes at once: every change a
// call answered with 1 is in it afterwards, whether the processes change
// the default masks (each its own audit event) or the masks of subjects of
// their own.
#include <gtest/gtest.h>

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

TEST(AuditMasksAcrossProcesses, EveryProcessKeepsTheBitItEnabled) {
  SettingsFixture fx;
  fx.audit_database("4 - 0x0 0x0\n");
  std::vector<std::string> lost;
  const int failed = in_rounds(
      kProcesses, kRounds, [](int) { return 0; },
      [](int p, int) { return vlev_enable_audit_event(kEvents[p]) == 1 ? 0 : 1; },
      [&](int round) {
        const auto all = entries(fx);
        if (all.size() != 1 || all[0].type != 4 || all[0].success != kAllBits || all[0].fail != kAllBits) {
          std::ostringstream text;
          text << "round " << round << ": " << fx.audit_database_text();
          lost.push_back(text.str());
        }
        fx.audit_database("4 - 0x0 0x0\n");
      });
  EXPECT_EQ(failed, 0) << "processes with a call that did not answer 1";
  EXPECT_TRUE(lost.empty()) << lost.size() << " of " << kRounds << " rounds lost bits, first " << lost.front();
}

TEST(AuditMasksAcrossProcesses, EverySubjectsEntryStays) {
  SettingsFixture fx;
  fx.audit_database("4 - 0x0 0x0\n");
  std::vector<std::string> lost;
  const int failed = in_rounds(
      kProcesses, kRounds, [](int) { return 0; },
      [](int p, int round) {
        const std::string subject = "user" + std::to_string(p);
        return vlevas_set_audit_event(kEvents[round % kProcesses], 1, subject.c_str(), VLEV_AUDIT_SUCCESS) == 1 ? 0
                                                                                                                : 1;
      },
      [&](int round) {
        int subjects = 0;
        for (const Entry &e : entries(fx)) subjects += e.type == 1;
        if (subjects != kProcesses) lost.push_back("round " + std::to_string(round) + ": " + fx.audit_database_text());
        fx.audit_database("4 - 0x0 0x0\n");
      });
  EXPECT_EQ(failed, 0) << "processes with a call that did not answer 1";
  EXPECT_TRUE(lost.empty()) << lost.size() << " of " << kRounds << " rounds lost entries, first " << lost.front();
}

// The audit library's own stores, made by processes at once without this
// library (and its lock): each replaces its entry in the whole database,
// and none is lost.
TEST(AuditMasksAcrossProcesses, TheAuditLibraryKeepsEveryStore) {
  SettingsFixture fx;
  fx.audit_database("4 - 0x0 0x0\n");
  std::vector<std::string> lost;
  const int failed = in_rounds(
      kProcesses, kRounds, [](int) { return 0; },
      [](int p, int round) {
        void *library = dlopen("libtorvik-aud.so.3", RTLD_NOW);
        if (!library) return 1;
        auto open_db = reinterpret_cast<void *(*)()>(dlsym(library, "openauddb_r"));
        auto put = reinterpret_cast<int (*)(void *, aud_ent *)>(dlsym(library, "putaudent_r"));
        auto close_db = reinterpret_cast<void (*)(void *)>(dlsym(library, "closeauddb_r"));
        std::string subject = "user" + std::to_string(p);
        aud_ent entry{1, 0, subject.data(), static_cast<uint32_t>(round + 1), 0};
        void *db = open_db();
        const int stored = db ? put(db, &entry) : -1;
        if (db) close_db(db);
        dlclose(library);
        return stored == 0 ? 0 : 1;
      },
      [&](int round) {
        int subjects = 0;
        for (const Entry &e : entries(fx)) subjects += e.type == 1 && e.success == static_cast<uint32_t>(round + 1);
        if (subjects != kProcesses) lost.push_back("round " + std::to_string(round) + ": " + fx.audit_database_text());
      });
  EXPECT_EQ(failed, 0) << "processes with a store that failed";
  EXPECT_TRUE(lost.empty()) << lost.size() << " of " << kRounds << " rounds lost entries, first " << lost.front();
}

}  // namespace
