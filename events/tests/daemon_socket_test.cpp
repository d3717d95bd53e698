// The events-daemon socket neither blocks a sender nor the release of the
// registry when no daemon takes the messages, yet delivers to one that does.
#include <gtest/gtest.h>

#include <csignal>
#include <ctime>

#include <sys/wait.h>
#include <unistd.h>

#include <veltoevents/veltoevents.h>

#include "peers.h"
#include "settings_fixture.h"

using namespace vlev_test;

namespace {

void tree(SettingsFixture &fx) {
  fx.group("g", "{}").event("g", "e", R"({"message-params": {"message_id": "e"}})");
}

// Runs body in a child process; false when it did not end within seconds.
bool ends_within(int seconds, void (*body)()) {
  const pid_t child = fork();
  if (child == 0) {
    body();
    _exit(0);
  }
  const time_t deadline = time(nullptr) + seconds;
  int status = 0;
  while (time(nullptr) < deadline) {
    if (waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    usleep(20000);
  }
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  return false;
}

TEST(DaemonSocket, AbsentDaemonBlocksNothing) {
  SettingsFixture fx;
  tree(fx);
  EXPECT_TRUE(ends_within(30, [] {
    VlevInitOptions options{VLEV_TRANSPORT_EVENTS_DAEMON};
    if (vlev_init_with_options(&options) != 0) _exit(2);
    for (int i = 0; i < 1500; ++i) vlev_send_message("e", 8, 5, nullptr);
    vlev_deinit();
  }));
}

TEST(DaemonSocket, MessageSentJustBeforeReleaseIsDelivered) {
  SettingsFixture fx;
  tree(fx);
  DaemonPeer peer(fx.endpoint());
  VlevInitOptions options{VLEV_TRANSPORT_EVENTS_DAEMON};
  ASSERT_EQ(vlev_init_with_options(&options), 0);
  vlev_send_message("e", 8, 5, nullptr);
  vlev_deinit();
  EXPECT_TRUE(peer.receive());
}

// Switching to the daemon transport after initialisation opens no socket:
// sending then drops the message instead of failing.
TEST(DaemonSocket, TransportSwitchedLaterSendsNothing) {
  SettingsFixture fx;
  tree(fx);
  DaemonPeer peer(fx.endpoint(), 300);
  ASSERT_EQ(vlev_init(), 0);
  VlevInitOptions options{VLEV_TRANSPORT_EVENTS_DAEMON};
  ASSERT_EQ(vlev_init_with_options(&options), 0);
  vlev_send_message("e", 8, 5, nullptr);
  EXPECT_FALSE(peer.receive());
  vlev_deinit();
  vlev_deinit();
}

}  // namespace
