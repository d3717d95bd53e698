// The notifier list and create-and-register. The systemctl found first on
// PATH is the recording stand-in; the log daemon's control socket has one
// too (in the namespace runner: its folder is private).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>

#include <glib.h>

#include <veltoevents/veltoevents.h>

#include "control_socket.h"
#include "custom_tree.h"
#include "peers.h"
#include "settings_fixture.h"

using namespace vlev_test;

namespace {

// This is the one command expected on record after a new custom event is created; an existing
// event adds none.
const char *kRestart = "systemctl restart syslog-ng";

TEST(NotifierList, GroupNamesAndTitles) {
  SettingsFixture fx;
  custom_tree(fx);
  // a-b_c takes its English name from the override and its Russian name from its file, so the list
  // uses the merged settings; name- has no Russian name, and zolk-device-added has no names.
  fx.event("g", "a-b_c", R"({"message-params": {"name_en": "file en", "name_ru": "file ru"}})")
      .event("g", "name-", R"({"message-params": {"name_en": "N"}})")
      .event("g", "zolk-device-added", "{}")
      .overrides(R"({"a-b_c": {"enabled": "1", "message-params": {"name_en": "override en"}}})");
  // Before vlev_init the registry is empty and the call fails.
  EXPECT_EQ(vlev_add_event_to_notifyrc("a-b_c", fx.notifyrc_file().c_str()), -1)
      << "not initialised";
  ASSERT_EQ(vlev_init(), 0);
  struct Case {
    const char *id;
    const char *group;
    const char *name;
    const char *name_ru;
  };
  // The group is "Event/" plus the id with each '-' or '_' dropped and the following letter
  // upper-cased: "a-b_c" gives "aBC" and "zolk-device-added" gives "zolkDeviceAdded", while the
  // trailing '-' of "name-" is simply dropped. A missing name means no Name key.
  const Case cases[] = {
      {"a-b_c", "Event/aBC", "override en", "file ru"},
      {"name-", "Event/name", "N", nullptr},
      {"zolk-device-added", "Event/zolkDeviceAdded", nullptr, nullptr},
  };
  for (const auto &c : cases) {
    ASSERT_EQ(vlev_add_event_to_notifyrc(c.id, fx.notifyrc_file().c_str()), 0) << c.id;
    GKeyFile *list = g_key_file_new();
    // Without G_KEY_FILE_KEEP_TRANSLATIONS, GLib drops translations for languages other than the
    // current locale, and Name[ru] could read as absent.
    ASSERT_TRUE(g_key_file_load_from_file(list, fx.notifyrc_file().c_str(),
                                          G_KEY_FILE_KEEP_TRANSLATIONS, nullptr));
    gchar *name = g_key_file_get_value(list, c.group, "Name", nullptr);
    gchar *name_ru = g_key_file_get_value(list, c.group, "Name[ru]", nullptr);
    gchar *action = g_key_file_get_value(list, c.group, "Action", nullptr);
    EXPECT_EQ(name ? std::string(name) : "<none>", c.name ? c.name : "<none>") << c.id;
    EXPECT_EQ(name_ru ? std::string(name_ru) : "<none>", c.name_ru ? c.name_ru : "<none>") << c.id;
    // Every added group gets Action=Popup, whatever names it has.
    EXPECT_STREQ(action, "Popup") << c.id;
    g_free(name);
    g_free(name_ru);
    g_free(action);
    g_key_file_free(list);
  }
  // A group that exists is left as it is.
  const std::string before = read_file(fx.notifyrc_file());
  // Adding an id whose group is already present succeeds and leaves the file byte for byte the
  // same.
  EXPECT_EQ(vlev_add_event_to_notifyrc("a-b_c", fx.notifyrc_file().c_str()), 0);
  EXPECT_EQ(read_file(fx.notifyrc_file()), before);
  EXPECT_EQ(vlev_add_event_to_notifyrc("unknown", fx.notifyrc_file().c_str()), -1);
  // Only an existing list is added to.
  const std::string missing = fx.dir() + "/none.notifyrc";
  // A missing list is a success and is not created.
  EXPECT_EQ(vlev_add_event_to_notifyrc("a-b_c", missing.c_str()), 0);
  EXPECT_FALSE(exists(missing));
  // A null id is refused even where a missing list would otherwise make the call succeed without
  // doing anything.
  EXPECT_EQ(vlev_add_event_to_notifyrc(nullptr, missing.c_str()), -1);
  vlev_deinit();
}

// A shipped event whose id no key-file group can hold is refused with one
// line, and GLib prints nothing.
TEST(NotifierList, IdsTheListCannotHoldAreRefused) {
  SettingsFixture fx;
  custom_tree(fx);
  fx.event("g", "br[ack]et", "{}").event("g", "line\nbreak", "{}");
  ASSERT_EQ(vlev_init(), 0);
  const std::string before = read_file(fx.notifyrc_file());
  // The second value is how the refusal shows the id: the newline is printed as \x0a, so the
  // message stays on one line.
  const std::pair<const char *, const char *> cases[] = {{"br[ack]et", "br[ack]et"},
                                                          {"line\nbreak", "line\\x0abreak"}};
  for (const auto &[id, shown] : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(vlev_add_event_to_notifyrc(id, fx.notifyrc_file().c_str()), -1) << shown;
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "veltoevents: invalid event id \"" + std::string(shown) + "\"\n");
  }
  // Neither refusal wrote anything to the list.
  EXPECT_EQ(read_file(fx.notifyrc_file()), before);
  vlev_deinit();
}

TEST(NotifierList, MissingListDoesNotFailCreation) {
  SettingsFixture fx;
  custom_tree(fx);
  const std::string missing = fx.dir() + "/none.notifyrc";
  // notifyrc_path is a global the library reads; pointing it at a missing file shows that creation
  // still succeeds when the list cannot be added to.
  notifyrc_path = const_cast<char *>(missing.c_str());
  EXPECT_EQ(vlev_create_event2("e", "t", "т"), 0);
  EXPECT_FALSE(exists(missing));
  vlev_deinit();
}

TEST(CreateAndRegister, CreatesRestartsAndSends) {
  SettingsFixture fx;
  custom_tree(fx);
  fx.event("custom-events", "existing", R"({"message-params": {"message_id": "existing"}})");
  RecordedCommands commands(fx);
  ControlSocketStandIn control;
  DaemonPeer peer(fx.endpoint());
  VlevInitOptions options{VLEV_TRANSPORT_EVENTS_DAEMON};
  ASSERT_EQ(vlev_init_with_options(&options), 0);
  VlevExtendedEventParams *params = vlev_new_extended_event_params();
  // Setting the user makes the created event's file carry extend-message-params.user.enabled "1"
  // and adds a user field to the sent message.
  vlev_set_extended_param_user(params, "root");

  // A new custom event writes its file, records one restart and sends one message to the peer.
  ASSERT_EQ(vlev_create_and_register_event_ex2("brand-new", "New", "Новое", 8, 5, params), 0);
  EXPECT_TRUE(exists(fx.event_file("custom-events", "brand-new")));
  EXPECT_EQ(commands.lines(), std::vector<std::string>{kRestart});
  auto text = peer.receive();
  ASSERT_TRUE(text);
  JsonDoc sent = parse_json(*text);
  // The message_id sent for "brand-new" is "brand_new", with '-' turned into '_'.
  EXPECT_EQ(sent.text({"MSG", "velto-custom", "message_id"}), "brand_new");
  EXPECT_EQ(sent.text({"MSG", "velto-custom", "user"}), "root");
  EXPECT_EQ(read_json(fx.event_file("custom-events", "brand-new"))
                .text({"extend-message-params", "user", "enabled"}),
            "1");

  // The event already exists, so it is sent without a restart and the command count stays at one.
  ASSERT_EQ(vlev_create_and_register_event3("existing", "x", "y", nullptr, 8, 5), 0);
  EXPECT_EQ(commands.lines().size(), 1u) << "no restart for an existing event";
  text = peer.receive();
  ASSERT_TRUE(text);
  EXPECT_EQ(parse_json(*text).text({"MSG", "velto-custom", "message_id"}), "existing");

  VlevRequiredEventParams *record = vlev_new_required_event_params2("in-group", "G", "Г", 8, 5);
  // The same record goes through both calls: the first creates "in-group" and restarts (count 2),
  // and the second finds it existing; each call sends one message.
  ASSERT_EQ(vlev_create_and_register_event_ex(record, params), 0);
  ASSERT_EQ(vlev_create_and_register_event(record), 0);
  EXPECT_EQ(commands.lines().size(), 2u);
  EXPECT_TRUE(peer.receive());
  EXPECT_TRUE(peer.receive());

  testing::internal::CaptureStderr();
  // An existing event that is not custom is refused with one stderr line and nothing is sent.
  EXPECT_EQ(vlev_create_and_register_event2("shipped", "x", "y", 8, 5), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "veltoevents: event with id \"shipped\" is not custom\n");
  // Each of these calls has a null argument and fails, and none of them creates a file for
  // "other".
  EXPECT_EQ(vlev_create_and_register_event_ex2("other", "x", "y", 8, 5, nullptr), -1);
  EXPECT_EQ(vlev_create_and_register_event_ex3("other", "x", "y", "cg", 8, 5, nullptr), -1);
  EXPECT_EQ(vlev_create_and_register_event_ex(record, nullptr), -1);
  EXPECT_EQ(vlev_create_and_register_event(nullptr), -1);
  EXPECT_EQ(vlev_create_and_register_event3(nullptr, "x", "y", nullptr, 8, 5), -1);
  EXPECT_FALSE(exists(fx.event_file("custom-events", "other")));
  // The short timeout lets this last receive show that no failed call sent a message.
  peer.set_timeout(200);
  EXPECT_FALSE(peer.receive());

  // record is released with free, and params with its own free function.
  free(record);
  vlev_free_extended_params(params);
  vlev_deinit();
}

}  // namespace
