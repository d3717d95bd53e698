// The audit rules file and the default audit masks follow the enabled events.
#include <gtest/gtest.h>

#include <algorithm>

#include <veltoevents/veltoevents.h>

#include "settings_fixture.h"

using namespace vlev_test;

namespace {

const char *kShared = "-w /etc/shared -p wa";
const char *kB64 = "-a always,exit -F arch=b64 -S mount";
const char *kI386 = "-a always,exit -F arch=i386 -S mount";

void tree(SettingsFixture &fx) {
  fx.group("g", "{}")
      .event("g", "a", R"({"enabled": "0",
          "message-audit-rules": ["-w /etc/shared -p wa", "-a always,exit -F arch=b64 -S mount",
                                 "-a always,exit -F arch=i386 -S mount", 5, {"x": 1}],
          "message-audit-events": {"open": {}, "chroot": {}}})")
      .event("g", "b", R"({"enabled": "0", "message-audit-rules": ["-w /etc/shared -p wa"],
          "message-audit-events": {"open": {}}})")
      .event("g", "silenced", R"({"message-audit-rules": ["-w /etc/silenced -p r"]})")
      .overrides(R"({"silenced": {"enabled": "1", "message-audit-rules": []}})");
}

std::vector<std::string> sorted_lines(const std::string &file) {
  auto lines = read_lines(file);
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::vector<std::string> sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST(AuditUpkeep, RulesFileHoldsEachRuleOfTheEnabledEventsOnce) {
  SettingsFixture fx;
  tree(fx);
  fx.audit_rules("  -w /etc/foreign -p x  \n\n");
  ASSERT_EQ(vlev_init(), 0);

  ASSERT_EQ(vlev_enable_event("a"), 0);
  ASSERT_EQ(vlev_enable_event("b"), 0);
  // Foreign lines survive a collection; other architectures stay out of the
  // file; non-strings are skipped; an override's empty list adds nothing.
  EXPECT_EQ(sorted_lines(fx.audit_rules_file()),
            sorted({kShared, kB64, "-w /etc/foreign -p x"}));

  ASSERT_EQ(vlev_disable_event("a"), 0);
  EXPECT_EQ(sorted_lines(fx.audit_rules_file()), std::vector<std::string>{kShared})
      << "the rebuild keeps b's copy of the shared rule and drops foreign lines";

  ASSERT_EQ(vlev_disable_event("b"), 0);
  EXPECT_TRUE(read_lines(fx.audit_rules_file()).empty());
  vlev_deinit();
}

TEST(AuditUpkeep, OtherArchitecturesStayInTheSet) {
  SettingsFixture fx;
  tree(fx);
  ASSERT_EQ(vlev_init(), 0);
  ASSERT_EQ(vlev_enable_event("a"), 0);
  // The i386 rule is collected but never written: a later write still
  // leaves it out, and a rule without arch= is written.
  ASSERT_EQ(vlev_set_event_param("b", nullptr, "message-audit-rules",
                                 R"(["-w /etc/b -p r", "-a always,exit -F arch=b32 -S open"])"),
            0);
  const auto lines = sorted_lines(fx.audit_rules_file());
  EXPECT_EQ(lines, sorted({kShared, kB64})) << "b is disabled: its new rules are not collected";
  ASSERT_EQ(vlev_enable_event("b"), 0);
  EXPECT_EQ(sorted_lines(fx.audit_rules_file()),
            sorted({kShared, kB64, "-w /etc/b -p r", "-a always,exit -F arch=b32 -S open"}));
  EXPECT_EQ(std::count(lines.begin(), lines.end(), kI386), 0);
  vlev_deinit();
}

TEST(AuditUpkeep, AuditEventsFollowEnableAndDisable) {
  SettingsFixture fx;
  tree(fx);
  fx.audit_database("4 - 0x0 0x0\n");
  fx.overrides(R"({"b": {"enabled": "1"}})");
  ASSERT_EQ(vlev_init(), 0);
  fx.clear_audit_calls();

  ASSERT_EQ(vlev_enable_event("a"), 0);
  auto calls = fx.audit_calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "put 4 - 0x1 0x1"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "put 4 - 0x4001 0x4001"), calls.end());
  EXPECT_EQ(fx.audit_database_text(), "4 - 0x4001 0x4001\n");

  // Disabling clears a's bits although b, still enabled, names "open" too.
  ASSERT_EQ(vlev_disable_event("a"), 0);
  EXPECT_EQ(fx.audit_database_text(), "4 - 0x0 0x0\n");
  EXPECT_EQ(vlev_is_event_enabled("b"), 1);
  vlev_deinit();
}

TEST(AuditUpkeep, ParameterChangesFollowTheEventsState) {
  SettingsFixture fx;
  tree(fx);
  fx.audit_database("4 - 0x0 0x0\n");
  ASSERT_EQ(vlev_init(), 0);
  // Disabled event: the set is rebuilt and its audit events cleared.
  ASSERT_EQ(vlev_set_event_param("a", nullptr, "message-audit-events", R"({"exec": {}})"), 0);
  EXPECT_EQ(fx.audit_database_text(), "4 - 0x0 0x0\n");
  // Enabled event: its (override) audit events are set.
  ASSERT_EQ(vlev_enable_event("a"), 0);
  EXPECT_EQ(fx.audit_database_text(), "4 - 0x4 0x4\n") << "the override's member stands in whole";
  vlev_deinit();
}

// One rule, one line: a rule holding a line break would put rules of its
// own (delete every rule, auditing off) into the audit rules file. An event
// file that lists one is a bad file; a parameter change that sets one fails;
// an override file or a line of the rules file that holds one adds nothing.
TEST(AuditUpkeep, RulesHoldingLineBreaksNeverReachTheFile) {
  SettingsFixture fx;
  fx.group("g", "{}")
      .event("g", "lf", R"({"message-audit-rules": ["-w /lf -p w\n-D\n-e 0"]})")
      .event("g", "cr", R"({"message-audit-rules": ["-w /ok -p w", "-w /cr -p w\r-D"]})")
      .event("g", "fine", R"({"message-audit-rules": ["-w /fine -p w"]})")
      .event("custom-events", "mine", R"({"is-custom": "1"})")
      .overrides(R"({"fine": {"enabled": "1", "message-audit-rules": ["-w /fine -p w", "-e 0\n-D"]}})")
      .audit_rules("-w /old -p w\r-D\n");
  testing::internal::CaptureStderr();
  ASSERT_EQ(vlev_init(), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  for (const char *id : {"lf", "cr"}) {
    EXPECT_NE(err.find("veltoevents: Can not parse json form: " + fx.event_file("g", id) + "\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(vlev_is_event_enabled(id), -1) << "skipped: " << id;
  }
  EXPECT_EQ(vlev_events_count(), 2u);

  ASSERT_EQ(vlev_enable_event("fine"), 0);
  EXPECT_EQ(read_lines(fx.audit_rules_file()), std::vector<std::string>{"-w /fine -p w"});

  const std::string rules = read_file(fx.audit_rules_file());
  const std::string overrides = read_file(fx.override_file());
  for (const char *value : {R"(["-w /nl -p w\n-D\n-e 0"])", R"(["-w /x -p w", "-w /cr -p w\r-D"])"}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(vlev_set_event_param("fine", nullptr, "message-audit-rules", value), -1) << value;
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("veltoevents: invalid parameter value: ") + value + "\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(vlev_set_default_custom_event_param("mine", nullptr, "message-audit-rules", value), -1)
        << value;
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("veltoevents: invalid parameter value: ") + value + "\n");
  }
  EXPECT_EQ(read_file(fx.audit_rules_file()), rules);
  EXPECT_EQ(read_file(fx.override_file()), overrides);
  EXPECT_EQ(read_json(fx.event_file("custom-events", "mine")).at({"message-audit-rules"}), nullptr);
  vlev_deinit();
}

}  // namespace
