// The log daemon learns a new event type: its restart, and where that did
// not run (no systemd) a reload asked through its control socket, whose
// answer is read. The systemctl found first on PATH is the recording
// stand-in; runs in the namespace runner (private control socket folder).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <veltoevents/veltoevents.h>

#include "control_socket.h"
#include "custom_tree.h"
#include "peers.h"
#include "processes.h"
#include "settings_fixture.h"

using namespace vlev_test;

namespace {

const char *kRestart = "systemctl restart syslog-ng";

// The commands the daemon got that made it reload.
size_t reloads(const ControlSocketStandIn &control) {
  size_t n = 0;
  for (const auto &command : control.commands()) n += command == "RELOAD";
  return n;
}

// systemctl answered 0: the daemon serving the control socket (this
// process, which started long before) has not restarted, so it is told to
// reload, and asked afterwards (for its message size) whether it still runs.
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
  EXPECT_EQ(control.commands(), (std::vector<std::string>{"RELOAD", "CONFIG GET PREPROCESSED"}));

  // A restart due outlives the registry: the next one, and every other
  // process, makes it.
  ASSERT_EQ(vlev_create_event2("e3", "t", "т"), 0);
  vlev_deinit();
  EXPECT_EQ(in_another_process([] { return std::to_string(vlev_restart_daemons_if_need()); }), "0");
  EXPECT_EQ(commands.lines().size(), 2u);
  EXPECT_EQ(reloads(control), 2u);
  ASSERT_EQ(vlev_init(), 0);
  EXPECT_EQ(vlev_restart_daemons_if_need(), 0);
  EXPECT_EQ(commands.lines().size(), 2u) << "done by the other process";
  vlev_deinit();
}

// Whatever systemctl answered (it failed, or was not found), the running
// daemon is told to reload and is seen to still run; with no daemon, or one
// that refuses, the call fails, says why, and the restart stays due.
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
      EXPECT_EQ(control->commands(), (std::vector<std::string>{"RELOAD", "CONFIG GET PREPROCESSED"}));
    }
    // Done, or due until it is (systemctl still failing, the daemon back).
    control.reset();
    control.emplace(ControlSocketStandIn::kReloaded);
    EXPECT_EQ(vlev_restart_daemons_if_need(), 0);
    EXPECT_EQ(reloads(*control), c.result == 0 ? 0u : 1u);
  }
  EXPECT_EQ(commands.lines().size(), 4u + 2u) << "every due restart tried first";
  vlev_deinit();
}

// A daemon that takes the command and never answers holds the call no
// longer than the reload's time-out (and the look whether it still
// answers, which is its message size's).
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
            "reload through /var/lib/syslog-ng/syslog-ng.ctl: no answer within 10 s; "
            "the log daemon no longer answers\n");
  vlev_deinit();
}

// A creation that wrote the event but not its notifier entry (or was killed
// between the two) still made the event (a second creation is refused): the
// daemon must learn it, its record goes out (create-and-register answers 0,
// the notifier's failure said), and the create-and-register that is tried
// again adds the missing entry.
TEST(DaemonRestart, AnEventWhoseNotifierEntryFailedIsStillMadeKnown) {
  SettingsFixture fx;
  custom_tree(fx);
  RecordedCommands commands(fx);
  ControlSocketStandIn control;
  SyslogPeer log;
  ASSERT_EQ(mkdir((fx.notifyrc_file() + ".lock").c_str(), 0700), 0);
  ASSERT_EQ(vlev_init(), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(vlev_create_and_register_event2("nx", "t", "т", 1, 5), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "veltoevents: " + fx.notifyrc_file() + ".lock: Is a directory\n");
  EXPECT_TRUE(log.receive()) << "the record";
  EXPECT_EQ(vlev_is_event_enabled("nx"), 1) << "the event was created";
  EXPECT_EQ(commands.lines(), std::vector<std::string>{kRestart});
  EXPECT_EQ(control.commands(), (std::vector<std::string>{"RELOAD", "CONFIG GET PREPROCESSED"}));
  EXPECT_EQ(vlev_restart_daemons_if_need(), 0) << "made already";
  EXPECT_EQ(commands.lines().size(), 1u);
  EXPECT_EQ(read_file(fx.notifyrc_file()).find("[Event/nx]"), std::string::npos);

  ASSERT_EQ(rmdir((fx.notifyrc_file() + ".lock").c_str()), 0);
  EXPECT_EQ(vlev_create_and_register_event2("nx", "t", "т", 1, 5), 0);
  EXPECT_NE(read_file(fx.notifyrc_file()).find("[Event/nx]"), std::string::npos)
      << "the entry the first creation could not add:\n" << read_file(fx.notifyrc_file());
  vlev_deinit();
}

// Where the reload mark goes there is something the library did not write
// (a folder, a link to a file, a link to nothing, a named pipe): no reload
// is taken as due from it (said once in a process), and a creation writes
// neither through it nor anything else.
TEST(ReloadMark, WhatIsNoRegularFileIsNoDueReload) {
  const std::vector<std::pair<const char *, std::function<void(const std::string &, const std::string &)>>> kinds = {
      {"a folder", [](const std::string &mark, const std::string &) { mkdir(mark.c_str(), 0700); }},
      {"a link to a file",
       [](const std::string &mark, const std::string &target) { (void)!symlink(target.c_str(), mark.c_str()); }},
      {"a link to nothing",
       [](const std::string &mark, const std::string &) { (void)!symlink("/nonexistent", mark.c_str()); }},
      {"a named pipe", [](const std::string &mark, const std::string &) { mkfifo(mark.c_str(), 0600); }},
  };
  for (const auto &[what, make] : kinds) {
    SCOPED_TRACE(what);
    SettingsFixture fx;
    custom_tree(fx);
    RecordedCommands commands(fx);
    ControlSocketStandIn control;
    const std::string mark = fx.override_file() + ".reload-due", target = fx.dir() + "/precious";
    write_text(target, "precious\n");
    write_text(fx.override_file() + ".lock", "");
    make(mark, target);
    const std::string before = snapshot(fx.dir());
    const std::string answers = in_another_process([] {
      if (vlev_init() != 0) return std::string("<no registry>");
      testing::internal::CaptureStderr();
      std::string text;
      for (int i = 0; i < 5; ++i) text += std::to_string(vlev_restart_daemons_if_need()) + " ";
      text += std::to_string(vlev_create_event2("e", "t", "т"));
      return text + "\n" + testing::internal::GetCapturedStderr();
    });
    EXPECT_EQ(answers, "0 0 0 0 0 -1\n"
                       "veltoevents: " + mark + ": not a regular file: no reload taken as due from it\n"
                       "veltoevents: " + mark + ": not a regular file: no reload can be marked due: nothing created\n");
    EXPECT_EQ(commands.lines(), std::vector<std::string>{});
    EXPECT_EQ(control.commands(), std::vector<std::string>{});
    EXPECT_EQ(snapshot(fx.dir()), before);
    EXPECT_EQ(read_file(target), "precious\n");
  }
}

// A reload the daemon answered, after which its control socket takes no
// more connections: the daemon did not outlive it, and the call says so.
TEST(DaemonRestart, ADaemonGoneAfterItsReloadIsReported) {
  SettingsFixture fx;
  custom_tree(fx);
  RecordedCommands commands(fx);
  StatusOfSystemctl status(1);
  ASSERT_EQ(vlev_init(), 0);
  ASSERT_EQ(vlev_create_event2("e", "t", "т"), 0);
  {
    ControlSocketStandIn dying(ControlSocketStandIn::kReloaded, 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(vlev_restart_daemons_if_need(), -1);
    // The daemon stops listening just after its answer, while the library
    // asks again: its connection is refused, or, made just before, is reset
    // or takes no command as the daemon goes.
    const std::string said = "veltoevents: failed to restart logging daemon: systemctl restart syslog-ng exited with "
                             "status 1; reload through /var/lib/syslog-ng/syslog-ng.ctl: answered, then the log "
                             "daemon no longer ran: ";
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                testing::AnyOf(said + "Connection refused\n", said + "Connection reset by peer\n",
                               said + "Broken pipe\n"));
  }
  ControlSocketStandIn back;
  EXPECT_EQ(vlev_restart_daemons_if_need(), 0);
  EXPECT_EQ(back.commands(), (std::vector<std::string>{"RELOAD", "CONFIG GET PREPROCESSED"})) << "still due";
  vlev_deinit();
}

// The processes running a program whose command line is exactly argv.
std::vector<pid_t> processes_running(const std::vector<std::string> &argv) {
  std::string wanted;
  for (const auto &arg : argv) wanted += arg + '\0';
  std::vector<pid_t> found;
  for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code error;
    if (exists(entry.path().string() + "/cmdline") && read_file(entry.path().string() + "/cmdline") == wanted)
      found.push_back(std::stoi(name));
  }
  return found;
}

// A systemctl that never ends (its child holding the output as a hung
// grandchild would) is stopped, with what it started, at the deadline.
TEST(DaemonRestart, ARestartThatNeverEndsIsStoppedAtItsDeadline) {
  SettingsFixture fx;
  custom_tree(fx);
  RecordedCommands commands(fx);
  const std::string seconds = std::to_string(3000 + getpid() % 600);
  setenv("RECORD_SLEEP_systemctl", seconds.c_str(), 1);
  const std::string answer = in_another_process(
      [] {
        if (vlev_init() != 0 || vlev_create_event2("e", "t", "т") != 0) return std::string("<no event>");
        testing::internal::CaptureStderr();
        const int result = vlev_restart_daemons_if_need();
        return std::to_string(result) + " " + testing::internal::GetCapturedStderr();
      },
      60);
  unsetenv("RECORD_SLEEP_systemctl");
  const auto left = processes_running({"sleep", seconds});
  for (const pid_t pid : left) kill(pid, SIGKILL);
  EXPECT_EQ(answer,
            "-1 veltoevents: failed to restart logging daemon: systemctl restart syslog-ng did not end within 10 s "
            "and was stopped; reload through /var/lib/syslog-ng/syslog-ng.ctl: No such file or directory\n");
  EXPECT_EQ(left, std::vector<pid_t>{}) << "what systemctl started is stopped too";
}

// A lock another process holds for good is waited for at most 10 s; the
// call then fails, names the holder and changes no file.
TEST(LockWaits, ASettingsLockHeldForGoodIsGivenUpAfterTenSeconds) {
  SettingsFixture fx;
  custom_tree(fx);
  fx.event("g", "audited", R"({"enabled": "0", "message-audit-rules": ["-w /a -p wa"],
                               "message-audit-events": {"exec": {}}})");
  fx.audit_database("4 - 0x0 0x0\n");
  ASSERT_EQ(vlev_init(), 0);
  const std::string lock = fx.override_file() + ".lock";
  write_text(lock, "");
  const std::string before = snapshot(fx.dir());
  LockHolder holder(lock);
  testing::internal::CaptureStderr();
  EXPECT_EQ(vlev_enable_event("audited"), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "veltoevents: " + lock + ": still locked by " + holder.shown() + " after 10 s\n");
  EXPECT_EQ(snapshot(fx.dir()), before) << "no file changed, the audit database included";
  EXPECT_EQ(vlev_is_event_enabled("audited"), 0);
  vlev_deinit();
}

TEST(LockWaits, ANotifierListLockHeldForGoodIsGivenUpAfterTenSeconds) {
  SettingsFixture fx;
  custom_tree(fx);
  fx.event("custom-events", "listed", R"({"is-custom": "1", "message-params": {"name_en": "L"}})");
  ASSERT_EQ(vlev_init(), 0);
  const std::string lock = fx.notifyrc_file() + ".lock";
  const std::string before = read_file(fx.notifyrc_file());
  LockHolder holder(lock);
  testing::internal::CaptureStderr();
  EXPECT_EQ(vlev_add_event_to_notifyrc("listed", fx.notifyrc_file().c_str()), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "veltoevents: " + lock + ": still locked by " + holder.shown() + " after 10 s\n");
  EXPECT_EQ(read_file(fx.notifyrc_file()), before);
  vlev_deinit();
}
}  // namespace
