// The UTF-8 check of the events-daemon message is made once the message is
// written (ASCII texts need no further look): it refuses exactly what a
// check of every text first refused, texts that a later member replaces
// included, and a refused message takes no message number.
#include <gtest/gtest.h>

#include <string>

#include <veltoevents/veltoevents.h>

#include "peers.h"
#include "settings_fixture.h"

using namespace vlev_test;

namespace {

std::string number_of(const std::string &message) {
  const std::string id = parse_json(message).text({"MSG", "velto-custom", "unique_id"});
  return id.substr(id.find(':') + 1);
}

TEST(DaemonMessageUtf8, RefusesEveryTextThatIsNoUtf8AndTakesNoNumberForIt) {
  SettingsFixture fx;
  fx.group("g", R"({"group-params": {"name_en": "Group", "name_ru": "Группа"}})")
      .event("g", "e", R"({"message-params": {"message_id": "e", "name_en": "E"}})");
  DaemonPeer peer(fx.endpoint(), 300);
  VlevInitOptions options{VLEV_TRANSPORT_EVENTS_DAEMON};
  ASSERT_EQ(vlev_init_with_options(&options), 0);

  vlev_send_message("e", 8, 5, nullptr);
  auto first = peer.receive(kArrivalMs);
  ASSERT_TRUE(first);
  struct Case {
    const char *what, *name, *value;
  };
  const Case refused[] = {
      {"value", "user", "caf\xe9"},
      {"name", "\xff", "v"},
      {"value after a UTF-8 one", "path", "\xd0\x9a\xff"},
      {"value a template member replaces", "message_id", "\xff"},
      {"value the group's title replaces", "type_ru", "\xff"},
      {"value the unique id replaces", "unique_id", "\xfe"},
  };
  for (const Case &c : refused) {
    VlevExtendedEventParams *params = vlev_new_extended_event_params();
    vlev_set_extended_param(params, "plain", "ascii");
    vlev_set_extended_param(params, c.name, c.value);
    testing::internal::CaptureStderr();
    vlev_send_message("e", 8, 5, params);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "veltoevents: event \"e\" not sent: its message is not UTF-8\n")
        << c.what;
    EXPECT_FALSE(peer.receive()) << c.what;
    vlev_free_extended_params(params);
  }
  VlevExtendedEventParams *good = vlev_new_extended_event_params();
  vlev_set_extended_param(good, "user", "Кириллица");
  vlev_send_message("e", 8, 5, good);
  auto next = peer.receive(kArrivalMs);
  ASSERT_TRUE(next);
  EXPECT_EQ(parse_json(*next).text({"MSG", "velto-custom", "user"}), "Кириллица");
  EXPECT_EQ(std::stoul(number_of(*next)), std::stoul(number_of(*first)) + 1) << "refusals took no number";
  vlev_free_extended_params(good);
  vlev_deinit();
}

}  // namespace
