// A long-running sender follows what other processes do to the settings
// tree: within a second of an event's deletion or redefinition elsewhere,
// its register and create-and-register send what the tree defines (or, for
// register, nothing of an event that is gone), and create-and-register
// creates again an event that is gone. The systemctl found first on PATH is
// the recording stand-in; runs in the namespace runner (private control
// socket folder).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <veltoevents/veltoevents.h>

#include "control_socket.h"
#include "custom_tree.h"
#include "peers.h"
#include "processes.h"
#include "settings_fixture.h"

using namespace vlev_test;

namespace {

// How stale a sender's view of the tree may be, and a little more: past
// it, the sender has looked at the tree again.
void let_the_view_go_stale() { std::this_thread::sleep_for(std::chrono::milliseconds(1200)); }

std::string elsewhere(const std::function<int()> &change) {
  return in_another_process([&] { return std::to_string(vlev_init() || change()); });
}

// The English title and the group's title of the next message.
std::string titles_of_next(DaemonPeer &peer) {
  const auto message = peer.receive();
  if (!message) return "<nothing>";
  const JsonDoc sent = parse_json(*message);
  return sent.text({"MSG", "velto-custom", "name_en"}) + " / " + sent.text({"MSG", "velto-custom", "type_en"});
}

TEST(LongRunningSender, CreateAndRegisterFollowsDeletionsAndRedefinitionsElsewhere) {
  SettingsFixture fx;
  custom_tree(fx);
  RecordedCommands commands(fx);
  ControlSocketStandIn control;
  DaemonPeer peer(fx.endpoint());
  VlevInitOptions options{VLEV_TRANSPORT_EVENTS_DAEMON};
  ASSERT_EQ(vlev_init_with_options(&options), 0);
  ASSERT_EQ(vlev_create_and_register_event2("s1", "Old", "Старое", 8, 5), 0);
  EXPECT_EQ(titles_of_next(peer), "Old / Custom");

  // Deleted elsewhere: created again, with this call's titles, and sent.
  ASSERT_EQ(elsewhere([] { return vlev_delete_event("s1"); }), "0");
  let_the_view_go_stale();
  EXPECT_EQ(vlev_create_and_register_event2("s1", "Again", "Снова", 8, 5), 0);
  EXPECT_TRUE(exists(fx.event_file("custom-events", "s1"))) << "created again";
  EXPECT_EQ(titles_of_next(peer), "Again / Custom");
  EXPECT_EQ(commands.lines().size(), 2u) << "the log daemon told of each creation";

  // Remade elsewhere in another group with other titles: sent as remade,
  // and not created again.
  ASSERT_EQ(elsewhere([] { return vlev_delete_event("s1") || vlev_create_event4("s1", "New", "Новое", "cg", nullptr); }),
            "0");
  let_the_view_go_stale();
  EXPECT_EQ(vlev_create_and_register_event2("s1", "Again", "Снова", 8, 5), 0);
  EXPECT_EQ(titles_of_next(peer), "New / CG");
  EXPECT_FALSE(exists(fx.event_file("custom-events", "s1")));
  EXPECT_EQ(commands.lines().size(), 2u) << "not created again";
  vlev_deinit();
}

TEST(LongRunningSender, RegisterFollowsDeletionsAndRedefinitionsElsewhere) {
  SettingsFixture fx;
  custom_tree(fx);
  RecordedCommands commands(fx);
  fx.event("custom-events", "r1", R"({"message-params": {"message_id": "r1", "name_en": "Old"}})");
  DaemonPeer peer(fx.endpoint());
  VlevInitOptions options{VLEV_TRANSPORT_EVENTS_DAEMON};
  ASSERT_EQ(vlev_init_with_options(&options), 0);
  ASSERT_EQ(vlev_register_event2("r1", 8, 5), 0);
  EXPECT_EQ(titles_of_next(peer), "Old / Custom");

  ASSERT_EQ(elsewhere([] { return vlev_delete_event("r1") || vlev_create_event4("r1", "New", "Новое", "cg", nullptr); }),
            "0");
  let_the_view_go_stale();
  ASSERT_EQ(vlev_register_event2("r1", 8, 5), 0);
  EXPECT_EQ(titles_of_next(peer), "New / CG");

  ASSERT_EQ(elsewhere([] { return vlev_delete_event("r1"); }), "0");
  let_the_view_go_stale();
  testing::internal::CaptureStderr();
  EXPECT_EQ(vlev_register_event2("r1", 8, 5), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "veltoevents: event with id \"r1\" does not exist\n");
  peer.set_timeout(500);
  EXPECT_FALSE(peer.receive()) << "nothing sent";
  vlev_deinit();
}

// The override file is part of what an event is sent with: a title another
// process set there (vlev_set_event_param) is sent once the view went
// stale, as a title changed in the event file is.
TEST(LongRunningSender, RegisterFollowsParametersSetElsewhere) {
  SettingsFixture fx;
  custom_tree(fx);
  fx.event("custom-events", "r1", R"({"message-params": {"message_id": "r1", "name_en": "Old"}})");
  DaemonPeer peer(fx.endpoint());
  VlevInitOptions options{VLEV_TRANSPORT_EVENTS_DAEMON};
  ASSERT_EQ(vlev_init_with_options(&options), 0);
  ASSERT_EQ(vlev_register_event2("r1", 8, 5), 0);
  EXPECT_EQ(titles_of_next(peer), "Old / Custom");

  ASSERT_EQ(elsewhere([] { return vlev_set_event_param("r1", "message-params", "name_en", R"("Renamed")"); }), "0");
  let_the_view_go_stale();
  ASSERT_EQ(vlev_register_event2("r1", 8, 5), 0);
  EXPECT_EQ(titles_of_next(peer), "Renamed / Custom");
  vlev_deinit();
}

}  // namespace
