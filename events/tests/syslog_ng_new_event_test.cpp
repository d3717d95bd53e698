// An event type created while the log daemon runs reaches the events journal
// at once, through the log plug-ins' own route in a real syslog-ng that has
// already handled a record (the plug-ins keep the settings they read at
// their first one): on a machine without systemd (the restart cannot run:
// the daemon is told to reload through its control socket), in a chroot
// (systemctl answers 0 and restarts nothing), and after a reload that
// failed. Runs in the namespace runner (private /dev/log, /run, control
// socket folder and /torvik).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>

#include <veltoevents/veltoevents.h>

#include "plugin_route.h"
#include "processes.h"
#include "settings_fixture.h"

using namespace vlev_test;

namespace {

// The default group with the event "marker", sent to see what the daemon
// has read.
void marker_tree(SettingsFixture &fx) {
  fx.group("custom-events", R"({"is-custom": "1", "group-params": {"name_en": "Custom", "name_ru": "Свои"}})")
      .event("custom-events", "marker",
             R"({"message-type": "custom", "is-custom": "1", "message-group-values": ["marker"],
                 "message-params": {"message_id": "marker", "name_en": "M", "name_ru": "М"}})");
}

TEST(SyslogNgNewEvent, ACreatedEventReachesTheJournalAtOnce) {
  SettingsFixture fx;
  marker_tree(fx);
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

// The journal's probe records (those of the event "probe-y") sent before the
// next marker, which is sent and waited for: the daemon has read everything
// sent before it by then.
std::vector<std::string> probes_before_a_marker(const PluginRoute &route) {
  const auto markers_in = [](const std::vector<std::string> &lines) {
    size_t n = 0;
    for (const auto &line : lines) n += parse_json(line).text({"MSG", "velto-custom", "message_id"}) == "marker";
    return n;
  };
  const size_t markers = markers_in(route.journal_lines());
  if (vlev_register_event2("marker", LOG_USER, LOG_NOTICE) != 0) return {"<marker not sent>"};
  for (size_t count = route.journal_lines().size();; ++count) {
    if (!route.wait_for_lines(count)) return {"<the marker did not arrive>"};
    const auto lines = route.journal_lines();
    if (markers_in(lines) <= markers) continue;
    std::vector<std::string> probes;
    for (const auto &line : lines)
      if (const std::string id = parse_json(line).text({"MSG", "velto-custom", "message_id"}); id != "marker")
        probes.push_back(id);
    return probes;
  }
}

// The systemctl stand-in first on PATH, answering as systemctl does in a
// chroot: a line, status 0, and no restart.
class SystemctlInAChroot {
 public:
  SystemctlInAChroot() : path_(std::getenv("PATH")) {
    setenv("PATH", (std::string(std::getenv("VELTO_STUBS")) + ":" + path_).c_str(), 1);
    setenv("RECORD_STDERR_systemctl", "Running in chroot, ignoring command 'restart'\n", 1);
    setenv("RECORD_STATUS_systemctl", "0", 1);
  }
  ~SystemctlInAChroot() {
    setenv("PATH", path_.c_str(), 1);
    unsetenv("RECORD_STDERR_systemctl");
    unsetenv("RECORD_STATUS_systemctl");
  }

 private:
  std::string path_;
};

// The daemon runs the route and has handled a record: its plug-ins hold the
// settings they read then.
class SyslogNgNewEventAfterARecord : public testing::Test {
 protected:
  void SetUp() override {
    marker_tree(fx);
    route.emplace(fx);
    ASSERT_TRUE(route->started()) << route->internal_log();
    ASSERT_EQ(vlev_init(), 0);
    ASSERT_EQ(probes_before_a_marker(*route), std::vector<std::string>{}) << route->internal_log();
  }
  void TearDown() override { vlev_deinit(); }

  SettingsFixture fx;
  std::optional<PluginRoute> route;
};

// A systemctl that answers 0 without restarting anything is no proof that
// the daemon read the new event: it is told to reload all the same.
TEST_F(SyslogNgNewEventAfterARecord, ARestartThatDidNotHappenIsMadeGoodByAReload) {
  SystemctlInAChroot chroot;
  testing::internal::CaptureStderr();
  EXPECT_EQ(vlev_create_and_register_event2("probe-y", "Probe", "Проба", LOG_USER, LOG_NOTICE), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Running in chroot, ignoring command 'restart'\n");
  EXPECT_EQ(probes_before_a_marker(*route), std::vector<std::string>{"probe_y"}) << route->internal_log();
}

// A creation whose reload failed (no daemon answered) says so and still
// sends its record (which the daemon, not knowing the event yet, does not
// keep); the reload stays due for every process, and the call of the next
// process that sends once the minute of that try has passed makes the
// daemon read the event before its record.
TEST_F(SyslogNgNewEventAfterARecord, AFailedReloadIsDoneByTheNextProcessThatCalls) {
  const std::string hidden = std::string(SyslogNgDaemon::kControlSocket) + ".hidden";
  ASSERT_EQ(rename(SyslogNgDaemon::kControlSocket, hidden.c_str()), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(vlev_create_and_register_event2("probe-y", "Probe", "Проба", LOG_USER, LOG_NOTICE), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("veltoevents: failed to restart logging daemon: "), std::string::npos) << err;
  ASSERT_EQ(rename(hidden.c_str(), SyslogNgDaemon::kControlSocket), 0);
  vlev_deinit();
  // The mark's time is that of the last try: a minute back.
  timespec minute_ago[2]{};
  clock_gettime(CLOCK_REALTIME, &minute_ago[0]);
  minute_ago[0].tv_sec -= 61;
  minute_ago[1] = minute_ago[0];
  ASSERT_EQ(utimensat(AT_FDCWD, (std::string(override_path) + ".reload-due").c_str(), minute_ago, 0), 0);

  EXPECT_EQ(in_another_process([] {
              return std::to_string(vlev_init() ||
                                    vlev_create_and_register_event2("probe-y", "Probe", "Проба", LOG_USER, LOG_NOTICE));
            }),
            "0");
  ASSERT_EQ(vlev_init(), 0);
  EXPECT_EQ(probes_before_a_marker(*route), std::vector<std::string>{"probe_y"}) << route->internal_log();
}

}  // namespace
