// Files the library reads that are no regular files (a FIFO, say) are
// skipped, never waited on: opening a FIFO for reading would block the
// program until some writer came.
#include <gtest/gtest.h>

#include <string>

#include <sys/stat.h>

#include <veltoevents/veltoevents.h>

#include "processes.h"
#include "settings_fixture.h"

using namespace vlev_test;

namespace {

bool is_fifo(const std::string &file) {
  struct stat st {};
  return lstat(file.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// Runs the calls in a child, where a wait on the FIFO shows as a hang.
std::string answers(std::string (*calls)()) { return in_another_process([calls] { return calls(); }, 60); }

TEST(NonRegularFiles, AuditRulesFifoIsSkipped) {
  SettingsFixture fx;
  fx.group("g", "{}").event("g", "e", R"({"enabled": "0", "message-audit-rules": ["-w /e -p wa"]})");
  ASSERT_EQ(mkfifo(fx.audit_rules_file().c_str(), 0600), 0);
  EXPECT_EQ(answers([] {
              std::string text = std::to_string(vlev_init());
              testing::internal::CaptureStderr();
              text += " " + std::to_string(vlev_enable_event("e"));
              return text + " " + testing::internal::GetCapturedStderr();
            }),
            "0 0 veltoevents: " + fx.audit_rules_file() + ": Invalid argument\n")
      << "read as missing; not replaced, as no file that is not regular";
  EXPECT_TRUE(is_fifo(fx.audit_rules_file()));
  EXPECT_EQ(read_json(fx.override_file()).text({"e", "enabled"}), "1");
}

TEST(NonRegularFiles, NotifierListFifoIsSkipped) {
  SettingsFixture fx;
  fx.group("custom-events", R"({"is-custom": "1", "group-params": {"name_en": "Custom", "name_ru": "Свои"}})")
      .audit_rules("");
  ASSERT_EQ(mkfifo(fx.notifyrc_file().c_str(), 0600), 0);
  EXPECT_EQ(answers([] {
              std::string text = std::to_string(vlev_init());
              text += " " + std::to_string(vlev_create_event2("made", "M", "М"));
              return text + " " + std::to_string(vlev_add_event_to_notifyrc("made", notifyrc_path));
            }),
            "0 0 0")
      << "as a missing list";
  EXPECT_TRUE(is_fifo(fx.notifyrc_file()));
  EXPECT_TRUE(exists(fx.event_file("custom-events", "made")));
}

}  // namespace
