// What the real log daemon reads of a record, through the log plug-ins' own
// route into the events journal: a record the daemon would cut (and so let
// kv-parser read pairs out of a value) and a parameter that would take a key
// the record writes itself are refused, never sent. Runs in the namespace
// runner (private /dev/log, /run, control socket directory and /torvik).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <syslog.h>

#include <veltoevents/veltoevents.h>

#include "plugin_route.h"
#include "settings_fixture.h"

using namespace vlev_test;

namespace {

// The daemon reads 65536 bytes of a datagram, header included: the header
// "<pri>Mmm dd hh:mm:ss veltoevents: " is 31 bytes and the priority's digits.
constexpr size_t kDaemonReads = 65536;
size_t record_limit(int priority) { return kDaemonReads - 31 - std::to_string(priority).size(); }

// type="big" a="<value>": 15 bytes around the value.
constexpr size_t kAroundValue = 15;

class SyslogNgRecords : public testing::Test {
 protected:
  void SetUp() override {
    fx_.group("custom-events", R"({"is-custom": "1", "group-params": {"name_en": "Custom", "name_ru": "Свои"}})");
    VlevExtendedEventParams *declared = vlev_new_extended_event_params();
    for (const char *name : {"a", "user", "seq"}) vlev_set_extended_param(declared, name, "");
    ASSERT_EQ(vlev_create_event3("big", "Big", "Большое", declared), 0);
    vlev_free_extended_params(declared);
    route_.emplace(fx_, options());
    ASSERT_TRUE(route_->started()) << route_->internal_log();
  }
  // The daemon's global options.
  virtual std::string options() const { return ""; }
  void TearDown() override { vlev_deinit(); }

  // Sends big with the parameters; its answer and what it wrote on
  // standard error.
  std::pair<int, std::string> send(std::vector<std::pair<const char *, std::string>> values, int facility = LOG_USER,
                                   int level = LOG_NOTICE) {
    VlevExtendedEventParams *params = vlev_new_extended_event_params();
    for (const auto &[name, value] : values) vlev_set_extended_param(params, name, value.c_str());
    testing::internal::CaptureStderr();
    const int answer = vlev_register_event_ex2("big", facility, level, params);
    vlev_free_extended_params(params);
    return {answer, testing::internal::GetCapturedStderr()};
  }

  // Every journal record, once a marker sent last has arrived: what was
  // sent before it has been read by then.
  std::vector<JsonDoc> records_up_to_marker() {
    EXPECT_EQ(send({{"a", "marker"}}).first, 0);
    std::vector<JsonDoc> records;
    for (size_t count = 1;; ++count) {
      if (!route_->wait_for_lines(count)) {
        ADD_FAILURE() << "the marker did not arrive\n" << route_->internal_log();
        break;
      }
      records.clear();
      for (const auto &line : route_->journal_lines()) records.push_back(parse_json(line));
      if (records.back().text({"MSG", "velto-custom", "a"}) == "marker") break;
    }
    records.pop_back();
    return records;
  }

  SettingsFixture fx_;
  std::optional<PluginRoute> route_;
};

// Just under the bound the daemon reads the record whole; just over it, and
// far over it, nothing is sent and the sender is told.
TEST_F(SyslogNgRecords, RecordsLongerThanTheDaemonReadsAreRefused) {
  struct Case {
    int facility, level;
  };
  std::vector<size_t> arrived;
  for (const Case c : {Case{LOG_USER, LOG_NOTICE}, Case{LOG_LOCAL7, LOG_INFO}}) {
    const size_t limit = record_limit(c.facility | c.level);
    SCOPED_TRACE(limit);
    EXPECT_EQ(send({{"a", std::string(limit - kAroundValue, 'v')}}, c.facility, c.level).first, 0);
    arrived.push_back(limit - kAroundValue);
    const auto [answer, err] = send({{"a", std::string(limit - kAroundValue + 1, 'v')}}, c.facility, c.level);
    EXPECT_EQ(answer, -1);
    EXPECT_EQ(err, "veltoevents: event \"big\" not sent: its record is " + std::to_string(limit + 1) +
                       " bytes, the log daemon reads at most " + std::to_string(limit) + "\n");
  }
  // A value that, cut, would leave its quote open and its pairs to kv-parser.
  EXPECT_EQ(send({{"a", "file name user=root " + std::string(70000, 'v')}}).first, -1);
  EXPECT_EQ(send({{"a", std::string(300000, 'v')}}).first, -1);

  const std::vector<JsonDoc> records = records_up_to_marker();
  ASSERT_EQ(records.size(), arrived.size()) << "only the records that fit arrive";
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].text({"MSG", "velto-custom", "a"}), std::string(arrived[i], 'v')) << "whole";
    EXPECT_EQ(records[i].at({"MSG", "velto-custom", "user"}), nullptr) << "no pair read out of a value";
  }
}

// "type" names the event in the record: a parameter of that name would give
// the plug-ins another event type.
TEST_F(SyslogNgRecords, ParametersCannotTakeTheRecordsOwnKeys) {
  const auto [answer, err] = send({{"a", "kv"}, {"seq", "5"}, {"type", "forged-type"}});
  EXPECT_EQ(answer, -1);
  EXPECT_EQ(err, "veltoevents: event \"big\" not sent: invalid parameter name \"type\"\n");
  EXPECT_EQ(send({{"a", "kv"}, {"seq", "5"}, {"user", "type"}}).first, 0) << "a value may say type";

  const std::vector<JsonDoc> records = records_up_to_marker();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].text({"MSG", "velto-custom", "user"}), "type");
  EXPECT_EQ(records[0].text({"MSG", "velto-custom", "message_id"}), "big");
}

// The plug-ins keep a declared parameter under "MSG.velto-custom.<name>",
// and the daemon holds no name longer than 255 bytes: a longer one would
// vanish from the journal. Names up to 238 bytes are declared, sent and
// kept; longer ones are refused, when creating an event and when sending.
TEST(SyslogNgParameterNames, AsLongAsTheJournalKeeps) {
  SettingsFixture fx;
  fx.group("custom-events", R"({"is-custom": "1", "group-params": {"name_en": "Custom", "name_ru": "Свои"}})");
  const std::string longest(238, 'n'), too_long(239, 'n');
  for (const auto &[id, name, created] : {std::tuple{"kept", longest, 0}, std::tuple{"lost", too_long, -1}}) {
    VlevExtendedEventParams *declared = vlev_new_extended_event_params();
    vlev_set_extended_param(declared, name.c_str(), "");
    testing::internal::CaptureStderr();
    EXPECT_EQ(vlev_create_event3(id, "N", "Н", declared), created) << name.size();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              created ? "veltoevents: invalid parameter name \"" + name + "\"\n" : "");
    vlev_free_extended_params(declared);
  }
  PluginRoute route(fx);
  ASSERT_TRUE(route.started()) << route.internal_log();
  for (const auto &[name, sent] : {std::pair{longest, 0}, std::pair{too_long, -1}}) {
    VlevExtendedEventParams *params = vlev_new_extended_event_params();
    vlev_set_extended_param(params, name.c_str(), "value");
    testing::internal::CaptureStderr();
    EXPECT_EQ(vlev_register_event_ex2("kept", LOG_USER, LOG_NOTICE, params), sent) << name.size();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              sent ? "veltoevents: event \"kept\" not sent: invalid parameter name \"" + name + "\"\n" : "");
    vlev_free_extended_params(params);
  }
  ASSERT_TRUE(route.wait_for_lines(1)) << route.internal_log();
  EXPECT_EQ(parse_json(route.journal_lines()[0]).text({"MSG", "velto-custom", longest.c_str()}), "value");
  vlev_deinit();
}

// An administrator lowered the size of a message the daemon reads: the
// library reads it from the running daemon and refuses what it would cut.
class SyslogNgLoweredMessageSize : public SyslogNgRecords {
 protected:
  std::string options() const override { return "log-msg-size(8192);"; }
};

TEST_F(SyslogNgLoweredMessageSize, RecordsLongerThanTheDaemonIsSetToReadAreRefused) {
  const size_t limit = 8192 - 31 - 2;
  EXPECT_EQ(send({{"a", std::string(limit - kAroundValue, 'v')}}).first, 0);
  const auto [answer, err] = send({{"a", std::string(limit - kAroundValue + 1, 'v')}});
  EXPECT_EQ(answer, -1);
  EXPECT_EQ(err, "veltoevents: event \"big\" not sent: its record is " + std::to_string(limit + 1) +
                     " bytes, the log daemon reads at most " + std::to_string(limit) + "\n");
  // Cut, these would leave a value's quote open and its pairs to kv-parser.
  const std::string forged = "file name user=root type=forged ";
  for (const size_t record : {8170, 8500, 9140})
    EXPECT_EQ(send({{"a", forged + std::string(record - kAroundValue - forged.size(), 'v')}}).first, -1) << record;

  const std::vector<JsonDoc> records = records_up_to_marker();
  ASSERT_EQ(records.size(), 1u) << "only the record that fits arrives";
  EXPECT_EQ(records[0].text({"MSG", "velto-custom", "a"}), std::string(limit - kAroundValue, 'v')) << "whole";
  EXPECT_EQ(records[0].at({"MSG", "velto-custom", "user"}), nullptr) << "no pair read out of a value";
}

}  // namespace
