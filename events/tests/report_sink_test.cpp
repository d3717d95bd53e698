// A thread's report sink: the library's lines of the calls that thread
// makes, and what the log daemon's restart program writes meanwhile, go to
// the sink; standard error stays the caller's, where another thread's
// lines, and this thread's once the sink is unset, go as they always did.
// The systemctl found first on PATH is the recording stand-in.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <veltoevents/veltoevents.h>

#include "custom_tree.h"
#include "settings_fixture.h"

using namespace vlev_test;

namespace {

const std::string kFailed =
    "veltoevents: failed to restart logging daemon: systemctl restart syslog-ng exited with status 1; "
    "reload through /var/lib/syslog-ng/syslog-ng.ctl: No such file or directory\n";

void take(const char *line, void *context) { static_cast<std::vector<std::string> *>(context)->push_back(line); }

// No log daemon, systemctl failing (after its own lines on both streams):
// every restart fails and stays due.
TEST(ReportSink, TakesThisThreadsLinesAndTheRestartsOutputOnly) {
  SettingsFixture fx;
  custom_tree(fx);
  RecordedCommands commands(fx);
  StatusOfSystemctl status(1);
  setenv("RECORD_STDOUT_systemctl", "systemctl's output", 1);
  setenv("RECORD_STDERR_systemctl", "systemctl's own line\n", 1);
  ASSERT_EQ(vlev_init(), 0);
  ASSERT_EQ(vlev_create_event2("e", "t", "т"), 0);

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // Another thread of the caller writes to standard error all the while.
  std::atomic<bool> done{false};
  int written = 0;
  std::thread writer([&] {
    for (; !done || written < 20; ++written) {
      const std::string line = "caller " + std::to_string(written) + "\n";
      (void)!write(STDERR_FILENO, line.data(), line.size());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::vector<std::string> taken;
  vlev_set_report_sink(take, &taken);
  void *context = nullptr;
  EXPECT_EQ(vlev_report_sink(&context), &take);
  EXPECT_EQ(context, &taken);
  const int with_sink = vlev_restart_daemons_if_need();
  done = true;
  writer.join();
  // A thread that never set a sink while this one has it.
  int other_thread = 0;
  std::thread([&] { other_thread = vlev_restart_daemons_if_need(); }).join();
  vlev_set_report_sink(nullptr, &taken);
  EXPECT_EQ(vlev_report_sink(&context), nullptr);
  EXPECT_EQ(context, nullptr);
  const int unset = vlev_restart_daemons_if_need();
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string out = testing::internal::GetCapturedStdout();
  unsetenv("RECORD_STDOUT_systemctl");
  unsetenv("RECORD_STDERR_systemctl");

  EXPECT_EQ(with_sink, -1);
  EXPECT_EQ(other_thread, -1);
  EXPECT_EQ(unset, -1);
  EXPECT_EQ(taken, (std::vector<std::string>{"systemctl's output\n", "systemctl's own line\n", kFailed}));
  std::string caller;
  for (int n = 0; n < written; ++n) caller += "caller " + std::to_string(n) + "\n";
  const std::string shared = "systemctl's own line\n" + kFailed;
  EXPECT_EQ(err, caller + shared + shared) << "the other thread's, then this one's once unset";
  EXPECT_EQ(out, "systemctl's output\nsystemctl's output\n");
  EXPECT_EQ(commands.lines().size(), 3u) << "every restart was tried";
  vlev_deinit();
}

}  // namespace
