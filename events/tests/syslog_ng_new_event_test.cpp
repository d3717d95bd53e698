// An event type created while the log daemon runs reaches the events journal
// at once, through the log plug-ins' own route in a real syslog-ng, on a
// machine without systemd (the restart cannot run: the daemon is told to
// reload through its control socket). Runs in the namespace runner (private
// /dev/log, /run, control socket folder and /torvik).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <syslog.h>

#include <veltoevents/veltoevents.h>

#include "plugin_route.h"
#include "settings_fixture.h"

using namespace vlev_test;

namespace {

TEST(SyslogNgNewEvent, ACreatedEventReachesTheJournalAtOnce) {
  SettingsFixture fx;
  fx.group("custom-events", R"({"is-custom": "1", "group-params": {"name_en": "Custom", "name_ru": "Свои"}})")
      .event("custom-events", "marker",
             R"({"message-type": "custom", "is-custom": "1", "message-group-values": ["marker"],
                 "message-params": {"message_id": "marker", "name_en": "M", "name_ru": "М"}})");
  PluginRoute route(fx);
  ASSERT_TRUE(route.started()) << route.internal_log();
  ASSERT_EQ(vlev_init(), 0);
  // The plug-ins have read the event settings by the time a first event
  // went through.
  ASSERT_EQ(vlev_register_event2("marker", LOG_USER, LOG_NOTICE), 0);
  ASSERT_TRUE(route.wait_for_lines(1)) << route.internal_log();

  testing::internal::CaptureStderr();
  EXPECT_EQ(vlev_create_and_register_event2("probe-y", "Probe", "Проба", LOG_USER, LOG_NOTICE), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("veltoevents:"), std::string::npos) << err;
  EXPECT_EQ(vlev_register_event2("probe-y", LOG_USER, LOG_NOTICE), 0);
  EXPECT_EQ(vlev_create_and_register_event2("probe-y", "Probe", "Проба", LOG_USER, LOG_NOTICE), 0);
  // What was sent before the second marker has been read once it is there.
  ASSERT_EQ(vlev_register_event2("marker", LOG_USER, LOG_NOTICE), 0);
  std::vector<std::string> probes;
  for (size_t count = 2;; ++count) {
    ASSERT_TRUE(route.wait_for_lines(count)) << "the marker did not arrive\n" << route.internal_log();
    const auto lines = route.journal_lines();
    if (parse_json(lines.back()).text({"MSG", "velto-custom", "message_id"}) != "marker") continue;
    for (const auto &line : lines)
      if (const std::string id = parse_json(line).text({"MSG", "velto-custom", "message_id"}); id != "marker")
        probes.push_back(id);
    break;
  }
  EXPECT_EQ(probes, std::vector<std::string>(3, "probe_y")) << route.internal_log();
  EXPECT_EQ(route.internal_log().find("Error writing control channel"), std::string::npos) << route.internal_log();
  vlev_deinit();
}

}  // namespace
