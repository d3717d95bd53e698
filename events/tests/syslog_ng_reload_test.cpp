// With a real log daemon: adding an event makes it reload, and an event
// registered with no facility or level arrives as user.notice. Runs in the
// namespace runner (private /dev/log, /run and control socket directory).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <syslog.h>

#include <veltoevents/config.h>
#include <veltoevents/journal.h>
#include <veltoevents/veltoevents.h>

#include "interface_helpers.h"
#include "settings_fixture.h"
#include "syslog_ng_daemon.h"

using namespace vlev_test;

namespace {

// The daemon's configuration: every record into the file output, with
// the global options and those of the /dev/log source given, and other
// statements before the source.
std::string daemon_config(const std::string &output, const std::string &options = "",
                          const std::string &source_options = "", const std::string &statements = "") {
  return "@version: 3.38\n"
         "options { " + options + " };\n" + statements +
         "source s { unix-dgram(\"/dev/log\" " + source_options + "); internal(); };\n"
         "destination d { file(\"" + output + "\" template(\"$FACILITY $LEVEL $PROGRAM $MSG\\n\")); };\n"
         "log { source(s); destination(d); };\n";
}

// syslog-ng with a file destination of every record.
class SyslogNg {
 public:
  explicit SyslogNg(const std::string &dir, const std::string &options = "", const std::string &source_options = "",
                    const std::string &statements = "")
      : output_(dir + "/out"), daemon_(dir, daemon_config(output_, options, source_options, statements)) {}

  bool started() const { return daemon_.started(); }
  std::string output() const { return exists(output_) ? read_file(output_) : ""; }

  // Polls the output file until it holds text.
  bool wait_for_output(const std::string &text, int timeout_ms = 120000) const {
    return SyslogNgDaemon::poll_until([&] { return output().find(text) != std::string::npos; }, timeout_ms);
  }

 private:
  std::string output_;
  SyslogNgDaemon daemon_;
};

TEST(SyslogNgEndToEnd, AddedEventReloadsTheDaemonAndArrivesAsUserNotice) {
  SettingsFixture fx;
  interface_tree(fx);
  SyslogNg daemon(fx.dir());
  ASSERT_TRUE(daemon.started());
  ASSERT_TRUE(SyslogNgDaemon::poll_until(
      [] { return exists("/dev/log") && exists(SyslogNgDaemon::kControlSocket); }));
  ASSERT_TRUE(daemon.wait_for_output("syslog-ng starting up")) << daemon.output();

  ASSERT_EQ(vlev_init(), 0);
  VlevConfig *cfg = vlev_config_load(nullptr);
  ASSERT_NE(cfg, nullptr);
  VlevConfigEvent *record = vlev_config_event_new("x");
  vlev_config_add_event_extended_attribute(record, "a");
  GError *error = nullptr;
  ASSERT_STREQ(vlev_config_add_event(cfg, nullptr, record, &error), "x")
      << (error ? error->message : "");
  EXPECT_TRUE(
      daemon.wait_for_output("Configuration reload request received, reloading configuration;"))
      << daemon.output();
  ASSERT_TRUE(daemon.wait_for_output("Configuration reload finished;")) << daemon.output();

  VlevJournal *journal = vlev_journal_new(cfg);
  VlevJournalEvent *event = vlev_journal_event_new("x");
  vlev_journal_event_set_extended_attribute(event, "a", "b");
  ASSERT_TRUE(vlev_journal_register_event(journal, event, &error))
      << (error ? error->message : "");
  EXPECT_TRUE(daemon.wait_for_output("user notice veltoevents type=\"x\" a=\"b\"\n"))
      << daemon.output();
  EXPECT_EQ(daemon.output().find("unknown facility/priority"), std::string::npos)
      << daemon.output();
  EXPECT_EQ(daemon.output().find("Error writing control channel"), std::string::npos)
      << "the daemon's answer is read\n" << daemon.output();

  vlev_journal_event_free(event);
  vlev_journal_free(journal);
  vlev_config_free(cfg);
  vlev_deinit();
}

// What the library sends as the largest record and one byte more (an event
// "e" with a parameter "a"), with its answers and what it printed.
struct Bound {
  int fits = -2, over = -2;
  std::string fitting, said;
};

// The event "e" whose one parameter the bound probes fill.
void add_bound_probe_event(SettingsFixture &fx) {
  fx.group("custom-events", "{}").event("custom-events", "e", R"({"extend-message-params": {"a": {}}})");
}

Bound probe_bound(size_t message_size) {
  const size_t record = message_size - std::string("<13>Mmm dd hh:mm:ss veltoevents: ").size();
  const std::string around = "type=\"e\" a=\"\"";
  Bound bound;
  for (const bool over : {false, true}) {
    VlevExtendedEventParams *params = vlev_new_extended_event_params();
    const std::string value(record - around.size() + over, 'v');
    vlev_set_extended_param(params, "a", value.c_str());
    testing::internal::CaptureStderr();
    (over ? bound.over : bound.fits) = vlev_register_event_ex2("e", LOG_USER, LOG_NOTICE, params);
    (over ? bound.said : bound.fitting) = testing::internal::GetCapturedStderr();
    vlev_free_extended_params(params);
  }
  return bound;
}

void expect_bound(const SyslogNg &daemon, size_t message_size) {
  const size_t record = message_size - std::string("<13>Mmm dd hh:mm:ss veltoevents: ").size();
  const Bound bound = probe_bound(message_size);
  EXPECT_EQ(bound.fits, 0) << bound.fitting;
  EXPECT_EQ(bound.over, -1);
  EXPECT_EQ(bound.said, "veltoevents: event \"e\" not sent: its record is " + std::to_string(record + 1) +
                            " bytes, the log daemon reads at most " + std::to_string(record) + "\n");
  const std::string whole = "a=\"" + std::string(record - std::string("type=\"e\" a=\"\"").size(), 'v') + "\"\n";
  EXPECT_TRUE(daemon.wait_for_output(whole)) << "the largest record arrives whole";
}

// The bound is the running daemon's, however its configuration says it:
// the smallest log-msg-size it sets, globally or on a source.
TEST(SyslogNgMessageSize, TheRunningDaemonsBoundIsTheLibrarys) {
  struct Case {
    const char *what;
    std::string options, source_options;
    size_t size;
    std::string statements = "";
  };
  const Case cases[] = {
      {"kilo", "log-msg-size(8k);", "", 8000},
      {"hexadecimal, underscores", "log_msg_size(0x2000);", "", 8192},
      {"the source's own, binary kilo", "log-msg-size(8KiB);", "log-msg-size(4Ki)", 4096},
      {"commented out", "# log-msg-size(100)\n log-msg-size( 010000 );", "", 4096},
      {"a comment inside", "log-msg-size( # the default is too long\n 8192 );", "", 8192},
      {"a plus sign", "log-msg-size(+8192);", "", 8192},
      // A block's definition shows its parameter's reference (or, on one
      // line, nothing); where the block is used, its value stands.
      {"a block's parameter", "log-msg-size(8192);", "", 8192,
       "block source unused(size(100000)) {\n  unix-dgram(\"/run/unused\" log-msg-size(`size`));\n};\n"
       "block source unused_too(size(100000)) { unix-dgram(\"/run/unused\" log-msg-size(`size`)); };\n"},
      // The name outside a setting (here in the code of a python block)
      // sets nothing: the bound that is set stays.
      {"the name in code", "log-msg-size(8192);", "", 8192, "python {\nlog_msg_size = 100000\n};\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SettingsFixture fx;
    add_bound_probe_event(fx);
    SyslogNg daemon(fx.dir(), c.options, c.source_options, c.statements);
    ASSERT_TRUE(daemon.wait_for_output("syslog-ng starting up")) << daemon.output();
    ASSERT_EQ(vlev_init(), 0);
    expect_bound(daemon, c.size);
    vlev_deinit();
  }
}

// A bound shorter than a record's header leaves room for no record at all.
TEST(SyslogNgMessageSize, ABoundBelowTheHeaderRefusesEveryRecord) {
  SettingsFixture fx;
  add_bound_probe_event(fx);
  SyslogNg daemon(fx.dir(), "log-msg-size(20);");
  ASSERT_TRUE(daemon.wait_for_output("syslog-ng starting up")) << daemon.output();
  ASSERT_EQ(vlev_init(), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(vlev_register_event2("e", LOG_USER, LOG_NOTICE), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "veltoevents: event \"e\" not sent: its record is 8 bytes, the log daemon reads at most 0\n");
  vlev_deinit();
}

// An administrator lowers the bound and reloads the daemon: a second later
// the library sends no more than the new bound.
TEST(SyslogNgMessageSize, ALoweredBoundIsTakenInWithinASecond) {
  SettingsFixture fx;
  add_bound_probe_event(fx);
  SyslogNg daemon(fx.dir(), "log-msg-size(8192);");
  ASSERT_TRUE(daemon.wait_for_output("syslog-ng starting up")) << daemon.output();
  ASSERT_EQ(vlev_init(), 0);
  expect_bound(daemon, 8192);
  write_text(fx.dir() + "/syslog-ng.conf", daemon_config(fx.dir() + "/out", "log-msg-size(2048);"));
  ASSERT_EQ(std::system("syslog-ng-ctl reload --control=/var/lib/syslog-ng/syslog-ng.ctl >/dev/null"), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  expect_bound(daemon, 2048);
  vlev_deinit();
}

// A reload this library asks for is followed by a look at whether the daemon
// still runs. syslog-ng 3.38 running a python() destination dies (SIGABRT)
// of a reload whose new configuration fails to start (here: a source in a
// folder that is missing): the creation's restart fails, saying so.
TEST(SyslogNgEndToEnd, ADaemonThatDiesOfItsReloadIsReportedGone) {
  SettingsFixture fx;
  fx.group("custom-events", "{}");
  const std::string sink =
      "python {\nclass Sink(object):\n    def send(self, msg):\n        return True\n};\n"
      "destination py { python(class(\"Sink\")); };\n"
      "source own { unix-dgram(\"" + fx.dir() + "/own\"); };\n"
      "log { source(own); destination(py); };\n";
  SyslogNg daemon(fx.dir(), "", "", sink);
  ASSERT_TRUE(daemon.wait_for_output("syslog-ng starting up")) << daemon.output();
  const std::string broken = "source missing { unix-stream(\"" + fx.dir() + "/missing/socket\"); };\n"
                             "log { source(missing); destination(d); };\n";
  write_text(fx.dir() + "/syslog-ng.conf", daemon_config(fx.dir() + "/out", "", "", sink) + broken);

  ASSERT_EQ(vlev_init(), 0);
  ASSERT_EQ(vlev_create_event2("e", "E", "С"), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(vlev_restart_daemons_if_need(), -1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("veltoevents: failed to restart logging daemon: "), std::string::npos) << err;
  EXPECT_NE(err.find("; the log daemon no longer runs\n"), std::string::npos) << err;
  vlev_deinit();
}

}  // namespace
