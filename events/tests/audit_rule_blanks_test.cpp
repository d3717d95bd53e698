// A rule is read back from the audit rules file without the blanks around
// it: a rule listed with blanks around it is the same rule, held once, in
// the file and in the set, however often the file is read and rewritten.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <veltoevents/veltoevents.h>

#include "processes.h"
#include "settings_fixture.h"

using namespace vlev_test;

namespace {

TEST(AuditRuleBlanks, ARuleWithBlanksAroundItIsWrittenOnce) {
  SettingsFixture fx;
  fx.group("g", "{}")
      .event("g", "trailing", R"({"enabled": "0", "message-audit-rules": ["-w /trailing -p wa "]})")
      .event("g", "leading", R"({"enabled": "0", "message-audit-rules": ["\t -w /leading -p wa"]})")
      .event("g", "blank", R"({"enabled": "0", "message-audit-rules": [" \t ", ""]})")
      .event("g", "plain", R"({"enabled": "0", "message-audit-rules": ["-w /trailing -p wa"]})");
  const std::vector<std::string> trailing = {"-w /trailing -p wa"};
  const std::vector<std::string> expected = {"-w /leading -p wa", "-w /trailing -p wa"};
  const auto file_lines = [&] {
    auto lines = read_lines(fx.audit_rules_file());
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  ASSERT_EQ(vlev_init(), 0);
  // Every change reads the file back before it writes it again.
  struct Step {
    const char *enabled;
    const std::vector<std::string> &lines;
  };
  for (const Step &step : {Step{"trailing", trailing}, Step{"trailing", trailing}, Step{"leading", expected},
                           Step{"blank", expected}, Step{"plain", expected}, Step{"leading", expected}}) {
    SCOPED_TRACE(step.enabled);
    ASSERT_EQ(vlev_enable_event(step.enabled), 0);
    EXPECT_EQ(file_lines(), step.lines);
  }
  ASSERT_EQ(vlev_set_event_param("plain", nullptr, "note", "\"n\""), 0);
  EXPECT_EQ(file_lines(), expected);
  vlev_deinit();
  EXPECT_EQ(in_another_process([] {
              if (vlev_init() != 0 || vlev_disable_event("plain") != 0 || vlev_enable_event("plain") != 0)
                return std::string("<failed>");
              return std::string("done");
            }),
            "done");
  EXPECT_EQ(file_lines(), expected) << "a registry loaded from the file";
}

}  // namespace
