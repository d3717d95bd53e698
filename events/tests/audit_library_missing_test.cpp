// Without a usable audit library (absent, or lacking a function) the audit
// functions answer success, so machines without it keep working. Built
// twice: once with no library on the search path, once with a build of it
// that lacks putaudent_r.
#include <gtest/gtest.h>

#include <veltoevents/veltoevents.h>

#include "settings_fixture.h"

using namespace vlev_test;

namespace {

TEST(AUDIT_LIBRARY_SUITE, HandleReportsTheLoader) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(torvik_aud_handle_new(), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(EXPECTED_LOADER_TEXT) + "\n");
  torvik_aud_handle_free(nullptr);
}

TEST(AUDIT_LIBRARY_SUITE, AuditFunctionsAnswerSuccess) {
  SettingsFixture fx;
  fx.audit_database("4 - 0x0 0x0\n1 alice 0x0 0x0\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(vlevas_set_audit_event("open", 1, "alice", 3), 1);
  EXPECT_EQ(vlevas_get_audit_event("open", 1, "alice"), 1);
  EXPECT_EQ(vlev_enable_audit_event("open"), 1);
  EXPECT_EQ(vlev_disable_audit_event("open"), 1);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(fx.audit_database_text(), "4 - 0x0 0x0\n1 alice 0x0 0x0\n");

  // Switching events keeps working too.
  fx.group("g", "{}").event("g", "e", R"({"message-audit-events": {"open": {}}})");
  ASSERT_EQ(vlev_init(), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(vlev_disable_event("e"), 0);
  EXPECT_EQ(vlev_enable_event("e"), 0);
  testing::internal::GetCapturedStderr();
  vlev_deinit();
}

}  // namespace
