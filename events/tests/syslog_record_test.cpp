// The system-log record, received on a datagram socket bound at /dev/log
// inside the namespace runner.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include <veltoevents/veltoevents.h>

#include "peers.h"
#include "settings_fixture.h"

using namespace vlev_test;

namespace {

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
  const std::string a = R"(type="y" user="root" raw="a "quoted" /value")";
  const std::string b = R"(type="y" raw="a "quoted" /value" user="root")";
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

}  // namespace
