// The events-daemon socket neither blocks a sender nor the release of the
// registry when no daemon takes the messages, yet delivers to one that does.
#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <string>

#include <dirent.h>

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

// Entries of a /proc/self directory: threads (task) or descriptors (fd).
int entries(const char *dir) {
  DIR *d = opendir(dir);
  if (!d) return -1;
  int count = 0;
  while (dirent *e = readdir(d))
    if (e->d_name[0] != '.') ++count;
  closedir(d);
  return count;
}

// Whether the thread and descriptor counts come back to at most the given
// ones within two seconds (connections of the peers close asynchronously).
bool settles_to(int threads, int descriptors) {
  for (int i = 0; i < 100; ++i) {
    if (entries("/proc/self/task") <= threads && entries("/proc/self/fd") <= descriptors) return true;
    usleep(20000);
  }
  return false;
}

void daemon_init() {
  VlevInitOptions options{VLEV_TRANSPORT_EVENTS_DAEMON};
  ASSERT_EQ(vlev_init_with_options(&options), 0);
}

// vlev_free leaves the socket open; a later initialisation at the same
// endpoint takes it up again instead of making one more context.
TEST(DaemonSocket, FreeAndInitCyclesKeepOneSocket) {
  SettingsFixture fx;
  tree(fx);
  DaemonPeer peer(fx.endpoint());
  // The first cycle opens the socket; a message through it shows it connected.
  daemon_init();
  vlev_send_message("e", 8, 5, nullptr);
  ASSERT_TRUE(peer.receive());
  vlev_free();
  const int threads = entries("/proc/self/task");
  const int descriptors = entries("/proc/self/fd");
  ASSERT_GT(threads, 0);
  for (int i = 0; i < 50; ++i) {
    daemon_init();
    vlev_send_message("e", 8, 5, nullptr);
    vlev_free();
  }
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(peer.receive()) << "message " << i;
  EXPECT_TRUE(settles_to(threads, descriptors))
      << "threads " << entries("/proc/self/task") << " (were " << threads << "), descriptors "
      << entries("/proc/self/fd") << " (were " << descriptors << ")";
  daemon_init();
  vlev_deinit();
}

// A different endpoint closes the socket left open and connects a new one;
// a message sent to the old one before still arrives (the linger).
TEST(DaemonSocket, AnotherEndpointReplacesTheSocketLeftOpen) {
  SettingsFixture fx;
  tree(fx);
  const std::string first = fx.endpoint();
  const std::string second = "ipc://" + fx.dir() + "/other.sock";
  DaemonPeer first_peer(first);
  DaemonPeer second_peer(second);
  char *const fixture_endpoint = vlevd_endpoint;
  std::string endpoints[2] = {first, second};
  daemon_init();
  vlev_send_message("e", 8, 5, nullptr);
  ASSERT_TRUE(first_peer.receive());
  vlev_free();
  const int threads = entries("/proc/self/task");
  const int descriptors = entries("/proc/self/fd");
  for (int i = 0; i < 20; ++i) {
    vlevd_endpoint = endpoints[i % 2].data();
    daemon_init();
    vlev_send_message("e", 8, 5, nullptr);
    vlev_free();
  }
  for (int i = 0; i < 10; ++i) {
    EXPECT_TRUE(first_peer.receive()) << "first endpoint, message " << i;
    EXPECT_TRUE(second_peer.receive()) << "second endpoint, message " << i;
  }
  EXPECT_TRUE(settles_to(threads, descriptors))
      << "threads " << entries("/proc/self/task") << " (were " << threads << "), descriptors "
      << entries("/proc/self/fd") << " (were " << descriptors << ")";
  vlevd_endpoint = fixture_endpoint;
  daemon_init();
  vlev_deinit();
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
