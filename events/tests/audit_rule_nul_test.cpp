// A rule is one line of the audit rules file, read up to its end: a rule
// that holds a NUL (and after it, say, a line break) is refused wherever a
// rule is taken, as one holding a line break is.
#include <gtest/gtest.h>

#include <string>

#include <veltoevents/veltoevents.h>

#include "settings_fixture.h"

using namespace vlev_test;

namespace {

// As JSON text: "-w /a -p w", a NUL, a line feed and "-D" (delete all rules).
const char *kNulRules = R"(["-w /a -p w\u0000\n-D"])";

TEST(AuditRuleNul, RulesHoldingANulAreRefused) {
  SettingsFixture fx;
  fx.group("g", "{}")
      .event("g", "nul", std::string(R"({"message-audit-rules": )") + kNulRules + "}")
      .event("g", "fine", R"({"message-audit-rules": ["-w /fine -p w"]})")
      .event("custom-events", "mine", R"({"is-custom": "1"})")
      .overrides(std::string(R"({"mine": {"enabled": "1", "message-audit-rules": )") + kNulRules + "}}");
  testing::internal::CaptureStderr();
  ASSERT_EQ(vlev_init(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "veltoevents: Can not parse json form: " + fx.event_file("g", "nul") + "\n");
  EXPECT_EQ(vlev_is_event_enabled("nul"), -1) << "skipped as a bad event file";
  ASSERT_EQ(vlev_enable_event("mine"), 0);
  EXPECT_EQ(read_lines(fx.audit_rules_file()), std::vector<std::string>{"-w /fine -p w"})
      << "an override entry's rule holding a NUL adds nothing";

  const std::string rules = read_file(fx.audit_rules_file());
  const std::string overrides = read_file(fx.override_file());
  const std::string event_file = read_file(fx.event_file("custom-events", "mine"));
  for (int (*set)(const char *) :
       {+[](const char *v) { return vlev_set_event_param("fine", nullptr, "message-audit-rules", v); },
        +[](const char *v) { return vlev_set_default_custom_event_param("mine", nullptr, "message-audit-rules", v); }}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(set(kNulRules), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("veltoevents: invalid parameter value: ") + kNulRules + "\n");
  }
  EXPECT_EQ(read_file(fx.audit_rules_file()), rules);
  EXPECT_EQ(read_file(fx.override_file()), overrides);
  EXPECT_EQ(read_file(fx.event_file("custom-events", "mine")), event_file);
  vlev_deinit();
}

}  // namespace
