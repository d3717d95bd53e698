// Only UTF-8 goes into the settings files: the log plug-ins read them as
// UTF-8 and take a file they cannot decode for empty. Every writer refuses
// texts that are no UTF-8 and writes nothing.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <veltoevents/veltoevents.h>

#include "custom_tree.h"
#include "settings_fixture.h"

using namespace vlev_test;

namespace {

// Builds a parameter set holding one parameter of the given name with value "v"; the caller
// releases it with vlev_free_extended_params.
VlevExtendedEventParams *params_named(const char *name) {
  VlevExtendedEventParams *params = vlev_new_extended_event_params();
  vlev_set_extended_param(params, name, "v");
  return params;
}

TEST(Utf8Settings, WritersRefuseTextsThatAreNoUtf8) {
  SettingsFixture fx;
  custom_tree(fx);
  ASSERT_EQ(vlev_init(), 0);
  ASSERT_EQ(vlev_create_event2("ev", "t", "т"), 0);
  ASSERT_EQ(vlev_disable_event("ev"), 0);
  // Taken after setup, so any later difference can only come from the refused calls.
  const std::string before = snapshot(fx.dir());
  struct Case {
    const char *what;
    std::function<int()> call;
    const char *error;
  };
  // Each case gives what is bad, the call, and the exact error after the "veltoevents: " prefix,
  // in which the offending bytes appear escaped as \xNN.
  const Case cases[] = {
      {"English title", [] { return vlev_create_event2("e1", "Caf\xe9", "т"); },
       "invalid title \"Caf\\xe9\": not UTF-8"},
      {"Russian title", [] { return vlev_create_event2("e2", "t", "\xd0"); },
       "invalid title \"\\xd0\": not UTF-8"},
      {"parameter name",
       [] {
         // The set is freed before returning, whatever vlev_create_event3 answered.
         VlevExtendedEventParams *params = params_named("n\xff");
         const int result = vlev_create_event3("e3", "t", "т", params);
         vlev_free_extended_params(params);
         return result;
       },
       "invalid parameter name \"n\\xff\": not UTF-8"},
      {"group title", [] { return vlev_create_custom_group("g1", "\xff", "т"); },
       "invalid title \"\\xff\": not UTF-8"},
      {"value", [] { return vlev_set_event_param("ev", "message-params", "name_en", "\"Caf\xe9\""); },
       "invalid parameter value: \"Caf\\xe9\""},
      {"key", [] { return vlev_set_event_param("ev", "message-params", "k\xff", "1"); },
       "invalid parameter name \"k\\xff\": not UTF-8"},
      {"section", [] { return vlev_set_event_param("ev", "s\xfe", "enabled", "1"); },
       "invalid section \"s\\xfe\": not UTF-8"},
      {"overlong form", [] { return vlev_set_event_param("ev", nullptr, "k", "\"\xc0\xaf\""); },
       "invalid parameter value: \"\\xc0\\xaf\""},
      {"default value", [] { return vlev_set_default_custom_event_param("ev", nullptr, "k", "[\"\xe9\"]"); },
       "invalid parameter value: [\"\\xe9\"]"},
      {"default key", [] { return vlev_set_default_custom_event_param("ev", nullptr, "\xe9", "1"); },
       "invalid parameter name \"\\xe9\": not UTF-8"},
      {"default section", [] { return vlev_set_default_custom_event_param("ev", "\xe9", "k", "1"); },
       "invalid section \"\\xe9\": not UTF-8"},
  };
  for (const auto &c : cases) {
    // Captured per case, so each message is matched alone; the exact comparison fails on an extra
    // line or a missing newline.
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.call(), -1) << c.what;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "veltoevents: " + std::string(c.error) + "\n")
        << c.what;
  }
  // Comparing the whole folder also catches files created and not just changed.
  EXPECT_EQ(snapshot(fx.dir()), before) << "nothing written";
  EXPECT_EQ(vlev_is_event_enabled("ev"), 0) << "the switch stays off";
  // The counts stay as setup left them: neither e1 to e3 nor g1 was added.
  EXPECT_EQ(vlev_events_count(), 2u);
  EXPECT_EQ(vlev_groups_count(), 3u);

  // Texts in UTF-8, escaped code points included, are taken.
  EXPECT_EQ(vlev_set_event_param("ev", "message-params", "name_en", "\"Caf\xc3\xa9 \\u00e9\""), 0);
  // Accepting a multibyte title after the refusals shows the check refuses bad bytes, not all
  // non-ASCII text.
  EXPECT_EQ(vlev_create_event2("e4", "Caf\xc3\xa9", "Кафе"), 0);
  vlev_deinit();
}

}  // namespace
