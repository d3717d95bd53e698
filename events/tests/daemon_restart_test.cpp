// The log daemon learns a new event type: its restart, and where that did
// not run (no systemd) a reload asked through its control socket, whose
// answer is read. The systemctl found first on PATH is the recording
// stand-in; runs in the namespace runner (private control socket folder).
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <veltoevents/veltoevents.h>

#include "control_socket.h"
#include "custom_tree.h"
#include "settings_fixture.h"

using namespace vlev_test;

namespace {

const char *kRestart = "systemctl restart syslog-ng";

class StatusOfSystemctl {
 public:
  explicit StatusOfSystemctl(int status) { setenv("RECORD_STATUS_systemctl", std::to_string(status).c_str(), 1); }
  ~StatusOfSystemctl() { unsetenv("RECORD_STATUS_systemctl"); }
};

TEST(DaemonRestart, OnceAfterCreation) {
  SettingsFixture fx;
  custom_tree(fx);
  RecordedCommands commands(fx);
  ControlSocketStandIn control;
  ASSERT_EQ(vlev_init(), 0);
  EXPECT_EQ(vlev_restart_daemons_if_need(), 0);
  EXPECT_TRUE(commands.lines().empty()) << "nothing created yet";
  ASSERT_EQ(vlev_create_event2("e", "t", "т"), 0);
  EXPECT_EQ(vlev_restart_daemons_if_need(), 0);
  EXPECT_EQ(vlev_restart_daemons_if_need(), 0);
  EXPECT_EQ(commands.lines(), std::vector<std::string>{kRestart});
  EXPECT_TRUE(control.commands().empty()) << "the restart ran: no reload";

  // Releasing the registry forgets a pending restart.
  ASSERT_EQ(vlev_create_event2("e3", "t", "т"), 0);
  vlev_deinit();
  ASSERT_EQ(vlev_init(), 0);
  EXPECT_EQ(vlev_restart_daemons_if_need(), 0);
  EXPECT_EQ(commands.lines().size(), 1u);
  vlev_deinit();
}

// A restart that did not run (systemctl failed or was not found) is made
// good by a reload the daemon confirms; with neither, the call fails, says
// why, and the restart stays due.
TEST(DaemonRestart, WithoutARestartTheDaemonIsToldToReload) {
  SettingsFixture fx;
  custom_tree(fx);
  RecordedCommands commands(fx);
  ASSERT_EQ(vlev_init(), 0);
  const std::string failed = "veltoevents: failed to restart logging daemon: systemctl restart syslog-ng ";
  const std::string reload = "; reload through /var/lib/syslog-ng/syslog-ng.ctl: ";
  struct Case {
    const char *what;
    int status;
    bool listening;
    std::optional<std::string> answer;
    int result;
    std::string error;
  };
  const Case cases[] = {
      {"restart failed, reload done", 1, true, ControlSocketStandIn::kReloaded, 0, ""},
      {"systemctl missing, reload done", 127, true, ControlSocketStandIn::kReloaded, 0, ""},
      {"no daemon", 1, false, std::nullopt, -1, failed + "exited with status 1" + reload + "No such file or directory\n"},
      {"reload refused", 1, true, ControlSocketStandIn::kRefused, -1,
       failed + "exited with status 1" + reload + ControlSocketStandIn::kRefused + "\n"},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(vlev_create_event2(("e" + std::to_string(n++)).c_str(), "t", "т"), 0);
    StatusOfSystemctl status(c.status);
    std::optional<ControlSocketStandIn> control;
    if (c.listening) control.emplace(c.answer);
    testing::internal::CaptureStderr();
    EXPECT_EQ(vlev_restart_daemons_if_need(), c.result);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.error);
    if (control) {
      EXPECT_EQ(control->commands(), std::vector<std::string>{"RELOAD"});
    }
    // Done, or due until it is (systemctl still failing, the daemon back).
    control.reset();
    control.emplace(ControlSocketStandIn::kReloaded);
    EXPECT_EQ(vlev_restart_daemons_if_need(), 0);
    EXPECT_EQ(control->commands().size(), c.result == 0 ? 0u : 1u);
  }
  EXPECT_EQ(commands.lines().size(), 4u + 2u) << "every due restart tried first";
  vlev_deinit();
}

// A daemon that takes the command and never answers holds the call no
// longer than the reload's time-out.
TEST(DaemonRestart, ADaemonThatNeverAnswersIsWaitedForTenSecondsAtMost) {
  SettingsFixture fx;
  custom_tree(fx);
  RecordedCommands commands(fx);
  ASSERT_EQ(vlev_init(), 0);
  ASSERT_EQ(vlev_create_event2("e", "t", "т"), 0);
  StatusOfSystemctl status(1);
  ControlSocketStandIn silent(std::nullopt);
  testing::internal::CaptureStderr();
  EXPECT_EQ(vlev_restart_daemons_if_need(), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "veltoevents: failed to restart logging daemon: systemctl restart syslog-ng exited with status 1; "
            "reload through /var/lib/syslog-ng/syslog-ng.ctl: no answer within 10 s\n");
  vlev_deinit();
}

// A creation that wrote the event but not its notifier entry answers -1, yet
// the event exists (a second creation is refused, sending goes ahead): the
// daemon must still learn it.
TEST(DaemonRestart, AnEventWhoseNotifierEntryFailedIsStillMadeKnown) {
  SettingsFixture fx;
  custom_tree(fx);
  RecordedCommands commands(fx);
  ASSERT_EQ(mkdir((fx.notifyrc_file() + ".lock").c_str(), 0700), 0);
  ASSERT_EQ(vlev_init(), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(vlev_create_and_register_event2("nx", "t", "т", 1, 5), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "veltoevents: " + fx.notifyrc_file() + ".lock: Is a directory\n");
  EXPECT_EQ(vlev_is_event_enabled("nx"), 1) << "the event was created";
  EXPECT_EQ(vlev_restart_daemons_if_need(), 0);
  EXPECT_EQ(commands.lines(), std::vector<std::string>{kRestart});
  vlev_deinit();
}

}  // namespace
