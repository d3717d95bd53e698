// The journal interface: opening on either transport, the checks made
// before an event is produced, and what reaches the system log and the
// events daemon. Runs in the namespace runner with a private /run and /dev.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include <veltoevents/config.h>
#include <veltoevents/journal.h>
#include <veltoevents/veltoevents.h>

#include "control_socket.h"
#include "interface_helpers.h"
#include "settings_fixture.h"

using namespace vlev_test;

namespace {

constexpr const char *kDaemonSocket = "/run/veltoeventsd.socket";
constexpr const char *kDaemonEndpoint = "ipc:///run/veltoeventsd.socket";

// Every test starts from its own settings tree, initialised library and loaded configuration;
// TearDown releases them in reverse order, the configuration before vlev_deinit.
class Journal : public ::testing::Test {
 protected:
  void SetUp() override {
    interface_tree(fx);
    ASSERT_EQ(vlev_init(), 0);
    cfg = vlev_config_load(nullptr);
    ASSERT_NE(cfg, nullptr);
  }
  void TearDown() override {
    vlev_config_free(cfg);
    vlev_deinit();
  }

  VlevJournal *open(int transport, GError **error) {
    // The options are freed as soon as open returns, and the journals opened here go on working,
    // so the journal does not depend on them afterwards.
    VlevJournalOptions *opts = vlev_journal_options_new(transport);
    VlevJournal *journal = vlev_journal_open(cfg, opts, error);
    vlev_journal_options_free(opts);
    return journal;
  }

  // Registers an event with attributes on a journal; the error, if any.
  GError *send(VlevJournal *journal, const char *id,
               std::vector<std::pair<const char *, std::string>> attributes = {},
               int level = -1, int facility = -1) {
    // Passing -1 for level or facility leaves it unset, so the library's own defaults apply; the
    // system-log test shows these to be user and notice.
    VlevJournalEvent *event = vlev_journal_event_new(id);
    for (const auto &[name, value] : attributes)
      vlev_journal_event_set_extended_attribute(event, name, value.c_str());
    if (level != -1) vlev_journal_event_set_level(event, level);
    if (facility != -1) vlev_journal_event_set_facility(event, facility);
    GError *error = nullptr;
    gboolean sent = vlev_journal_register_event(journal, event, &error);
    // Registration must report success exactly when it sets no error.
    EXPECT_EQ(sent, error == nullptr);
    vlev_journal_event_free(event);
    return error;
  }

  SettingsFixture fx;
  VlevConfig *cfg = nullptr;
};

TEST_F(Journal, OpeningChecksTransportAndDaemonSocket) {
  EXPECT_STREQ(g_quark_to_string(VLEV_JOURNAL_ERROR), "vlev-journal-error-quark");
  GError *error = nullptr;
  // Transport 2 is outside the known values and is refused before any socket is looked at.
  EXPECT_EQ(open(2, &error), nullptr);
  expect_gerror(error, VLEV_JOURNAL_ERROR, VLEV_JOURNAL_ERROR_OPTIONS,
               "invalid journal options: unknown transport");

  error = nullptr;
  EXPECT_EQ(open(VLEV_JOURNAL_TRANSPORT_EVENTS_DAEMON, &error), nullptr);
  expect_gerror(error, VLEV_JOURNAL_ERROR, VLEV_JOURNAL_ERROR_CONNECT,
               std::string("No such file or directory: ") + kDaemonSocket);

  // A regular file at the socket path gets a different message from a missing path, so the two
  // connect failures stay distinguishable.
  write_text(kDaemonSocket, "not a socket");
  error = nullptr;
  EXPECT_EQ(open(VLEV_JOURNAL_TRANSPORT_EVENTS_DAEMON, &error), nullptr);
  expect_gerror(error, VLEV_JOURNAL_ERROR, VLEV_JOURNAL_ERROR_CONNECT,
               std::string("'") + kDaemonSocket + "' should be an IPC socket");
  // The file is removed so that the daemon peer can bind the same path.
  unlink(kDaemonSocket);

  DaemonPeer daemon(kDaemonEndpoint);
  error = nullptr;
  VlevJournal *journal = open(VLEV_JOURNAL_TRANSPORT_EVENTS_DAEMON, &error);
  ASSERT_NE(journal, nullptr) << error->message;
  vlev_journal_free(journal);
  // A journal opened without options is the form the system-log tests use to write to /dev/log.
  journal = vlev_journal_new(cfg);
  ASSERT_NE(journal, nullptr);
  vlev_journal_free(journal);
}

TEST_F(Journal, OnlyDeclaredEnabledCustomEventsAreProduced) {
  DaemonPeer daemon(kDaemonEndpoint);
  VlevJournal *journal = open(VLEV_JOURNAL_TRANSPORT_EVENTS_DAEMON, nullptr);
  ASSERT_NE(journal, nullptr);
  // The custom event "own" is disabled first so that its case reaches the enabled check.
  ASSERT_EQ(vlev_disable_event("own"), 0);
  struct Case {
    const char *id;
    const char *attribute;
    GQuark domain;
    int code;
    std::string message;
  } cases[] = {
      {"nope", nullptr, VLEV_JOURNAL_ERROR, VLEV_JOURNAL_ERROR_NOT_FOUND,
       "event 'nope' not found in the configuration"},
      {"c1", "user", VLEV_CONFIG_ERROR, VLEV_CONFIG_ERROR_UNKNOWN_ATTRIBUTE,
       "unknown attribute 'extend-message-params:user'"},
      {"s1", "a", VLEV_JOURNAL_ERROR, VLEV_JOURNAL_ERROR_EVENT, "event 's1' is not custom"},
      {"own", "a", VLEV_JOURNAL_ERROR, VLEV_JOURNAL_ERROR_EVENT, "event 'own' is disabled"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.id);
    std::vector<std::pair<const char *, std::string>> attributes;
    if (c.attribute) attributes.emplace_back(c.attribute, "v");
    expect_gerror(send(journal, c.id, attributes), c.domain, c.code, c.message);
  }
  // A 300 ms time-out makes receive return nullopt instead of blocking when nothing arrives.
  daemon.set_timeout(300);
  EXPECT_EQ(daemon.receive(), std::nullopt) << "nothing was sent";
  vlev_journal_free(journal);
}

TEST_F(Journal, DaemonMessageCarriesEventGroupAndAttributes) {
  DaemonPeer daemon(kDaemonEndpoint);
  VlevJournal *journal = open(VLEV_JOURNAL_TRANSPORT_EVENTS_DAEMON, nullptr);
  ASSERT_NE(journal, nullptr);

  ASSERT_EQ(send(journal, "c1", {{"a", "x/\"y\""}}), nullptr);
  auto text = daemon.receive();
  ASSERT_TRUE(text);
  // The raw text is checked before parsing, because the parsed value would hide whether "/" went
  // out escaped as "\/".
  EXPECT_NE(text->find(R"("a":"x/\"y\"")"), std::string::npos) << "slashes unescaped: " << *text;
  JsonDoc message = parse_json(*text);
  EXPECT_EQ(message.keys(), (std::vector<std::string>{"HOST", "PID", "PROGRAM", "ISODATE",
                                                      "PRIORITY", "FACILITY", "MSG"}));
  EXPECT_EQ(message.text({"HOST"}), g_get_host_name());
  EXPECT_EQ(message.text({"PID"}), std::to_string(getpid()));
  EXPECT_EQ(message.text({"PROGRAM"}), program_invocation_name);
  EXPECT_TRUE(std::regex_match(message.text({"ISODATE"}),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+00:00)")))
      << message.text({"ISODATE"});
  EXPECT_EQ(message.text({"PRIORITY"}), "notice");
  EXPECT_EQ(message.text({"FACILITY"}), "user");
  EXPECT_EQ(message.keys({"MSG"}), std::vector<std::string>{"velto-custom"});
  // The group's titles replace message-params' in place; no unique_id.
  EXPECT_EQ(message.keys({"MSG", "velto-custom"}),
            (std::vector<std::string>{"message_id", "name_en", "name_ru", "type_en", "type_ru",
                                      "a"}));
  EXPECT_EQ(message.text({"MSG", "velto-custom", "type_en"}), "Custom");
  EXPECT_EQ(message.text({"MSG", "velto-custom", "type_ru"}), "Свои");
  EXPECT_EQ(message.text({"MSG", "velto-custom", "name_ru"}), "Си один");

  // An attribute named like a group title wins; level and facility by name.
  ASSERT_EQ(send(journal, "c1", {{"type_en", "mine"}}, 3, 80), nullptr);
  message = parse_json(daemon.receive().value_or(""));
  EXPECT_EQ(message.text({"MSG", "velto-custom", "type_en"}), "mine");
  EXPECT_EQ(message.text({"PRIORITY"}), "err");
  EXPECT_EQ(message.text({"FACILITY"}), "authpriv");

  // The event's message-type names the key; an event in no loaded group
  // gets no group titles.
  ASSERT_EQ(send(journal, "own", {{"a", "1"}}), nullptr);
  message = parse_json(daemon.receive().value_or(""));
  EXPECT_EQ(message.keys({"MSG"}), std::vector<std::string>{"velto-audit"});
  EXPECT_EQ(message.text({"MSG", "velto-audit", "type_en"}), "Shipped");
  // "stray" belongs to no loaded group, so its message gets no type_en or type_ru.
  ASSERT_EQ(send(journal, "stray", {{"a", "1"}}), nullptr);
  message = parse_json(daemon.receive().value_or(""));
  EXPECT_EQ(message.keys({"MSG", "velto-custom"}),
            (std::vector<std::string>{"message_id", "name_en", "name_ru", "a"}));
  vlev_journal_free(journal);
}

// A group added without a localized text gives type_en alone.
TEST_F(Journal, GroupWithoutLocalizedTextGivesTypeEnOnly) {
  ControlSocketStandIn control;
  VlevConfigGroup *grp = vlev_config_group_new("english");
  // A null second text gives the group an English title only.
  VlevLocalizedText *titles = vlev_localized_text_new("S", nullptr);
  vlev_config_set_group_description(grp, titles);
  vlev_localized_text_free(titles);
  // The titles object freed above still shows up as "S" in the message received, so the group does
  // not depend on it.
  ASSERT_NE(vlev_config_add_group(cfg, grp, nullptr), nullptr);
  VlevConfigEvent *record = vlev_config_event_new("in-english");
  ASSERT_NE(vlev_config_add_event(cfg, "english", record, nullptr), nullptr);

  DaemonPeer daemon(kDaemonEndpoint);
  VlevJournal *journal = open(VLEV_JOURNAL_TRANSPORT_EVENTS_DAEMON, nullptr);
  ASSERT_NE(journal, nullptr);
  ASSERT_EQ(send(journal, "in-english"), nullptr);
  JsonDoc message = parse_json(daemon.receive().value_or(""));
  EXPECT_EQ(message.keys({"MSG", "velto-custom"}),
            (std::vector<std::string>{"message_id", "name_en", "name_ru", "type_en"}));
  EXPECT_EQ(message.text({"MSG", "velto-custom", "type_en"}), "S");
  vlev_journal_free(journal);
}

// A socket file whose owner never accepts: the send waits out its time-out.
TEST_F(Journal, SendTimesOutWhenNoDaemonAccepts) {
  // The socket file exists but nobody accepts on it, so connecting goes ahead and the send blocks
  // until its time-out ends in EAGAIN.
  StreamRecorder never_accepting(kDaemonSocket);
  VlevJournal *journal = open(VLEV_JOURNAL_TRANSPORT_EVENTS_DAEMON, nullptr);
  ASSERT_NE(journal, nullptr);
  const auto start = std::chrono::steady_clock::now();
  expect_gerror(send(journal, "c1"), VLEV_JOURNAL_ERROR, VLEV_JOURNAL_ERROR_EVENT,
                "failed to send message: Resource temporarily unavailable");
  // The bound of 4.5 s shows that the send waited out a time-out and did not fail at once.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4500));
  vlev_journal_free(journal);
}

// A daemon that stops taking messages: once a send fails, freeing the
// journal still returns: the messages it holds are dropped after the
// socket's linger (2 s), where without one it would wait for the daemon for
// ever. The limit only tells the two apart: a loaded machine takes seconds
// more.
TEST_F(Journal, FreeReturnsWhenTheDaemonTakesNothing) {
  DaemonPeer daemon(kDaemonEndpoint);  // bound, never read
  VlevJournal *journal = open(VLEV_JOURNAL_TRANSPORT_EVENTS_DAEMON, nullptr);
  ASSERT_NE(journal, nullptr);
  const std::string large(10 * 1024, 'x');
  GError *error = nullptr;
  // Sends of 10 KiB each repeat, up to 100000 of them, until the unread socket's buffers fill and
  // a send fails.
  for (int sent = 0; sent < 100000 && !error; ++sent) error = send(journal, "c1", {{"a", large}});
  expect_gerror(error, VLEV_JOURNAL_ERROR, VLEV_JOURNAL_ERROR_EVENT,
               "failed to send message: Resource temporarily unavailable");
  const auto start = std::chrono::steady_clock::now();
  vlev_journal_free(journal);
  // With its 2 s linger, free should return within seconds; the bound of 60 s only separates that
  // from a wait without end.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

// Unset facility and level reach the system log as user and notice.
TEST_F(Journal, SystemLogRecordCarriesTypeAndAttributes) {
  SyslogPeer dev_log("/dev/log", 300);
  VlevJournal *journal = vlev_journal_new(cfg);
  ASSERT_NE(journal, nullptr);
  ASSERT_EQ(send(journal, "c1", {{"a", "b"}}), nullptr);
  auto records = drain(dev_log);
  ASSERT_EQ(records.size(), 1u);
  // Priority 13 is facility user (1 × 8) plus notice (5), the values used when neither is set.
  EXPECT_EQ(records[0].rfind("<13>", 0), 0u) << records[0];
  EXPECT_NE(records[0].find(R"(veltoevents: type="c1" a="b")"), std::string::npos) << records[0];

  ASSERT_EQ(send(journal, "c1", {}, 4, 32), nullptr);
  records = drain(dev_log);
  ASSERT_EQ(records.size(), 1u);
  // Priority 36 is facility 32 (auth, 4 × 8) plus level 4 (warning).
  EXPECT_EQ(records[0].rfind("<36>", 0), 0u) << records[0];
  vlev_journal_free(journal);
}

// The journal sends the library's two forms and refuses what they cannot
// carry: a value the log daemon's parser cannot read back, a message that is
// no UTF-8.
TEST_F(Journal, TextsTheTransportCannotCarryAreRefused) {
  SyslogPeer dev_log("/dev/log", 300);
  VlevJournal *journal = vlev_journal_new(cfg);
  ASSERT_NE(journal, nullptr);
  // The embedded quote is escaped, so "forged" stays inside the value of a and does not become a
  // key of its own.
  ASSERT_EQ(send(journal, "c1", {{"a", "x\" forged=\"1"}}), nullptr);
  auto records = drain(dev_log);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NE(records[0].find(R"(type="c1" a="x\" forged=\"1")"), std::string::npos) << records[0];
  // ESC is a control character, and 0xE9 alone is a Latin-1 byte that is not valid UTF-8; both
  // sends are refused and nothing reaches /dev/log.
  expect_gerror(send(journal, "c1", {{"a", "\x1b[2J"}}), VLEV_JOURNAL_ERROR, VLEV_JOURNAL_ERROR_EVENT,
                "event 'c1' not sent: parameter \"a\" holds a control character");
  expect_gerror(send(journal, "c1", {{"a", "caf\xe9"}}), VLEV_JOURNAL_ERROR, VLEV_JOURNAL_ERROR_EVENT,
                "event 'c1' not sent: parameter \"a\" is not UTF-8");
  EXPECT_TRUE(drain(dev_log).empty());
  vlev_journal_free(journal);

  DaemonPeer daemon(kDaemonEndpoint, 300);
  journal = open(VLEV_JOURNAL_TRANSPORT_EVENTS_DAEMON, nullptr);
  ASSERT_NE(journal, nullptr);
  // On the daemon transport the same byte is caught in the whole message, with a wording of its
  // own, and nothing is received.
  expect_gerror(send(journal, "c1", {{"a", "caf\xe9"}}), VLEV_JOURNAL_ERROR, VLEV_JOURNAL_ERROR_EVENT,
                "event 'c1' not sent: its message is not UTF-8");
  EXPECT_FALSE(daemon.receive());
  vlev_journal_free(journal);
}

TEST_F(Journal, NullArgumentsAreCriticalFailures) {
  // Collects the GLib critical messages so that each refused null argument can be matched, in call
  // order, against the four expected texts.
  GlibLogCapture log;
  VlevJournal *journal = vlev_journal_new(cfg);
  EXPECT_EQ(vlev_journal_new(nullptr), nullptr);
  // A valid journal with a null event is refused with FALSE and a critical message.
  EXPECT_FALSE(vlev_journal_register_event(journal, nullptr, nullptr));
  EXPECT_EQ(vlev_journal_event_new(nullptr), nullptr);
  VlevJournalEvent *event = vlev_journal_event_new("c1");
  // A null attribute value is refused with a critical message instead of being stored as an empty
  // string.
  vlev_journal_event_set_extended_attribute(event, "a", nullptr);
  EXPECT_EQ(log.criticals(),
            (std::vector<std::string>{"'cfg' should not be NULL", "'event' should not be NULL",
                                      "'event_id' should not be NULL",
                                      "'value' should not be NULL"}));
  vlev_journal_event_free(event);
  vlev_journal_free(journal);
}

}  // namespace
