// With a real log daemon: adding an event makes it reload, and an event
// registered with no facility or level arrives as user.notice. Runs in the
// namespace runner (private /dev/log, /run and control socket directory).
#include <gtest/gtest.h>

#include <string>

#include <veltoevents/config.h>
#include <veltoevents/journal.h>
#include <veltoevents/veltoevents.h>

#include "interface_helpers.h"
#include "settings_fixture.h"
#include "syslog_ng_daemon.h"

using namespace vlev_test;

namespace {

// syslog-ng with a file destination of every record.
class SyslogNg {
 public:
  explicit SyslogNg(const std::string &dir)
      : output_(dir + "/out"),
        daemon_(dir, "@version: 3.38\n"
                     "source s { unix-dgram(\"/dev/log\"); internal(); };\n"
                     "destination d { file(\"" + output_ +
                         "\" template(\"$FACILITY $LEVEL $PROGRAM $MSG\\n\")); };\n"
                         "log { source(s); destination(d); };\n") {}

  bool started() const { return daemon_.started(); }
  std::string output() const { return exists(output_) ? read_file(output_) : ""; }

  // Polls the output file until it holds text.
  bool wait_for_output(const std::string &text, int timeout_ms = 10000) const {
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

}  // namespace
