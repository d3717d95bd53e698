// A program that sends an event is never held up or refused because of
// another program's change of the settings: taking an event or a group that
// exists waits on no lock, and a reload of the log daemon that is due (a
// creation's, whoever made it) never withholds a record. The systemctl found
// first on PATH is the recording stand-in; runs in the namespace runner
// (private control socket folder, private /dev/log).
#include <gtest/gtest.h>

#include <ctime>
#include <future>
#include <string>
#include <vector>

#include <fcntl.h>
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

std::string mark_of(const SettingsFixture &fx) { return fx.override_file() + ".reload-due"; }

const std::string kFailedReload =
    "veltoevents: failed to restart logging daemon: systemctl restart syslog-ng exited with status 1; "
    "reload through /var/lib/syslog-ng/syslog-ng.ctl: No such file or directory\n";

// The reload mark's modification time is when a due reload was last tried
// on the machine: set back, as if that was `seconds` ago.
void last_try_ago(const SettingsFixture &fx, int seconds) {
  timespec times[2]{};
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= seconds;
  times[1] = times[0];
  ASSERT_EQ(utimensat(AT_FDCWD, mark_of(fx).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// A short-lived sender: one system-log record of `id` through
// create-and-register. Its answer, a blank and what it said.
std::string send_one_record_of(const char *id) {
  testing::internal::CaptureStderr();
  const int answer = vlev_init() || vlev_create_and_register_event2(id, "E", "Е", 8, 5);
  vlev_deinit();
  return std::to_string(answer) + " " + testing::internal::GetCapturedStderr();
}

std::string send_one_record() { return send_one_record_of("e"); }

// A creation of `id` in a process of its own, which tries no reload.
std::string create_without_a_try(const char *id) {
  return in_another_process([id] { return std::to_string(vlev_init() || vlev_create_event2(id, "E", "Е")); });
}

// The stage of a reload that no daemon makes: the custom tree, systemctl
// recorded and failing, a private system log.
struct FailingReload {
  SettingsFixture fx;
  RecordedCommands commands;
  StatusOfSystemctl failing{1};
  SyslogPeer log;
  FailingReload() : commands((custom_tree(fx), fx)) {}
};

// Both locks of the library held for good by other processes: an event and
// a group that exist (one created by another process since this registry
// was read) are taken and sent at once, a missing notifier entry left for
// later.
TEST(TakingWhatExists, WaitsOnNoLock) {
  SettingsFixture fx;
  custom_tree(fx);
  fx.event("custom-events", "known", R"({"is-custom": "1", "message-params": {"message_id": "known"}})");
  RecordedCommands commands(fx);
  ControlSocketStandIn control;
  DaemonPeer peer(fx.endpoint());
  VlevInitOptions options{VLEV_TRANSPORT_EVENTS_DAEMON};
  ASSERT_EQ(vlev_init_with_options(&options), 0);
  ASSERT_EQ(in_another_process([] { return std::to_string(vlev_create_event2("later", "L", "П")); }), "0");
  ASSERT_EQ(vlev_restart_daemons_if_need(), 0);
  const std::string list = read_file(fx.notifyrc_file());
  LockHolder settings(fx.override_file() + ".lock");
  LockHolder notifier(fx.notifyrc_file() + ".lock");

  testing::internal::CaptureStderr();
  EXPECT_EQ(vlev_create_and_register_event2("known", "K", "К", 8, 5), 0);
  EXPECT_EQ(vlev_create_and_register_event2("later", "L", "П", 8, 5), 0);
  EXPECT_EQ(vlev_create_custom_group("cg", "C", "С"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "veltoevents: group with id \"cg\" is already exists\n");
  for (const char *id : {"known", "later"}) {
    const auto message = peer.receive();
    ASSERT_TRUE(message) << id;
    EXPECT_EQ(parse_json(*message).text({"MSG", "velto-custom", "message_id"}), id);
  }
  EXPECT_EQ(read_file(fx.notifyrc_file()), list) << "its entry waits for the list's lock to be free";
  EXPECT_EQ(commands.lines().size(), 1u) << "the other process's creation's restart alone";
  vlev_deinit();
}

// No log daemon runs and systemctl fails: the creation's reload stays due,
// and every record still goes out on the events daemon's socket, whose
// delivery does not need the log daemon; the failed reload is reported, and
// tried by no send.
TEST(DueReload, NeverWithholdsARecord) {
  SettingsFixture fx;
  custom_tree(fx);
  RecordedCommands commands(fx);
  StatusOfSystemctl failing(1);
  DaemonPeer peer(fx.endpoint());
  VlevInitOptions options{VLEV_TRANSPORT_EVENTS_DAEMON};
  ASSERT_EQ(vlev_init_with_options(&options), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(vlev_create_and_register_event2("e", "E", "Е", 8, 5), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), kFailedReload);
  EXPECT_TRUE(exists(mark_of(fx))) << "the reload stays due";
  int answered = 0;
  for (int i = 0; i < 20; ++i) {
    answered += vlev_create_and_register_event2("e", "E", "Е", 8, 5) == 0;
    answered += vlev_register_event2("e", 8, 5) == 0;
  }
  EXPECT_EQ(answered, 40);
  vlev_deinit();  // its socket closed: a child of fork() opens one of its own
  EXPECT_EQ(in_another_process([] {
              VlevInitOptions other{VLEV_TRANSPORT_EVENTS_DAEMON};
              const int answer = vlev_init_with_options(&other) || vlev_create_and_register_event2("e", "E", "Е", 8, 5);
              vlev_deinit();
              return std::to_string(answer);
            }),
            "0");
  int delivered = 0;
  peer.set_timeout(1000);
  while (peer.receive()) ++delivered;
  EXPECT_EQ(delivered, 42);
  EXPECT_EQ(commands.lines(), std::vector<std::string>{kRestart});
}

// On the system log, where the daemon must know an event to keep its
// record, a due reload is tried before a record, but at most once a minute
// on the machine: whichever process tried it last (a creation's own try
// included), a reload that cannot be made holds no record back, and a
// forked child or a short-lived sender started meanwhile neither tries it
// again nor says so.
TEST(DueReload, TriedAtMostOnceAMinuteOnTheMachine) {
  SettingsFixture fx;
  custom_tree(fx);
  RecordedCommands commands(fx);
  StatusOfSystemctl failing(1);
  SyslogPeer log;
  ASSERT_TRUE(log.ok());
  ASSERT_EQ(vlev_init(), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(vlev_create_and_register_event2("e", "E", "Е", 8, 5), 0);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(vlev_create_and_register_event2("e", "E", "Е", 8, 5), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), kFailedReload) << "the creation's try alone";
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(log.receive()) << "record " << i;
  EXPECT_EQ(commands.lines().size(), 1u);

  // 20 senders of one record each, every one a child of this process (the
  // records taken as they come: the socket queues a few).
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(in_another_process(send_one_record), "0 ") << "sender " << i;
    EXPECT_TRUE(log.receive()) << "record of sender " << i;
  }
  EXPECT_EQ(commands.lines().size(), 1u) << "no sender tried it again within the minute";
  EXPECT_TRUE(exists(mark_of(fx))) << "still due";

  // A minute later the next sender tries (and says it failed), the others
  // do not; with a daemon back, the try a minute after makes the reload.
  last_try_ago(fx, 61);
  EXPECT_EQ(in_another_process(send_one_record), "0 " + kFailedReload);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(in_another_process(send_one_record), "0 ") << "sender " << i;
  EXPECT_EQ(vlev_create_and_register_event2("e", "E", "Е", 8, 5), 0) << "nor this process";
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(log.receive()) << "record " << i;
  EXPECT_EQ(commands.lines().size(), 2u);
  last_try_ago(fx, 61);
  {
    ControlSocketStandIn back;
    EXPECT_EQ(in_another_process(send_one_record), "0 ");
    EXPECT_EQ(back.commands(), (std::vector<std::string>{"RELOAD", "CONFIG GET PREPROCESSED"}));
  }
  EXPECT_FALSE(exists(mark_of(fx))) << "made";
  EXPECT_TRUE(log.receive()) << "the record of the sender that made it";
  vlev_deinit();
}

// A systemctl that hangs holds up the sender that tries the due reload
// (for its deadline), and no other: those that send meanwhile try nothing.
TEST(DueReload, AHungRestartHoldsUpOnlyTheSenderThatTriedIt) {
  SettingsFixture fx;
  custom_tree(fx);
  RecordedCommands commands(fx);
  SyslogPeer log;
  ASSERT_TRUE(log.ok());
  ASSERT_EQ(in_another_process([] { return std::to_string(vlev_init() || vlev_create_event2("e", "E", "Е")); }), "0");
  ASSERT_TRUE(exists(mark_of(fx)));
  const std::string seconds = std::to_string(3000 + getpid() % 600);
  setenv("RECORD_SLEEP_systemctl", seconds.c_str(), 1);
  std::future<std::string> trier = std::async(std::launch::async, [] { return in_another_process(send_one_record); });
  for (int waited = 0; commands.lines().empty() && waited < 60000; waited += 10) usleep(10000);
  ASSERT_EQ(commands.lines().size(), 1u) << "the first sender's try runs";
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(in_another_process(send_one_record), "0 ") << "sender " << i;
    EXPECT_TRUE(log.receive()) << "record of sender " << i;
  }
  EXPECT_EQ(commands.lines().size(), 1u) << "tried by the first sender alone";
  EXPECT_EQ(trier.get(), "0 veltoevents: failed to restart logging daemon: systemctl restart syslog-ng did not end "
                         "within 10 s and was stopped; reload through /var/lib/syslog-ng/syslog-ng.ctl: "
                         "No such file or directory\n");
  unsetenv("RECORD_SLEEP_systemctl");
  EXPECT_TRUE(log.receive()) << "the record of the sender that tried";
}

// A creation that does not reload the log daemon itself (vlev_create_event*,
// which leaves the reload due): the first system-log record sent after it,
// by another process, tries the reload at once; until a try, the daemon
// drops every record of the new event. Only a try counts as one.
TEST(DueReload, ACreationThatMadeNoTryLeavesTheFirstSenderToTry) {
  SettingsFixture fx;
  custom_tree(fx);
  RecordedCommands commands(fx);
  StatusOfSystemctl failing(1);
  SyslogPeer log;
  ASSERT_TRUE(log.ok());
  ASSERT_EQ(in_another_process([] { return std::to_string(vlev_init() || vlev_create_event2("e", "E", "Е")); }), "0");
  ASSERT_TRUE(exists(mark_of(fx)));
  EXPECT_TRUE(commands.lines().empty()) << "the creation tried nothing";
  EXPECT_EQ(in_another_process(send_one_record), "0 " + kFailedReload);
  EXPECT_EQ(commands.lines(), std::vector<std::string>{kRestart});
  EXPECT_TRUE(log.receive()) << "the record";
}

// Each creation's mark is tried once at once, whoever created before it and
// whenever the last try was; then once a minute at most: the senders that
// follow the first try nothing and say nothing. The cases: what came before
// the creation that made no try.
TEST(DueReload, EveryCreationsMarkIsTriedOnceByTheFirstSender) {
  struct Case {
    const char *before;
    int tried_seconds_ago;  // the last try before the creation; -1: none
  };
  for (const Case c : {Case{"no mark", -1}, Case{"a try just now", 0}, Case{"a try 30 s ago", 30},
                       Case{"a try 61 s ago", 61}}) {
    SCOPED_TRACE(c.before);
    FailingReload stage;
    auto &[fx, commands, failing, log] = stage;
    ASSERT_TRUE(log.ok());
    size_t tries = 0;
    if (c.tried_seconds_ago >= 0) {
      ASSERT_EQ(create_without_a_try("old"), "0");
      ASSERT_EQ(in_another_process([] { return send_one_record_of("old"); }), "0 " + kFailedReload)
          << "the old mark's try, by a sender of the old event";
      EXPECT_TRUE(log.receive());
      last_try_ago(fx, c.tried_seconds_ago);
      tries = 1;
    }
    ASSERT_EQ(create_without_a_try("e"), "0");
    EXPECT_EQ(commands.lines().size(), tries) << "the creation tried nothing";
    EXPECT_EQ(in_another_process(send_one_record), "0 " + kFailedReload) << "the first sender";
    EXPECT_EQ(commands.lines().size(), tries + 1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(in_another_process(send_one_record), "0 ") << "sender " << i;
    EXPECT_EQ(commands.lines().size(), tries + 1) << "none tried again within the minute";
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(log.receive()) << "record " << i;
    EXPECT_TRUE(exists(mark_of(fx))) << "still due";
  }
}

}  // namespace
