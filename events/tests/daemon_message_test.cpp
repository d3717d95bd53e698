// The events-daemon message, received by a real ZeroMQ PULL socket.
#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>
#include <regex>
#include <string>

#include <glib.h>

#include <veltoevents/veltoevents.h>

#include "peers.h"
#include "settings_fixture.h"

using namespace vlev_test;

namespace {

// Builds the tree every test reads. "typed" has the message-type zolk, so it is sent under
// velto-zolk. "untyped" has no type, so it goes under velto-custom, and its group "plain" has no
// titles. "odd" carries its own unique_id and type_ru, which the message must replace. "no-params"
// has no message-params, so nothing is sent for it.
void tree(SettingsFixture &fx) {
  fx.group("g", R"({"group-params": {"name_en": "Group", "name_ru": "Группа"}})")
      .group("plain", "{}")
      .event("g", "typed", R"({"message-type": "zolk", "message-params":
          {"message_id": "typed", "type_en": "old", "name_en": "T/1", "n": 7, "o": {"a": [1, null]}}})")
      .event("plain", "untyped", R"({"message-params": {"message_id": "u"}})")
      .event("g", "odd", R"({"message-params": {"unique_id": "x", "type_ru": "r", "k": "v"}})")
      .event("plain", "no-params", R"({"message-type": "x"})");
}

// ASSERT_EQ in a void helper ends only the helper on failure; the calling test goes on and fails
// later at its own checks.
void init_daemon_transport() {
  VlevInitOptions options{VLEV_TRANSPORT_EVENTS_DAEMON};
  ASSERT_EQ(vlev_init_with_options(&options), 0);
}

// The message as the JSON library builds it, step by step: the reference
// every message must equal byte for byte (time and unique id taken from
// the message itself).
std::string reference_message(const char *id, const char *priority, const char *facility,
                              const VlevExtendedEventParams *params, const JsonDoc &sent) {
  // The merged event gives the event-group, the message-type and the message-params that the body
  // starts from.
  const char *merged_text = nullptr;
  EXPECT_EQ(vlev_get_merged_event_json(id, &merged_text), 0);
  JsonDoc merged = parse_json(merged_text);
  json_object *out = json_object_new_object();
  // The time can't be predicted, so it is copied from the received message; the reference then
  // checks only its place and form.
  json_object_object_add(out, "ISODATE", json_object_new_string(sent.text({"ISODATE"}).c_str()));
  json_object_object_add(out, "HOST", json_object_new_string(hostname));
  json_object_object_add(out, "PROGRAM", json_object_new_string(program_invocation_name));
  json_object_object_add(out, "PRIORITY", json_object_new_string(priority));
  json_object_object_add(out, "FACILITY", json_object_new_string(facility));
  json_object *body = nullptr;
  // A deep copy lets keys be added to the body without changing the merged document, which still
  // owns its own objects.
  json_object_deep_copy(merged.at({"message-params"}), &body, nullptr);
  // json_object_object_add on a name already in the body replaces the value where that key stands.
  // A new name is appended in the GHashTable's iteration order, and the comparison expects the
  // sender to add them in that same order.
  if (params) {
    GHashTableIter it;
    gpointer name, value;
    g_hash_table_iter_init(&it, params->table);
    while (g_hash_table_iter_next(&it, &name, &value))
      json_object_object_add(body, static_cast<const char *>(name),
                             json_object_new_string(static_cast<const char *>(value)));
  }
  // An event whose group file is missing reads as an empty group. A group without group-params
  // (such as "plain") adds no titles.
  const char *group_text = vlev_get_group_json(merged.text({"event-group"}).c_str());
  JsonDoc group = parse_json(group_text ? group_text : "{}");
  for (const char *title : {"name_ru", "name_en"}) {
    // name_ru becomes type_ru and name_en becomes type_en, overriding any value from the event or
    // the params. json_object_get takes a reference because the group document still owns v.
    if (json_object *v = group.at({"group-params", title}))
      json_object_object_add(body, title == std::string("name_ru") ? "type_ru" : "type_en",
                             json_object_get(v));
  }
  const std::string type = merged.text({"message-type"});
  const std::string key = "velto-" + (type == "<none>" ? std::string("custom") : type);
  // The unique id holds the time and a counter, so it is taken from what was sent. It replaces any
  // unique_id from the event or the params, in that key's place when one was there (as for "odd").
  const std::string unique = sent.at({"MSG"}) ? sent.text({"MSG", key.c_str(), "unique_id"}) : "";
  json_object_object_add(body, "unique_id", json_object_new_string(unique.c_str()));
  json_object *msg = json_object_new_object();
  json_object_object_add(msg, key.c_str(), body);
  json_object_object_add(out, "MSG", msg);
  // The output is plain and slashes are left unescaped, which is the form the sender must match.
  std::string text =
      json_object_to_json_string_ext(out, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
  // Putting the root frees body and msg with it; the text is already copied into the std::string.
  json_object_put(out);
  return text;
}

// Builds one message per case and compares it byte for byte with the reference, so any difference
// in key order, escaping or replaced values fails the case. The cases pair events with and without
// a message-type against params that collide with event keys, params that collide with none, and
// no params.
TEST(DaemonMessage, EqualsTheReferenceBuiltStepByStep) {
  SettingsFixture fx;
  tree(fx);
  DaemonPeer peer(fx.endpoint());
  init_daemon_transport();
  VlevExtendedEventParams *params = vlev_new_extended_event_params();
  vlev_set_extended_param(params, "message_id", "replaced in place");
  // Holds a quote, a backslash, a slash, control bytes, Cyrillic text and DEL, so the sender's
  // escaping is checked against the JSON library's.
  vlev_set_extended_param(params, "tricky", "q\" b\\ s/ c\x01\t\n Кириллица \x7f");
  vlev_set_extended_param(params, "type_ru", "replaced by the group's title");
  vlev_set_extended_param(params, "unique_id", "replaced by the id");
  vlev_set_extended_param(params, "a/\"name", "v");
  VlevExtendedEventParams *plain = vlev_new_extended_event_params();  // replaces nothing
  // A user name with a quote, a slash and a control byte, none of which the events already have as
  // keys.
  vlev_set_extended_param_user(plain, "r\"o/ot\x02");
  vlev_set_extended_param(plain, "a/\"name", "Кириллица");

  struct Case {
    const char *id;
    const VlevExtendedEventParams *params;
  };
  for (const Case &c : {Case{"typed", params}, Case{"typed", nullptr}, Case{"untyped", params},
                        Case{"typed", plain}, Case{"untyped", plain}, Case{"odd", plain},
                        Case{"odd", nullptr}}) {
    // Facility 8 and level 5 are user and notice in syslog's shifted codes, the names the
    // reference is given.
    vlev_send_message(c.id, 8, 5, c.params);
    auto text = peer.receive();
    ASSERT_TRUE(text) << c.id;
    JsonDoc sent = parse_json(*text);
    ASSERT_TRUE(sent) << *text;
    EXPECT_EQ(*text, reference_message(c.id, "notice", "user", c.params, sent)) << c.id;
    // The top-level keys must come in this fixed order.
    EXPECT_EQ(sent.keys(), (std::vector<std::string>{"ISODATE", "HOST", "PROGRAM", "PRIORITY",
                                                     "FACILITY", "MSG"}));
  }
  vlev_free_extended_params(params);
  vlev_free_extended_params(plain);
  vlev_deinit();
}

TEST(DaemonMessage, FieldsAndOrder) {
  SettingsFixture fx;
  tree(fx);
  DaemonPeer peer(fx.endpoint());
  init_daemon_transport();
  VlevExtendedEventParams *params = vlev_new_extended_event_params();
  vlev_set_extended_param_user(params, "root");
  // Facility 80 is authpriv and level 3 is err in syslog's codes.
  vlev_send_message("typed", 80, 3, params);
  auto text = peer.receive();
  ASSERT_TRUE(text);
  JsonDoc sent = parse_json(*text);
  // Local time to the second, with a numeric offset and no fractions.
  EXPECT_TRUE(std::regex_match(sent.text({"ISODATE"}),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d{4})")))
      << sent.text({"ISODATE"});
  EXPECT_EQ(sent.text({"HOST"}), hostname);
  EXPECT_EQ(sent.text({"PROGRAM"}), program_invocation_name);
  EXPECT_EQ(sent.text({"PRIORITY"}), "err");
  EXPECT_EQ(sent.text({"FACILITY"}), "authpriv");
  EXPECT_EQ(sent.keys({"MSG"}), std::vector<std::string>{"velto-zolk"});
  // The event's own keys come first, then the user param. type_ru is appended because the event
  // lacks it, while type_en keeps the place it had in the event.
  EXPECT_EQ(sent.keys({"MSG", "velto-zolk"}),
            (std::vector<std::string>{"message_id", "type_en", "name_en", "n", "o", "user",
                                      "type_ru", "unique_id"}));
  EXPECT_EQ(sent.text({"MSG", "velto-zolk", "type_en"}), "Group") << "replaced in its place";
  EXPECT_EQ(sent.text({"MSG", "velto-zolk", "type_ru"}), "Группа");
  // Seconds, three digits of milliseconds, then a per-process counter, for example 123.045:1.
  EXPECT_TRUE(std::regex_match(sent.text({"MSG", "velto-zolk", "unique_id"}),
                               std::regex(R"(\d+\.\d{3}:1)")))
      << "the first message of a process";
  EXPECT_NE(text->find("\"T/1\""), std::string::npos) << "slashes are not escaped";

  vlev_send_message("untyped", 8, 5, nullptr);
  text = peer.receive();
  ASSERT_TRUE(text);
  EXPECT_EQ(parse_json(*text).keys({"MSG"}), std::vector<std::string>{"velto-custom"});
  // Group "plain" has no titles, so only message_id and unique_id remain.
  EXPECT_EQ(parse_json(*text).keys({"MSG", "velto-custom"}),
            (std::vector<std::string>{"message_id", "unique_id"})) << "no group titles";
  vlev_free_extended_params(params);
  vlev_deinit();
}

TEST(DaemonMessage, LevelAndFacilityNames) {
  SettingsFixture fx;
  tree(fx);
  DaemonPeer peer(fx.endpoint());
  init_daemon_transport();
  struct Case {
    int facility, level;
    const char *facility_name, *level_name;
  };
  // Facilities follow syslog's multiples of eight (16 mail, 128 local0, 184 local7). The test
  // expects 4, -8 and 96 to be named user, and levels outside 0–7 (9, -1) to be named notice.
  const Case cases[] = {
      {0, 0, "kern", "emerg"},     {4, 9, "user", "notice"},   {8, -1, "user", "notice"},
      {16, 1, "mail", "alert"},    {24, 2, "daemon", "crit"},  {32, 4, "auth", "warning"},
      {88, 6, "ftp", "info"},      {128, 7, "local0", "debug"}, {184, 5, "local7", "notice"},
      {-8, 3, "user", "err"},      {96, 3, "user", "err"},
  };
  for (const auto &c : cases) {
    vlev_send_message("untyped", c.facility, c.level, nullptr);
    auto text = peer.receive();
    ASSERT_TRUE(text);
    JsonDoc sent = parse_json(*text);
    EXPECT_EQ(sent.text({"FACILITY"}), c.facility_name) << c.facility;
    EXPECT_EQ(sent.text({"PRIORITY"}), c.level_name) << c.level;
  }
  vlev_deinit();
}

// The milliseconds of the unique id always take three digits. Values below
// 100 (and below 10) are waited for on the real clock, within a bound, so a
// missing pad cannot slip through on a lucky run.
TEST(DaemonMessage, UniqueIdMillisecondsArePaddedToThreeDigits) {
  SettingsFixture fx;
  tree(fx);
  DaemonPeer peer(fx.endpoint());
  init_daemon_transport();
  bool below_ten = false, below_hundred = false;
  timespec start{};
  clock_gettime(CLOCK_REALTIME, &start);
  // Spins on the real clock until the milliseconds fall in the range still wanted: first below 10,
  // then 10 to 99.
  for (;;) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // The ten-second bound keeps a broken clock or sender from hanging the test.
    ASSERT_LT(now.tv_sec - start.tv_sec, 10) << "no millisecond value below 100 came in time";
    const long ms = now.tv_nsec / 1000000;
    // Once a value below 10 has been seen, only 10 to 99 is still wanted.
    const bool wanted = below_ten ? (ms >= 10 && ms < 100) : ms < 10;
    if (!wanted) continue;
    vlev_send_message("untyped", 8, 5, nullptr);
    auto text = peer.receive();
    ASSERT_TRUE(text);
    const std::string id = parse_json(*text).text({"MSG", "velto-custom", "unique_id"});
    const size_t dot = id.find('.'), colon = id.find(':');
    ASSERT_NE(dot, std::string::npos) << id;
    ASSERT_NE(colon, std::string::npos) << id;
    EXPECT_EQ(id.substr(colon + 1).find_first_not_of("0123456789"), std::string::npos) << id;
    // For 123.007:3 the text between the dot and the colon is "007", three digits with its
    // padding.
    const std::string millis = id.substr(dot + 1, colon - dot - 1);
    ASSERT_EQ(millis.size(), 3u) << id;
    ASSERT_EQ(millis.find_first_not_of("0123456789"), std::string::npos) << id;
    const int value = std::stoi(millis);
    if (value < 10) below_ten = true;
    else if (value < 100) below_hundred = true;
    if (below_ten && below_hundred) break;
  }
  vlev_deinit();
}

TEST(DaemonMessage, NothingSentWithoutParametersOrRegistration) {
  SettingsFixture fx;
  tree(fx);
  // A 300 ms wait keeps the checks that expect nothing short.
  DaemonPeer peer(fx.endpoint(), 300);
  init_daemon_transport();
  vlev_send_message("no-params", 8, 5, nullptr);
  vlev_send_message("unknown", 8, 5, nullptr);
  // No message-params, an unknown id and a null id each send nothing.
  vlev_send_message(nullptr, 8, 5, nullptr);
  EXPECT_FALSE(peer.receive());
  // Init again with another transport; the daemon socket stays open, but messages no longer go to
  // it.
  VlevInitOptions other{2};
  ASSERT_EQ(vlev_init_with_options(&other), 0);  // the transport changes, the socket stays
  vlev_send_message("untyped", 8, 5, nullptr);
  EXPECT_FALSE(peer.receive());
  VlevInitOptions daemon{VLEV_TRANSPORT_EVENTS_DAEMON};
  ASSERT_EQ(vlev_init_with_options(&daemon), 0);
  vlev_send_message("untyped", 8, 5, nullptr);
  auto text = peer.receive(kArrivalMs);
  ASSERT_TRUE(text);
  // Messages that were refused or went by the other transport did not advance the counter.
  EXPECT_TRUE(std::regex_search(parse_json(*text).text({"MSG", "velto-custom", "unique_id"}),
                                std::regex(":1$")))
      << "nothing before counted";
  // One vlev_deinit for each of the three init calls above.
  vlev_deinit();
  vlev_deinit();
  vlev_deinit();
}

TEST(DaemonMessage, ChangedParametersShowInTheNextMessage) {
  SettingsFixture fx;
  tree(fx);
  DaemonPeer peer(fx.endpoint());
  init_daemon_transport();
  for (const char *title : {"First", "Second/2"}) {
    // The value is JSON text, so the title is quoted. "Second/2" also checks that the slash is not
    // escaped.
    ASSERT_EQ(vlev_set_event_param("typed", "message-params", "name_en",
                                   ("\"" + std::string(title) + "\"").c_str()),
              0);
    vlev_send_message("typed", 8, 5, nullptr);
    auto text = peer.receive();
    ASSERT_TRUE(text);
    EXPECT_EQ(parse_json(*text).text({"MSG", "velto-zolk", "name_en"}), title);
  }
  // A null section sets a top-level key; the next message goes under the new type.
  ASSERT_EQ(vlev_set_event_param("typed", nullptr, "message-type", "\"other\""), 0);
  vlev_send_message("typed", 8, 5, nullptr);
  auto text = peer.receive();
  ASSERT_TRUE(text);
  EXPECT_EQ(parse_json(*text).keys({"MSG"}), std::vector<std::string>{"velto-other"});
  vlev_deinit();
}

// The daemon decodes every message as UTF-8: one whose bytes from the
// sender are none is not sent. An event file holding such bytes is no
// settings file the library (or the log plug-ins) reads: it is left out,
// and so never sent either.
TEST(DaemonMessage, MessagesThatAreNoUtf8AreNotSent) {
  SettingsFixture fx;
  tree(fx);
  // \xe9 on its own is not valid UTF-8, so this file fails to parse and is left out.
  fx.event("g", "raw-file", "{\"is-custom\": \"1\", \"message-params\": {\"name_en\": \"Caf\xe9\"}}")
      .event("g", "mine", R"({"is-custom": "1", "message-params": {"message_id": "mine"}})");
  DaemonPeer peer(fx.endpoint(), 300);
  testing::internal::CaptureStderr();
  init_daemon_transport();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "veltoevents: Can not parse json form: " + fx.event_file("g", "raw-file") + "\n");
  VlevExtendedEventParams *bad_value = vlev_new_extended_event_params();
  // One set has a value that is not UTF-8 and the other has a name that is not; each must block
  // the message.
  vlev_set_extended_param(bad_value, "user", "caf\xe9");
  VlevExtendedEventParams *bad_name = vlev_new_extended_event_params();
  vlev_set_extended_param(bad_name, "\xff", "v");
  struct Case {
    const char *id;
    const VlevExtendedEventParams *params;
  };
  for (const Case &c : {Case{"mine", bad_value}, Case{"mine", bad_name}}) {
    testing::internal::CaptureStderr();
    vlev_send_message(c.id, 8, 5, c.params);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "veltoevents: event \"" + std::string(c.id) + "\" not sent: its message is not UTF-8\n");
    EXPECT_FALSE(peer.receive()) << c.id;
  }
  testing::internal::CaptureStderr();
  // Both calls report failure. raw-file was never loaded, so it does not exist.
  EXPECT_EQ(vlev_register_event_ex2("mine", 8, 5, bad_value), -1);
  EXPECT_EQ(vlev_register_event2("raw-file", 8, 5), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("event with id \"raw-file\" does not exist"), std::string::npos);
  vlev_send_message("raw-file", 8, 5, nullptr);
  EXPECT_FALSE(peer.receive());

  // The host name goes into the head every message shares.
  const std::string host = hostname;
  // A host name that is not UTF-8 spoils the head every message shares, so even an event with
  // valid params is refused. It is restored right after.
  g_strlcpy(hostname, "host\xff", sizeof hostname);
  testing::internal::CaptureStderr();
  EXPECT_EQ(vlev_register_event2("mine", 8, 5), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "veltoevents: event \"mine\" not sent: its message is not UTF-8\n");
  EXPECT_FALSE(peer.receive());
  g_strlcpy(hostname, host.c_str(), sizeof hostname);

  VlevExtendedEventParams *good = vlev_new_extended_event_params();
  // The same word in valid UTF-8 passes and arrives unchanged.
  vlev_set_extended_param(good, "user", "caf\xc3\xa9");
  EXPECT_EQ(vlev_register_event_ex2("mine", 8, 5, good), 0);
  auto text = peer.receive(kArrivalMs);
  ASSERT_TRUE(text);
  EXPECT_EQ(parse_json(*text).text({"MSG", "velto-custom", "user"}), "caf\xc3\xa9");
  for (auto *params : {bad_value, bad_name, good}) vlev_free_extended_params(params);
  vlev_deinit();
}

}  // namespace
