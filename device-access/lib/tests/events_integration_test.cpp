// Reporting through the real events library: a root process defines the
// state event on first use and sends it to the system log. Runs in the
// namespace runner with a private /dev (for /dev/log) and the recording
// stand-ins first on PATH.
#include <veltoevents/veltoevents.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <vector>

#include "runner_guard.h"
#include "test_support.h"
#include "zolk/audit_events.h"
#include "zolk/devices_file.h"
#include "zolk/legacy_rules.h"
#include "zolk/legacy_stores.h"
#include "zolk/switches.h"

namespace zolk {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

// A datagram listener on /dev/log.
class system_log_t {
 public:
  system_log_t() {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "/dev/log");
    ::unlink(address.sun_path);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      ADD_FAILURE() << "cannot listen on /dev/log";
  }
  ~system_log_t() { ::close(fd_); }
  // Every record received so far.
  std::vector<std::string> records() const {
    std::vector<std::string> records;
    char buffer[65536];
    ssize_t got;
    while ((got = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
      records.emplace_back(buffer, static_cast<std::size_t>(got));
    return records;
  }

 private:
  int fd_;
};

char* owned(std::string const& text) { return ::strdup(text.c_str()); }

long count_lines(std::string const& text, std::string const& piece) {
  long n = 0;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    n += line.find(piece) != std::string::npos;
  return n;
}

// The fixed folders these tests write (the store, the system log's socket,
// the log daemon's control folder): the namespace runner's, or the program ends.
void require_runner() {
  char const* const fixed[] = {"/etc/torvik", "/dev", "/var/lib/syslog-ng"};
  zolk_test_require_runner(fixed, std::size(fixed));
}

// The events library's files in dir, and the recording stand-ins first on
// PATH, recording into dir/record.log.
void aim_events_at(testing::temp_dir_t const& dir) {
  fs::create_directories(dir / "tree/custom-events");
  std::ofstream(dir / "override.conf") << "{}";
  path = owned(dir / "tree");
  override_path = owned(dir / "override.conf");
  audit_rules_path = owned(dir / "velto-syslog.rules");
  notifyrc_path = owned(dir / "custom-events.notifyrc");
  ::setenv("RECORD_LOG", (dir / "record.log").c_str(), 1);
  ::setenv("PATH", (std::string(ZOLK_STUBS_DIR) + ":" + std::getenv("PATH")).c_str(), 1);
}

TEST(EventsIntegration, StateChangeIsDefinedOnceAndSentEveryTime) {
  require_runner();
  testing::temp_dir_t dir;
  aim_events_at(dir);
  std::string const record_log = dir / "record.log";
  system_log_t system_log;

  configuration_t configuration;
  configuration.state = true;
  std::string const file = "/etc/torvik/zolk-adm.conf";
  save(configuration, file);

  auto records = system_log.records();
  ASSERT_EQ(records.size(), 1u);
  std::string const& record = records[0];
  EXPECT_EQ(record.rfind("<13>", 0), 0u) << record;
  EXPECT_NE(record.find("veltoevents"), std::string::npos) << record;
  EXPECT_NE(record.find("type=\"zolk-state-changed\""), std::string::npos) << record;
  for (std::string piece : {"exe=\"", "path=\"/etc/torvik/zolk-adm.conf\"", "unixtime=\"", "uid=\"", "user=\"",
                            "success=\"1\"", "state=\"enabled\"", "version=\"3.11+ru183\""})
    EXPECT_NE(record.find(piece), std::string::npos) << piece << " in " << record;

  std::string const event = read_file(dir / "tree/custom-events/zolk-state-changed");
  for (std::string piece : {"ZOLK state has been modified", "Изменено состояние VAVE", "extend-message-params",
                            "\"exe\"", "\"version\"", "\"state\""})
    EXPECT_NE(event.find(piece), std::string::npos) << piece << " in " << event;
  std::string const overrides = read_file(dir / "override.conf");
  EXPECT_NE(overrides.find("Management of security functions"), std::string::npos) << overrides;
  EXPECT_NE(overrides.find("type_ru"), std::string::npos) << overrides;
  EXPECT_EQ(count_lines(read_file(record_log), "restart syslog-ng"), 1) << read_file(record_log);

  save(configuration, file);
  EXPECT_EQ(system_log.records().size(), 1u) << "the second save sends again";
  EXPECT_EQ(count_lines(read_file(record_log), "restart syslog-ng"), 1) << "without another restart";
}

// Quotes and backslashes in a rule reach the system log quoted exactly as
// they always did: one backslash before each.
TEST(EventsIntegration, QuotedValuesKeepTheirFormOnTheWire) {
  require_runner();
  testing::temp_dir_t dir;
  aim_events_at(dir);
  fs::create_directories("/etc/torvik/ZOLK");
  std::ofstream(devices_file_path) << "";
  system_log_t system_log;

  device_t device;
  device.name = "flash";
  device.expressions = {R"(serial=="01\23")", "vendor==abcd"};
  save_device(device.name, device, false);

  auto records = system_log.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NE(records[0].find(R"( zolk_expressions="serial==\"01\\23\",vendor==abcd")"), std::string::npos)
      << records[0];
  EXPECT_NE(records[0].find(R"( zolk_name="flash")"), std::string::npos) << records[0];
  EXPECT_NE(records[0].find(R"( success="1")"), std::string::npos) << records[0];
}

// A program of its own (not zolk-adm), which never asked for the library's
// notices, whose second thread writes a line to standard error every
// millisecond while the library defines a new event type and the log
// daemon's restart hangs a while and fails: every line the thread wrote is
// there, and nothing else, neither the events library's lines nor the
// restart program's output nor a line meant for zolk-adm. A sink given to
// the library later hears of the next report not taken in.
TEST(EventsIntegration, ADefinitionLeavesTheCallersStandardErrorToIt) {
  require_runner();
  testing::temp_dir_t dir;
  aim_events_at(dir);
  ::setenv("RECORD_SLEEP_systemctl", "0.3", 1);
  ::setenv("RECORD_STDERR_systemctl", "the restart program's own line\n", 1);
  ::setenv("RECORD_STDOUT_systemctl", "the restart program's output", 1);
  fs::create_directories("/etc/torvik/ZOLK");
  std::ofstream(legacy_rules_file_path) << "";
  auto const add_rule = [](char const* name) {
    ZOLK::Rule rule;
    rule.setName(name);
    rule.expressions().push_back("ATTRS{idVendor}==\"0781\"");
    ZOLK::RulesFile::instance().create(rule);
  };

  std::string const caught = dir / "stderr";
  std::fflush(stderr);
  int const saved_stderr = ::dup(STDERR_FILENO);
  int const file = ::open(caught.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  ::dup2(file, STDERR_FILENO);
  ::close(file);
  std::atomic<bool> done{false};
  int written = 0;
  std::thread writer([&] {
    for (; !done || written < 50; ++written) {
      std::string const line = "line " + std::to_string(written) + "\n";
      (void)!::write(STDERR_FILENO, line.data(), line.size());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  add_rule("legacy1");
  done = true;
  writer.join();
  std::fflush(stderr);
  ::dup2(saved_stderr, STDERR_FILENO);
  ::close(saved_stderr);
  ::unsetenv("RECORD_SLEEP_systemctl");
  ::unsetenv("RECORD_STDERR_systemctl");
  ::unsetenv("RECORD_STDOUT_systemctl");

  std::string expected;
  for (int n = 0; n < written; ++n)
    expected += "line " + std::to_string(n) + "\n";
  EXPECT_EQ(read_file(caught), expected);
  EXPECT_EQ(count_lines(read_file(dir / "record.log"), "restart syslog-ng"), 1) << "the restart was run";

  std::vector<report_notice_t> notices;
  set_report_notice_sink([&](report_notice_t const& notice) { notices.push_back(notice); });
  add_rule("legacy2");
  set_report_notice_sink(nullptr);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].change, report_notice_t::change_t::saved);
  EXPECT_EQ(notices[0].event, "zolk-rule-added");
  EXPECT_EQ(notices[0].name, "legacy2");
  EXPECT_NE(notices[0].why.find("systemctl restart syslog-ng"), std::string::npos) << notices[0].why;
}

// A program of its own that takes the events library's lines of its thread
// through a sink of its own: a change that defines a new event type leaves
// that sink in place, and the events library's next line reaches it, not
// standard error.
TEST(EventsIntegration, ADefinitionLeavesTheCallersEventsSinkInPlace) {
  require_runner();
  testing::temp_dir_t dir;
  aim_events_at(dir);
  fs::create_directories("/etc/torvik/ZOLK");
  std::ofstream(legacy_rules_file_path) << "";
  ASSERT_EQ(vlev_init(), 0);
  std::vector<std::string> heard;
  vlev_set_report_sink(
      [](char const* line, void* context) { static_cast<std::vector<std::string>*>(context)->push_back(line); },
      &heard);
  ZOLK::Rule rule;
  rule.setName("legacy1");
  rule.expressions().push_back("ATTRS{idVendor}==\"0781\"");
  ZOLK::RulesFile::instance().create(rule);
  ASSERT_EQ(count_lines(read_file(dir / "record.log"), "restart syslog-ng"), 1) << "a new type was defined";

  heard.clear();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(vlev_register_event2("no-such-event", 8, 5), -1);
  std::string const on_stderr = ::testing::internal::GetCapturedStderr();
  vlev_set_report_sink(nullptr, nullptr);
  vlev_deinit();
  EXPECT_EQ(on_stderr, "");
  EXPECT_EQ(heard, std::vector<std::string>{"veltoevents: event with id \"no-such-event\" does not exist\n"});
}

}  // namespace
}  // namespace zolk
