// With a real log daemon: adding an event makes it reload, and an event
// registered with no facility or level arrives as user.notice. Runs in the
// namespace runner (private /dev/log, /run and control socket directory).
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <veltoevents/config.h>
#include <veltoevents/journal.h>
#include <veltoevents/veltoevents.h>

#include "interface_helpers.h"
#include "settings_fixture.h"

extern char **environ;

using namespace vlev_test;

namespace {

constexpr const char *kControlSocket = "/var/lib/syslog-ng/syslog-ng.ctl";

// syslog-ng in the foreground with a file destination, stopped by its PID.
class SyslogNg {
 public:
  explicit SyslogNg(const std::string &dir) : output_(dir + "/out") {
    write_text(dir + "/syslog-ng.conf",
               "@version: 3.38\n"
               "source s { unix-dgram(\"/dev/log\"); internal(); };\n"
               "destination d { file(\"" + output_ +
                   "\" template(\"$FACILITY $LEVEL $PROGRAM $MSG\\n\")); };\n"
                   "log { source(s); destination(d); };\n");
    const std::string conf = dir + "/syslog-ng.conf";
    const std::string control = std::string("--control=") + kControlSocket;
    const std::string persist = "--persist-file=" + dir + "/p";
    const std::string pidfile = "--pidfile=" + dir + "/pid";
    const char *argv[] = {"/usr/sbin/syslog-ng", "-F", "-f", conf.c_str(), control.c_str(),
                          persist.c_str(), pidfile.c_str(), "--no-caps", nullptr};
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, const_cast<char **>(argv), environ) != 0)
      pid_ = -1;
  }
  ~SyslogNg() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }

  bool started() const { return pid_ > 0; }
  std::string output() const { return exists(output_) ? read_file(output_) : ""; }

  // Polls the output file until it holds text.
  bool wait_for_output(const std::string &text, int timeout_ms = 10000) const {
    return poll_until([&] { return output().find(text) != std::string::npos; }, timeout_ms);
  }

  template <class Condition>
  static bool poll_until(Condition condition, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }

 private:
  std::string output_;
  pid_t pid_ = -1;
};

TEST(SyslogNgEndToEnd, AddedEventReloadsTheDaemonAndArrivesAsUserNotice) {
  SettingsFixture fx;
  interface_tree(fx);
  SyslogNg daemon(fx.dir());
  ASSERT_TRUE(daemon.started());
  ASSERT_TRUE(SyslogNg::poll_until(
      [] { return exists("/dev/log") && exists(kControlSocket); }, 10000));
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

  vlev_journal_event_free(event);
  vlev_journal_free(journal);
  vlev_config_free(cfg);
  vlev_deinit();
}

}  // namespace
