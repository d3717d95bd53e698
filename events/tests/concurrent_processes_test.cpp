// Several processes, each with a registry loaded before the others changed
// anything, switch, change and create events that carry audit rules: the
// audit rules file always holds exactly the rules of the events the override
// file has enabled, and the notifier list keeps every entry, its link and
// its mode.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <csignal>
#include <cstdio>

#include <glib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <veltoevents/veltoevents.h>

#include "processes.h"
#include "settings_fixture.h"

using namespace vlev_test;
namespace fs = std::filesystem;

namespace {

// t0 and t1 shipped disabled, t2 and t3 enabled; t3 and t4 share a rule.
void rules_tree(SettingsFixture &fx) {
  fx.group("g", "{}")
      .event("g", "t0", R"({"enabled": "0", "message-audit-rules": ["-w /t0 -p wa"]})")
      .event("g", "t1", R"({"enabled": "0", "message-audit-rules": ["-w /t1 -p wa"]})")
      .event("g", "t2", R"({"message-audit-rules": ["-w /t2 -p wa"]})")
      .event("g", "t3", R"({"message-audit-rules": ["-w /t3 -p wa", "-w /shared -p wa"]})")
      .event("g", "t4", R"({"enabled": "0", "message-audit-rules": ["-w /shared -p wa", "-w /t4 -p wa"]})")
      .group("custom-events", R"({"is-custom": "1", "group-params": {"name_en": "Custom", "name_ru": "Свои"}})")
      .audit_rules("-w /t2 -p wa\n-w /t3 -p wa\n-w /shared -p wa\n");
}

void add_strings(std::set<std::string> &rules, json_object *list) {
  if (!json_object_is_type(list, json_type_array)) return;
  for (size_t i = 0; i < json_object_array_length(list); ++i) {
    json_object *rule = json_object_array_get_idx(list, i);
    if (json_object_is_type(rule, json_type_string)) rules.insert(json_object_get_string(rule));
  }
}

// The rules of every event (or of those the override file has enabled),
// read from the files as another reader would: the entry's rules stand in
// for the event file's; no entry means the shipped state.
std::set<std::string> rules_of_events(const SettingsFixture &fx, bool enabled_only) {
  const JsonDoc overrides = read_json(fx.override_file());
  std::set<std::string> rules;
  for (const auto &group : fs::directory_iterator(fx.tree())) {
    for (const auto &file : fs::directory_iterator(group.path())) {
      const std::string id = file.path().filename();
      if (id == group.path().filename()) continue;
      const JsonDoc event = read_json(file.path());
      json_object *entry = overrides.at({id.c_str()});
      const bool enabled = entry ? overrides.text({id.c_str(), "enabled"}) != "0" &&
                                       overrides.at({id.c_str(), "enabled"}) != nullptr
                                 : event.text({"enabled"}) != "0";
      if (enabled_only && !enabled) continue;
      json_object *own = overrides.at({id.c_str(), "message-audit-rules"});
      add_strings(rules, own ? own : event.at({"message-audit-rules"}));
    }
  }
  return rules;
}

std::set<std::string> rules_of_enabled_events(const SettingsFixture &fx) { return rules_of_events(fx, true); }

std::set<std::string> rules_file(const SettingsFixture &fx) {
  const auto lines = read_lines(fx.audit_rules_file());
  return {lines.begin(), lines.end()};
}

// The rules that events list and that the rules file holds although no
// enabled event lists them, or lacks although one does: where the two files
// disagree. Lines no event lists (another program's) are not judged.
std::set<std::string> out_of_step(const SettingsFixture &fx) {
  const auto enabled = rules_of_enabled_events(fx);
  const auto file = rules_file(fx);
  std::set<std::string> wrong;
  for (const auto &rule : rules_of_events(fx, false))
    if (enabled.count(rule) != file.count(rule)) wrong.insert(rule);
  return wrong;
}

// The case as it first showed: B loaded its registry before A switched.
TEST(ConcurrentAuditRules, EveryWriteStartsFromWhatOthersWrote) {
  SettingsFixture fx;
  rules_tree(fx);
  ASSERT_EQ(vlev_init(), 0);  // B
  // Calls joined by || stop at the first failure, which answers 1.
  const auto in_a = [](const std::function<int()> &change) {
    return in_another_process([&] { return vlev_init() == 0 ? std::to_string(change()) : "<init failed>"; });
  };
  ASSERT_EQ(in_a([] { return vlev_enable_event("t0") || vlev_disable_event("t2"); }), "0");
  ASSERT_EQ(rules_file(fx), rules_of_enabled_events(fx));

  struct Step {
    const char *what;
    std::function<int()> change;  // by B
  };
  const Step steps[] = {
      {"B enables t1", [] { return vlev_enable_event("t1"); }},
      {"B changes enabled t3", [] { return vlev_set_event_param("t3", nullptr, "note", "\"b\""); }},
      {"B changes disabled t4", [] { return vlev_set_event_param("t4", nullptr, "note", "\"b\""); }},
      {"B creates c and gives it a rule",
       [] {
         return vlev_create_event2("c", "C", "Ц") ||
                vlev_set_event_param("c", nullptr, "message-audit-rules", R"(["-w /c -p wa"])");
       }},
  };
  for (const Step &step : steps) {
    SCOPED_TRACE(step.what);
    ASSERT_EQ(step.change(), 0);
    EXPECT_EQ(rules_file(fx), rules_of_enabled_events(fx));
    // A switches again in between, and disables what B made.
    ASSERT_EQ(in_a([] { return vlev_disable_event("t0") || vlev_enable_event("t0"); }), "0");
  }
  ASSERT_EQ(in_a([] { return vlev_disable_event("c") || vlev_enable_event("t4"); }), "0");
  ASSERT_EQ(vlev_disable_event("t1"), 0) << "B's rebuild takes in c, which A disabled";
  EXPECT_EQ(rules_file(fx), rules_of_enabled_events(fx));
  EXPECT_EQ(rules_file(fx).count("-w /c -p wa"), 0u);
  vlev_deinit();
}

// B's changes take the rules of an event another process made from its
// file, and again after that process changed them there.
TEST(ConcurrentAuditRules, RulesOfAnEventFileChangedElsewhereAreReadAgain) {
  SettingsFixture fx;
  rules_tree(fx);
  ASSERT_EQ(vlev_init(), 0);  // B
  const auto in_a = [](const char *rules) {
    return in_another_process([=] {
      return std::to_string(vlev_init() ||
                            (vlev_is_event_enabled("c") < 0 && vlev_create_event2("c", "C", "Ц")) ||
                            vlev_set_default_custom_event_param("c", nullptr, "message-audit-rules", rules));
    });
  };
  ASSERT_EQ(in_a(R"(["-w /c-first -p wa"])"), "0");
  ASSERT_EQ(vlev_disable_event("t2"), 0);
  EXPECT_EQ(rules_file(fx).count("-w /c-first -p wa"), 1u);
  ASSERT_EQ(in_a(R"(["-w /c-second -p wa"])"), "0");
  ASSERT_EQ(vlev_disable_event("t3"), 0);
  EXPECT_EQ(rules_file(fx), rules_of_enabled_events(fx));
  EXPECT_EQ(rules_file(fx).count("-w /c-second -p wa"), 1u);
  vlev_deinit();
}

// Many processes at once, round after round; the files are compared after
// every round.
TEST(ConcurrentAuditRules, RulesFileFollowsTheOverrideFileRoundAfterRound) {
  constexpr int kProcesses = 5;
  constexpr int kRounds = 5;
  SettingsFixture fx;
  rules_tree(fx);
  std::vector<std::string> mismatches;
  const int failed = in_rounds(
      kProcesses, kRounds, [](int) { return vlev_init() == 0 ? 0 : 1; },
      [](int p, int r) {
        const std::string shared = "t" + std::to_string((p + r) % 5);
        const std::string changed = "t" + std::to_string((p + 2 * r) % 5);
        const std::string made = "c" + std::to_string(p) + "-" + std::to_string(r);
        const std::string rules = R"(["-w /)" + made + R"( -p wa"])";
        const std::string note = "\"" + made + "\"";
        const std::function<int()> calls[] = {
            [&] { return (p + r) % 2 ? vlev_enable_event(shared.c_str()) : vlev_disable_event(shared.c_str()); },
            [&] { return vlev_set_event_param(changed.c_str(), nullptr, "note", note.c_str()); },
            [&] { return vlev_create_event2(made.c_str(), "C", "Ц"); },
            [&] { return vlev_set_event_param(made.c_str(), nullptr, "message-audit-rules", rules.c_str()); },
        };
        int failures = 0;
        for (const auto &call : calls) failures += asked_again_when_refused(call) != 0;
        if (r % 3 == 2) {
          const std::string earlier = "c" + std::to_string(p) + "-" + std::to_string(r - 1);
          failures += asked_again_when_refused([&] { return vlev_disable_event(earlier.c_str()); }) != 0;
        }
        return failures;
      },
      [&](int r) {
        const auto expected = rules_of_enabled_events(fx);
        if (rules_file(fx) != expected) mismatches.push_back("round " + std::to_string(r));
        const JsonDoc overrides = read_json(fx.override_file());
        for (int p = 0; p < kProcesses; ++p) {
          const std::string made = "c" + std::to_string(p) + "-" + std::to_string(r);
          if (!overrides.at({made.c_str()})) mismatches.push_back("round " + std::to_string(r) + " lost " + made);
        }
      });
  EXPECT_EQ(failed, 0) << "processes with failed calls";
  EXPECT_TRUE(mismatches.empty()) << testing::PrintToString(mismatches);
}

// An enabled event whose many rules make the audit rules file far longer
// than the override file.
void many_rules(SettingsFixture &fx) {
  std::string rules;
  for (int i = 0; i < 60; ++i) rules += std::string(i ? ", " : "") + "\"-w /many/path-" + std::to_string(i) + " -p wa\"";
  fx.event("g", "many", R"({"message-audit-rules": [)" + rules + "]}");
}

// A process killed after it wrote the override file and before it wrote the
// audit rules file (by the file-size limit's signal, which only the longer
// file reaches) leaves the two out of step; the next change, by another
// process, puts the rules file in step again.
TEST(ConcurrentAuditRules, AKillBetweenTheTwoWritesIsRepairedByTheNextChange) {
  SettingsFixture fx;
  rules_tree(fx);
  many_rules(fx);
  ASSERT_EQ(in_another_process([] { return std::to_string(vlev_init() || vlev_enable_event("many")); }), "0");
  ASSERT_EQ(rules_file(fx), rules_of_enabled_events(fx));
  const off_t limit = static_cast<off_t>(read_file(fx.override_file()).size() + 512);
  ASSERT_LT(static_cast<size_t>(limit), read_file(fx.audit_rules_file()).size());

  struct Case {
    const char *what;
    int (*change)();
  };
  const Case killed[] = {
      {"disable t3", [] { return vlev_disable_event("t3"); }},
      {"enable t1", [] { return vlev_enable_event("t1"); }},
      {"new rules for enabled t2", [] { return vlev_set_event_param("t2", nullptr, "message-audit-rules", R"(["-w /t2-new -p wa"])"); }},
      {"disable t2", [] { return vlev_disable_event("t2"); }},
  };
  for (const Case &c : killed) {
    SCOPED_TRACE(c.what);
    const std::string override_before = read_file(fx.override_file());
    const std::string answer = in_another_process([&] {
      if (vlev_init() != 0) return std::string("<init failed>");
      rlimit small{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
      setrlimit(RLIMIT_FSIZE, &small);
      rlimit no_core{0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      signal(SIGXFSZ, SIG_DFL);
      return std::to_string(c.change());
    });
    ASSERT_EQ(answer, "<child failed: signal 25>") << "killed on its way";
    ASSERT_NE(read_file(fx.override_file()), override_before) << "the override file was written";
    ASSERT_FALSE(out_of_step(fx).empty()) << "the rules file was not";

    ASSERT_EQ(in_another_process([] { return std::to_string(vlev_init() || vlev_enable_event("t0")); }), "0");
    EXPECT_EQ(out_of_step(fx), std::set<std::string>{});
  }
}

// Switching processes killed at random: after one more change the rules
// file holds the rules of the enabled events again.
TEST(ConcurrentAuditRules, KilledSwitchersLeaveNothingTheNextChangeDoesNotRepair) {
  SettingsFixture fx;
  rules_tree(fx);
  many_rules(fx);
  const KilledRun run = under_random_kills(4, 16, 20, 58, [](int incarnation, const auto &) {
    if (vlev_init() != 0) return 1;
    int failures = 0;
    for (int i = 0; i < 30; ++i) {
      const std::string id = i % 6 == 5 ? "many" : "t" + std::to_string((incarnation + i) % 5);
      failures += asked_again_when_refused([&] {
                    return (incarnation + i) % 2 ? vlev_enable_event(id.c_str()) : vlev_disable_event(id.c_str());
                  }) != 0;
    }
    return failures;
  });
  EXPECT_EQ(run.failed, 0) << "processes with failed calls";
  ASSERT_EQ(in_another_process([] { return std::to_string(vlev_init() || vlev_enable_event("t0")); }), "0");
  EXPECT_EQ(out_of_step(fx), std::set<std::string>{});
}

// Event ids whose notifier groups cannot clash: "n<p>-e<i>" -> "n<p>E<i>".
std::string notifier_id(int p, int i) { return "n" + std::to_string(p) + "-e" + std::to_string(i); }
std::string notifier_group(int p, int i) { return "Event/n" + std::to_string(p) + "E" + std::to_string(i); }

// Whether what a refused call said is that it gave up waiting for the lock
// beside the file, and nothing else.
bool lock_deadline_passed(const std::string &said, const std::string &file) {
  return said.starts_with("veltoevents: " + file + ".lock: still locked by ") && said.ends_with(" after 10 s\n") &&
         said.find('\n') == said.size() - 1;
}

// Creates the event and its notifier entry: 0, or 1 with what the refused
// call said. The locks have no queue: on a busy machine a waiter may pass its
// deadline while the others take turns, and its call answers -1. Refused at
// the settings lock, the creation changed nothing and is asked again; at the
// list's lock, the event is made and only its entry is asked for again.
int create_listed(const SettingsFixture &fx, const std::string &id) {
  constexpr int kTries = 3;
  bool made = false;
  std::string said;
  for (int tries = 0; tries < kTries; ++tries) {
    testing::internal::CaptureStderr();
    const int answer = made ? vlev_add_event_to_notifyrc(id.c_str(), fx.notifyrc_file().c_str())
                            : vlev_create_event2(id.c_str(), "N", "Н");
    said = testing::internal::GetCapturedStderr();
    if (answer == 0) return 0;
    if (!made && lock_deadline_passed(said, fx.override_file())) continue;
    if (!lock_deadline_passed(said, fx.notifyrc_file())) break;
    made = true;
  }
  std::fprintf(stderr, "%s: %s%s", id.c_str(), said.c_str(), said.ends_with('\n') ? "" : "(said nothing)\n");
  return 1;
}

TEST(ConcurrentNotifierList, EveryCreationKeepsItsEntryAndTheListItsLinkAndMode) {
  constexpr int kProcesses = 8;
  constexpr int kEvents = 5;
  constexpr int kOlder = 2000;  // a long list to read and write widens the window
  SettingsFixture fx;
  fx.group("custom-events", R"({"is-custom": "1", "group-params": {"name_en": "Custom", "name_ru": "Свои"}})");
  std::string older = "# the watcher's own list\n[Global]\nIconName=watcher\n";
  for (int i = 0; i < kOlder; ++i) older += "\n[Event/older" + std::to_string(i) + "]\nName=Older\nAction=Popup\n";
  const std::string real = fx.dir() + "/lists/real.notifyrc";
  fs::create_directories(fx.dir() + "/lists");
  write_text(real, older);
  ASSERT_EQ(chmod(real.c_str(), 0640), 0);
  ASSERT_EQ(symlink("lists/real.notifyrc", fx.notifyrc_file().c_str()), 0);

  const int failed = in_rounds(
      kProcesses, 1, [](int) { return vlev_init() == 0 ? 0 : 1; },
      [&fx](int p, int) {
        int failures = 0;
        for (int i = 0; i < kEvents; ++i) failures += create_listed(fx, notifier_id(p, i));
        return failures;
      },
      [](int) {});
  EXPECT_EQ(failed, 0) << "processes with failed creations";

  struct stat link {}, list {};
  ASSERT_EQ(lstat(fx.notifyrc_file().c_str(), &link), 0);
  EXPECT_TRUE(S_ISLNK(link.st_mode)) << "the list stays a link";
  ASSERT_EQ(stat(real.c_str(), &list), 0);
  EXPECT_EQ(list.st_mode & 07777, 0640u);
  GKeyFile *keys = g_key_file_new();
  ASSERT_TRUE(g_key_file_load_from_file(keys, real.c_str(), G_KEY_FILE_KEEP_TRANSLATIONS, nullptr));
  std::vector<std::string> missing;
  for (int p = 0; p < kProcesses; ++p)
    for (int i = 0; i < kEvents; ++i)
      if (!g_key_file_has_group(keys, notifier_group(p, i).c_str())) missing.push_back(notifier_group(p, i));
  EXPECT_TRUE(missing.empty()) << missing.size() << " lost, first " << missing.front();
  gsize groups = 0;
  g_strfreev(g_key_file_get_groups(keys, &groups));
  EXPECT_EQ(groups, size_t{1 + kOlder + kProcesses * kEvents}) << "the older entries stay";
  g_key_file_free(keys);
  const JsonDoc overrides = read_json(fx.override_file());
  EXPECT_EQ(overrides.keys().size(), size_t{kProcesses * kEvents});
}

// The default parameters of one custom event, set by several processes at
// once: each call re-reads the event file under the lock every shared file
// of the library is changed under.
void shared_event(SettingsFixture &fx) {
  fx.group("custom-events", R"({"is-custom": "1", "group-params": {"name_en": "Custom", "name_ru": "Свои"}})")
      .event("custom-events", "shared", R"({"is-custom": "1", "message-params": {"message_id": "shared"}})");
}

std::string default_key(int process, int i) { return "p" + std::to_string(process) + "-k" + std::to_string(i); }

TEST(ConcurrentDefaults, EveryProcessKeepsEveryKeyItSet) {
  constexpr int kProcesses = 4;
  constexpr int kKeys = 150;
  SettingsFixture fx;
  shared_event(fx);
  const int failed = in_rounds(
      kProcesses, 1, [](int) { return vlev_init() == 0 ? 0 : 1; },
      [](int p, int) {
        int failures = 0;
        // The settings lock has no queue: on a busy machine a waiter may pass
        // its deadline while the others take turns, and its call answers -1
        // with nothing changed. It is asked again.
        for (int i = 0; i < kKeys; ++i) {
          int tries = 0;
          while (vlev_set_default_custom_event_param("shared", nullptr, default_key(p, i).c_str(), "1") != 0 &&
                 ++tries < 3) {
          }
          failures += tries == 3;
        }
        return failures;
      },
      [](int) {});
  EXPECT_EQ(failed, 0) << "processes with failed calls";
  const JsonDoc file = read_json(fx.event_file("custom-events", "shared"));
  std::vector<std::string> lost;
  for (int p = 0; p < kProcesses; ++p)
    for (int i = 0; i < kKeys; ++i)
      if (!file.at({default_key(p, i).c_str()})) lost.push_back(default_key(p, i));
  EXPECT_TRUE(lost.empty()) << lost.size() << " of " << kProcesses * kKeys << " lost, first " << lost.front();
}

// Writers killed at random, some half-way through the file: every key a
// call answered is there, the file reads, and what the killed writers left
// is no event for the next registry.
TEST(ConcurrentDefaults, KilledWritersLoseNoAnsweredKeyAndLeaveNoEvent) {
  SettingsFixture fx;
  shared_event(fx);
  const KilledRun run = under_random_kills(4, 16, 25, 58, [](int incarnation, const auto &answered) {
    if (vlev_init() != 0) return 1;
    int failures = 0;
    for (int i = 0; i < 40; ++i) {
      const std::string key = default_key(incarnation, i);
      if (vlev_set_default_custom_event_param("shared", nullptr, key.c_str(), "1") == 0)
        answered(key);
      else
        ++failures;
    }
    return failures;
  });
  EXPECT_EQ(run.failed, 0) << "processes with failed calls";
  EXPECT_EQ(run.killed, 16);
  const JsonDoc file = read_json(fx.event_file("custom-events", "shared"));
  ASSERT_TRUE(file) << "the event file reads";
  std::vector<std::string> lost;
  for (const auto &key : run.answered)
    if (!file.at({key.c_str()})) lost.push_back(key);
  EXPECT_TRUE(lost.empty()) << lost.size() << " of " << run.answered.size() << " lost, first " << lost.front();
  testing::internal::CaptureStderr();
  ASSERT_EQ(vlev_init(), 0);
  EXPECT_EQ(take_sorted(vlev_get_event_ids()), std::vector<std::string>{"shared"});
  vlev_deinit();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Creators and deleters killed at random, around every file a creation
// writes (event file, group file, override and rules files, notifier list)
// and their locks: every event a call answered as created is there and
// enabled, with its notifier entry; every one answered as deleted is gone;
// the next registry loads without a word.
TEST(ConcurrentCreations, KilledCreatorsAndDeletersLoseNoAnsweredChange) {
  SettingsFixture fx;
  fx.group("custom-events", R"({"is-custom": "1", "group-params": {"name_en": "Custom", "name_ru": "Свои"}})");
  write_text(fx.notifyrc_file(), "# the watcher's own list\n[Global]\nIconName=watcher\n");
  const KilledRun run = under_random_kills(4, 16, 30, 58, [](int incarnation, const auto &answered) {
    if (vlev_init() != 0) return 1;
    int failures = 0;
    const std::string group = "kg" + std::to_string(incarnation);
    failures += asked_again_when_refused([&] { return vlev_create_custom_group(group.c_str(), "G", "Г"); }) != 0;
    for (int i = 0; i < 12; ++i) {
      const std::string id = "k" + std::to_string(incarnation) + "-e" + std::to_string(i);
      if (asked_again_when_refused([&] {
            return vlev_create_event4(id.c_str(), "K", "К", i % 2 ? group.c_str() : nullptr, nullptr);
          }) != 0) {
        ++failures;
        continue;
      }
      answered("+" + id);
      if (i % 3 == 2) {
        answered("?" + id);  // killed during its deletion: either state will do
        if (asked_again_when_refused([&] { return vlev_delete_event(id.c_str()); }) == 0)
          answered("-" + id);
        else
          ++failures;
      }
    }
    return failures;
  });
  EXPECT_EQ(run.failed, 0) << "processes with failed calls";
  EXPECT_EQ(run.killed, 16);

  testing::internal::CaptureStderr();
  ASSERT_EQ(vlev_init(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  testing::internal::CaptureStderr();  // what the deleted ids make the queries say
  std::vector<std::string> wrong;
  std::set<std::string> created, deleting, deleted;
  for (const auto &line : run.answered)
    (line[0] == '+' ? created : line[0] == '?' ? deleting : deleted).insert(line.substr(1));
  GKeyFile *keys = g_key_file_new();
  ASSERT_TRUE(g_key_file_load_from_file(keys, fx.notifyrc_file().c_str(), G_KEY_FILE_KEEP_COMMENTS, nullptr));
  for (const auto &id : created) {
    const size_t dash = id.find('-');  // "k3-e5" -> "Event/k3E5"
    const std::string group = "Event/" + id.substr(0, dash) + "E" + id.substr(dash + 2);
    const bool gone = deleted.count(id) || (deleting.count(id) && vlev_is_event_enabled(id.c_str()) == -1);
    if (vlev_is_event_enabled(id.c_str()) != (gone ? -1 : 1) ||
        (!gone && !g_key_file_has_group(keys, group.c_str())))
      wrong.push_back(id);
  }
  g_key_file_free(keys);
  vlev_deinit();
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " of " << created.size() << " wrong, first " << wrong.front();
  EXPECT_TRUE(read_json(fx.override_file())) << "the override file reads";
}

// Work that ends before a kill can reach it (an idle machine) still gets
// every kill the run asks for: the tests above count on them.
TEST(KilledRuns, EachRunHasItsKillsThoughTheWorkEndsAtOnce) {
  const KilledRun run = under_random_kills(2, 4, 200, 7, [](int, const auto &) { return 0; });
  EXPECT_EQ(run.failed, 0);
  EXPECT_EQ(run.killed, 4);
}

}  // namespace
