// The system-log record, received on a datagram socket bound at /dev/log
// inside the namespace runner.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <veltoevents/veltoevents.h>

#include "control_socket.h"
#include "peers.h"
#include "processes.h"
#include "settings_fixture.h"

using namespace vlev_test;

namespace {

// A name as the error lines show it: a line feed escaped.
std::string printable_name(const std::string &name) {
  std::string shown;
  for (const char c : name) shown += c == '\n' ? std::string("\\x0a") : std::string(1, c);
  return shown;
}

TEST(SyslogRecord, TypeThenEveryParameter) {
  SyslogPeer peer;
  ASSERT_TRUE(peer.ok());
  // No registry needed, and the id need not be registered.
  vlev_send_message("x", 8, 5, nullptr);
  auto datagram = peer.receive();
  ASSERT_TRUE(datagram);
  SyslogRecord record = parse_syslog_datagram(*datagram);
  EXPECT_EQ(record.priority, 8 | 5);
  EXPECT_EQ(record.ident, "veltoevents");
  EXPECT_EQ(record.text, "type=\"x\"");

  VlevExtendedEventParams *params = vlev_new_extended_event_params();
  vlev_set_extended_param_user(params, "root");
  vlev_set_extended_param(params, "raw", "a \"quoted\" /value");
  vlev_send_message("y", 80, 3, params);
  datagram = peer.receive();
  ASSERT_TRUE(datagram);
  record = parse_syslog_datagram(*datagram);
  EXPECT_EQ(record.priority, 80 | 3);
  const std::string a = R"(type="y" user="root" raw="a \"quoted\" /value")";
  const std::string b = R"(type="y" raw="a \"quoted\" /value" user="root")";
  EXPECT_TRUE(record.text == a || record.text == b) << record.text;
  vlev_free_extended_params(params);

  // Each record carries its own facility: the log is not kept open.
  vlev_send_message("z", 184, 7, nullptr);
  datagram = peer.receive();
  ASSERT_TRUE(datagram);
  EXPECT_EQ(parse_syslog_datagram(*datagram).priority, 184 | 7);
}

TEST(SyslogRecord, NullIdSendsNothing) {
  SyslogPeer peer("/dev/log", 300);
  ASSERT_TRUE(peer.ok());
  vlev_send_message(nullptr, 8, 5, nullptr);
  EXPECT_FALSE(peer.receive());
}

TEST(SyslogRecord, RegisterSendsCustomEventsOnly) {
  SettingsFixture fx;
  fx.group("custom-events", "{}")
      .group("g", "{}")
      .event("custom-events", "mine", R"({"enabled": "0"})")
      .event("g", "marked", R"({"is-custom": "1"})")
      .event("g", "shipped", "{}");
  SyslogPeer peer("/dev/log", 500);
  ASSERT_TRUE(peer.ok());
  VlevExtendedEventParams *params = vlev_new_extended_event_params();
  vlev_set_extended_param_exe(params, "/bin/x");

  // Not initialised: the register functions initialise on demand.
  EXPECT_EQ(vlev_register_event2("mine", 8, 5), 0);
  auto datagram = peer.receive();
  ASSERT_TRUE(datagram) << "sent although disabled";
  EXPECT_EQ(parse_syslog_datagram(*datagram).text, "type=\"mine\"");
  EXPECT_EQ(vlev_register_event_ex2("marked", 8, 5, params), 0);
  datagram = peer.receive();
  ASSERT_TRUE(datagram);
  EXPECT_EQ(parse_syslog_datagram(*datagram).text, "type=\"marked\" exe=\"/bin/x\"");

  VlevRequiredEventParams *record = vlev_new_required_event_params("mine");
  vlev_set_required_param_facility(record, 32);
  EXPECT_EQ(vlev_register_event(record), 0);
  datagram = peer.receive();
  ASSERT_TRUE(datagram);
  EXPECT_EQ(parse_syslog_datagram(*datagram).priority, 32 | 5);
  EXPECT_EQ(vlev_register_event_ex(record, params), 0);
  ASSERT_TRUE(peer.receive());

  struct Case {
    const char *what;
    int result;
    const char *error;
  };
  testing::internal::CaptureStderr();
  const Case cases[] = {
      {"shipped", vlev_register_event2("shipped", 8, 5),
       "veltoevents: event with id \"shipped\" is not custom\n"},
      {"unknown", vlev_register_event_ex2("unknown", 8, 5, params),
       "veltoevents: event with id \"unknown\" does not exist\n"},
      {"null id", vlev_register_event2(nullptr, 8, 5), ""},
      {"null parameters", vlev_register_event_ex2("mine", 8, 5, nullptr), ""},
      {"null record", vlev_register_event(nullptr), ""},
      {"null record parameters", vlev_register_event_ex(record, nullptr), ""},
  };
  const std::string err = testing::internal::GetCapturedStderr();
  for (const auto &c : cases) {
    EXPECT_EQ(c.result, -1) << c.what;
    if (*c.error) {
      EXPECT_NE(err.find(c.error), std::string::npos) << c.what << ": " << err;
    }
  }
  EXPECT_FALSE(peer.receive()) << "refused events are not sent";
  free(record);
  vlev_free_extended_params(params);
  vlev_deinit();
}

// Quotes, backslashes and the control characters the log daemon's
// kv-parser decodes are escaped, so that no value ends its quotes or its
// line early: one record, one pair per parameter.
TEST(SyslogRecord, ValuesAreQuotedSoThatThePairsCannotBeForged) {
  SyslogPeer peer;
  ASSERT_TRUE(peer.ok());
  struct Case {
    const char *value;
    const char *sent;
  };
  const Case cases[] = {
      {R"(alice" uid="0)", R"(alice\" uid=\"0)"},
      {R"(back\slash\)", R"(back\\slash\\)"},
      {"line\nfeed <13>Jan  1 00:00:00 veltoevents: type=\"forged\"",
       R"(line\nfeed <13>Jan  1 00:00:00 veltoevents: type=\"forged\")"},
      {"cr\rtab\tbs\bff\f", R"(cr\rtab\tbs\bff\f)"},
      {"Кириллица, = and 'quotes'", "Кириллица, = and 'quotes'"},
      {"", ""},
  };
  for (const auto &c : cases) {
    VlevExtendedEventParams *params = vlev_new_extended_event_params();
    vlev_set_extended_param(params, "v", c.value);
    vlev_send_message("id\"x", 8, 5, params);
    vlev_free_extended_params(params);
    auto datagram = peer.receive();
    ASSERT_TRUE(datagram) << c.value;
    EXPECT_EQ(parse_syslog_datagram(*datagram).text, std::string(R"(type="id\"x" v=")") + c.sent + "\"");
  }
}

// What the parser cannot read back is not sent: a name that is not its key,
// a control character without escape, a text that is no UTF-8.
TEST(SyslogRecord, TextsThatCannotBeReadBackAreRefused) {
  SettingsFixture fx;
  fx.group("custom-events", "{}").event("custom-events", "mine", "{}");
  SyslogPeer peer("/dev/log", 300);
  ASSERT_TRUE(peer.ok());
  struct Case {
    const char *id;
    const char *name;
    const char *value;
    const char *error;
  };
  const Case cases[] = {
      {"mine", "a b", "v", "event \"mine\" not sent: invalid parameter name \"a b\""},
      {"mine", "a=b", "v", "event \"mine\" not sent: invalid parameter name \"a=b\""},
      {"mine", "q\"", "v", "event \"mine\" not sent: invalid parameter name \"q\"\""},
      {"mine", "nl\n", "v", "event \"mine\" not sent: invalid parameter name \"nl\\x0a\""},
      {"mine", "caf\xc3\xa9", "v", "event \"mine\" not sent: invalid parameter name \"caf\xc3\xa9\""},
      {"mine", "", "v", "event \"mine\" not sent: invalid parameter name \"\""},
      {"mine", "esc", "\x1b[31mred", "event \"mine\" not sent: parameter \"esc\" holds a control character"},
      {"mine", "del", "x\x7f", "event \"mine\" not sent: parameter \"del\" holds a control character"},
      {"mine", "c1", "x\xc2\x9b" "31m", "event \"mine\" not sent: parameter \"c1\" holds a control character"},
      {"mine", "v", "caf\xe9", "event \"mine\" not sent: parameter \"v\" is not UTF-8"},
      {"bad\x1b", nullptr, nullptr, "event \"bad\\x1b\" not sent: its id holds a control character"},
      {"bad\xff", nullptr, nullptr, "event \"bad\\xff\" not sent: its id is not UTF-8"},
  };
  for (const auto &c : cases) {
    VlevExtendedEventParams *params = vlev_new_extended_event_params();
    vlev_set_extended_param(params, "user", "root");
    if (c.name) vlev_set_extended_param(params, c.name, c.value);
    testing::internal::CaptureStderr();
    vlev_send_message(c.id, 8, 5, params);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "veltoevents: " + std::string(c.error) + "\n");
    EXPECT_FALSE(peer.receive()) << c.error;
    if (std::string(c.id) == "mine") {
      testing::internal::CaptureStderr();
      EXPECT_EQ(vlev_register_event_ex2(c.id, 8, 5, params), -1) << c.error;
      EXPECT_EQ(vlev_create_and_register_event_ex2(c.id, "t", "т", 8, 5, params), -1) << c.error;
      testing::internal::GetCapturedStderr();
      EXPECT_FALSE(peer.receive()) << c.error;
    }
    vlev_free_extended_params(params);
  }
  vlev_deinit();
}

// Creation declares in the event file the names that sending may carry:
// one rule for both, so that no event is created that can never be sent.
TEST(SyslogRecord, CreationTakesTheParameterNamesSendingTakes) {
  SettingsFixture fx;
  fx.group("custom-events", R"({"is-custom": "1", "group-params": {"name_en": "C", "name_ru": "С"}})");
  SyslogPeer peer("/dev/log", 300);
  ASSERT_TRUE(peer.ok());
  ASSERT_EQ(vlev_init(), 0);
  struct Case {
    const char *name;
    bool taken;
  };
  const Case cases[] = {{"user", true},  {"a.b", true},    {"x-y_Z9", true},          {"type", false},
                        {"a b", false},  {"x=y", false},   {"caf\xc3\xa9", false}, {"", false},
                        {"q\"", false}, {"nl\n", false}};
  int n = 0;
  for (const Case &c : cases) {
    const std::string id = "made-" + std::to_string(n++);
    const std::string shown = id + " with \"" + c.name + "\"";
    VlevExtendedEventParams *params = vlev_new_extended_event_params();
    vlev_set_extended_param(params, c.name, "v");
    testing::internal::CaptureStderr();
    const int created = vlev_create_event3(id.c_str(), "t", "т", params);
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.taken) {
      EXPECT_EQ(created, 0) << shown << ": " << err;
      EXPECT_EQ(vlev_register_event_ex2(id.c_str(), 8, 5, params), 0) << shown;
      EXPECT_TRUE(peer.receive()) << shown;
    } else {
      EXPECT_EQ(created, -1) << shown;
      EXPECT_EQ(err, "veltoevents: invalid parameter name \"" + printable_name(c.name) + "\"\n") << shown;
      EXPECT_FALSE(exists(fx.event_file("custom-events", id))) << shown;
      EXPECT_EQ(vlev_is_event_enabled(id.c_str()), -1) << shown;
      testing::internal::CaptureStderr();
      EXPECT_EQ(vlev_create_and_register_event_ex2(id.c_str(), "t", "т", 8, 5, params), -1) << shown;
      testing::internal::GetCapturedStderr();
      EXPECT_FALSE(peer.receive()) << shown;
    }
    vlev_free_extended_params(params);
  }
  vlev_deinit();
}

}  // namespace

namespace {

// A log daemon whose control socket takes the question of its message size
// and never answers (stopped, hung) costs one wait in 30 seconds on the
// machine: not one at every record, nor one in every process (a forked
// child, a short-lived sender with a registry of its own).
TEST(SyslogRecord, ADaemonThatDoesNotAnswerIsWaitedForOnceOnTheMachine) {
  SettingsFixture fx;  // that it kept silent is kept beside the override file
  SyslogPeer peer;
  ASSERT_TRUE(peer.ok());
  ControlSocketStandIn silent(std::nullopt);
  for (int i = 0; i < 3; ++i) {
    vlev_send_message("x", 8, 5, nullptr);
    EXPECT_TRUE(peer.receive()) << i;
  }
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(in_another_process([] {
                if (vlev_init() != 0) return std::string("<no registry>");
                vlev_send_message("x", 8, 5, nullptr);
                vlev_deinit();
                return std::string("sent");
              }),
              "sent");
    EXPECT_TRUE(peer.receive()) << "the record of sender " << i;
  }
  EXPECT_EQ(silent.commands(), std::vector<std::string>{"CONFIG GET PREPROCESSED"});
}

}  // namespace
