// A second user of the machine (uid 1000) sends the events root defined:
// taking an event or a group that exists writes nothing, so it needs no
// right to write the settings, their lock included.
#include <gtest/gtest.h>

#include <string>

#include <sys/stat.h>

#include <veltoevents/veltoevents.h>
#include <velto_test/needs_root.h>

#include "custom_tree.h"
#include "peers.h"
#include "processes.h"
#include "settings_fixture.h"

using namespace vlev_test;

namespace {

constexpr uid_t kSecondUser = 1000;

TEST(SecondUser, SendsWhatRootDefinedAndDefinesNothing) {
  VELTO_NEEDS_ROOT();  // the settings belong to root, the sender does not
  SettingsFixture fx;
  custom_tree(fx);
  ASSERT_EQ(vlev_create_event2("e1", "E", "Е"), 0);  // root: the lock file is made, 0600
  vlev_deinit();
  ASSERT_EQ(chmod(fx.dir().c_str(), 0755), 0);
  DaemonPeer peer(fx.endpoint());
  ASSERT_EQ(chmod((fx.dir() + "/d.sock").c_str(), 0777), 0);
  const std::string before = snapshot(fx.dir());

  const std::string answers = as_user(kSecondUser, [] {
    VlevInitOptions options{VLEV_TRANSPORT_EVENTS_DAEMON};
    if (vlev_init_with_options(&options) != 0) return std::string("<no registry>");
    testing::internal::CaptureStderr();
    std::string text = std::to_string(vlev_create_and_register_event2("e1", "E", "Е", 8, 5));
    text += " " + std::to_string(vlev_create_custom_group("custom-events", "C", "С"));
    text += " " + std::to_string(vlev_create_custom_group("cg", "C", "С"));
    text += " " + std::to_string(vlev_register_event2("e1", 8, 5));
    // Defining is root's: nothing is sent for an event not yet defined.
    text += " " + std::to_string(vlev_create_and_register_event2("e2", "E", "Е", 8, 5));
    // Root's creation left a reload due, which this process asked for
    // neither, nor may make (the mark is cleared under the lock): left to root.
    text += " " + std::to_string(vlev_restart_daemons_if_need());
    text += "\n" + testing::internal::GetCapturedStderr();
    vlev_deinit();  // what was sent goes out before the process ends
    return text;
  });
  const std::string lock = fx.override_file() + ".lock";
  EXPECT_EQ(answers, "0 0 0 0 -1 0\n"
                     "veltoevents: group with id \"custom-events\" is already exists\n"
                     "veltoevents: group with id \"cg\" is already exists\n"
                     "veltoevents: " + lock + ": Permission denied\n");
  for (int i = 0; i < 2; ++i) {
    const auto message = peer.receive();
    ASSERT_TRUE(message) << "message " << i;
    EXPECT_EQ(parse_json(*message).text({"MSG", "velto-custom", "message_id"}), "e1");
  }
  // The sender has ended: anything more would already be on its way.
  EXPECT_FALSE(peer.receive(2000)) << "nothing of e2";
  EXPECT_EQ(snapshot(fx.dir()), before) << "nothing written";
}

}  // namespace
