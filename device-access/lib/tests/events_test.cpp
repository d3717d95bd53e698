// Reporting changes as events, against the recording fake of the events
// library. Every case runs in a child process: the definition state, the
// registry reference and the process identity are once per process.
#include <fcntl.h>
#include <sys/wait.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <list>
#include <regex>
#include <sstream>

#include "events/audit_support.h"
#include "events/velto_events.h"
#include "fake_veltoevents.h"
#include "test_support.h"
#include "velto_test/needs_root.h"
#include "zolk/audit_events.h"

namespace audit {
namespace {

using zolk::testing::read_file;
using zolk::testing::temp_dir_t;

// Configuration path that every device report passes as its path parameter, so the expected lines
// below can rebuild it.
constexpr char devices_path[] = "/etc/torvik/ZOLK/devices.cfg";

// Outcome of one child run: the exit status (or 128 plus the signal number), the child's whole
// standard error, and the fake's recorded calls one per line.
struct child_run_t {
  int status;
  std::string err;
  std::vector<std::string> calls;  // unixtime values read "NOW"
};

// Splits recorded text into lines and turns every real timestamp into "unixtime=NOW" so expected
// lines can be fixed strings; "unixtime=0" from a definition stays as it is, because the pattern
// needs a leading 1-9 and at least two digits.
std::vector<std::string> lines_of(std::string const& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(std::regex_replace(line, std::regex("unixtime=[1-9][0-9]+"), "unixtime=NOW"));
  return lines;
}

// Runs the body in a child that exits normally (so exit-time releases are
// seen), with its standard error and the fake's calls kept in files.
child_run_t run_reporting(std::function<void()> const& body) {
  // The directory and both files live only for this call; the child writes into them and the
  // parent reads them back after waitpid.
  temp_dir_t dir;
  std::string calls = dir / "calls";
  std::string err = dir / "err";
  // Writable for a child that gives up root.
  ::chmod(dir.path().c_str(), 0755);
  // The calls file exists before the fork, so the 0666 mode applies to it and a child running
  // without root can still append to it.
  dir.write("calls", "");
  ::chmod(calls.c_str(), 0666);
  // Flushes stdio buffers before forking; otherwise text buffered in the parent would be written a
  // second time by the child.
  std::fflush(nullptr);
  pid_t pid = ::fork();
  // Child side: the fake learns where to log from the environment, and descriptor 2 is replaced by
  // the err file, so everything the reporting code or a notice sink prints to stderr is captured.
  if (pid == 0) {
    ::setenv("FAKE_VLEV_LOG", calls.c_str(), 1);
    int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 2);
    ::close(fd);
    body();
    // The child never returns into the test framework; std::exit runs exit-time handlers, and a
    // body that exits on its own sets a different status.
    std::exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A crash shows as 128 plus the signal, for example 139 for signal 11, so it can never be
  // mistaken for a clean exit 0.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), read_file(err),
          lines_of(read_file(calls))};
}

// One enabled device with two expressions, a group and an audit pair; the tests expect these to
// appear as zolk_name=flash, zolk_access=root:disk:660, zolk_audit=0x1f:0x400 and the expressions
// joined by a comma.
zolk::device_t sample_device() {
  zolk::device_t device;
  device.name = "flash";
  device.enabled = true;
  device.expressions = {"serial==\"0123\"", "vendor==abcd"};
  device.settings.group = "disk";
  device.settings.audit = {0x1f, 0x400};
  return device;
}

// Prefix every sent event is expected to carry, in this order; identity values come from the same
// helpers the reporting code is tested against.
std::string common_parameters(int success, std::string const& path) {
  return "exe=" + program_path() + " path=" + path + " unixtime=NOW uid=" + std::to_string(acting_uid()) +
         " user=" + user_name() + " success=" + std::to_string(success);
}

// Exact call sequence expected between vlev_init and the first send when the device-added type is
// not yet known: the enable check, both parameter records, the names, facility and level, empty or
// zero defaults for each parameter, creation, the two type texts, the daemon restart and the
// release of the extended record.
std::vector<std::string> definition_calls() {
  return {
      "vlev_is_event_enabled zolk-device-added",
      "vlev_new_required_event_params zolk-device-added",
      "vlev_new_extended_event_params",
      "name_en A new device has been registered",
      "name_ru Зарегистрировано новое устройство",
      "facility 8",
      "level 5",
      "set exe=", "set path=", "set unixtime=0", "set uid=0", "set user=", "set success=0",
      "set state=", "set obj=", "set zolk_name=", "set zolk_access=", "set zolk_audit=",
      "set zolk_expressions=", "set zolk_access_rules=",
      "vlev_create_event_ex zolk-device-added exe= path= unixtime=0 uid=0 user= success=0 state= obj= "
      "zolk_name= zolk_access= zolk_audit= zolk_expressions= zolk_access_rules=",
      "vlev_set_event_param zolk-device-added message-params/type_en=\"Management of the rules for connecting devices\"",
      "vlev_set_event_param zolk-device-added message-params/type_ru=\"Управление правилами подключения устройств\"",
      "vlev_restart_daemons_if_need",
      "vlev_free_extended_params",
  };
}

// The register line of the last send, or empty.
std::string last_register(std::vector<std::string> const& calls) {
  // Scans from the back, so the most recent send wins; rfind with position 0 is a prefix test.
  for (auto it = calls.rbegin(); it != calls.rend(); ++it)
    if (it->rfind("vlev_register_event_ex ", 0) == 0)
      return *it;
  return {};
}

// Counts whole-line matches, so a line that differs only in a parameter value does not count.
long count_of(std::vector<std::string> const& calls, std::string const& line) {
  return std::count(calls.begin(), calls.end(), line);
}

// Two reports in one process, first successful and then failed: the type must be defined once,
// right after vlev_init, and each report sent with its own success value.
TEST(DeviceEvents, RootDefinesAnUnknownTypeOnceThenSends) {
  VELTO_NEEDS_ROOT();
  auto run = run_reporting([] {
    Device::instance().added(true, devices_path, sample_device());
    Device::instance().added(false, devices_path, sample_device());
  });
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  // Guards the slice below, which would read past the end if the definition were cut short.
  ASSERT_GT(run.calls.size(), definition_calls().size());
  EXPECT_EQ(run.calls.front(), "vlev_init");
  std::vector<std::string> defined(run.calls.begin() + 1, run.calls.begin() + 1 + definition_calls().size());
  EXPECT_EQ(defined, definition_calls());
  std::string sent = "vlev_register_event_ex zolk-device-added " + common_parameters(1, devices_path) +
                     " state=enabled obj=0:0:0x0:0x0 zolk_name=flash zolk_access=root:disk:660"
                     " zolk_audit=0x1f:0x400 zolk_expressions=serial==\"0123\",vendor==abcd zolk_access_rules=";
  EXPECT_EQ(count_of(run.calls, sent), 1);
  // The second report is the same line with only success changed to 0.
  EXPECT_EQ(last_register(run.calls), std::regex_replace(sent, std::regex("success=1"), "success=0"));
  EXPECT_EQ(count_of(run.calls, "vlev_create_event_ex zolk-device-added exe= path= unixtime=0 uid=0 user= success=0 "
                                "state= obj= zolk_name= zolk_access= zolk_audit= zolk_expressions= zolk_access_rules="),
            1);
  EXPECT_EQ(count_of(run.calls, "vlev_init"), 1);
  EXPECT_EQ(count_of(run.calls, "vlev_free"), 1) << "the registry reference is given back once at exit";
  EXPECT_EQ(run.calls.back(), "vlev_free");
  // Every extended record requested is released, whichever path the reports took.
  EXPECT_EQ(count_of(run.calls, "vlev_new_extended_event_params"), count_of(run.calls, "vlev_free_extended_params"));
}

// With the type scripted as disabled both before and after creation, the parameters are still set
// but nothing is registered or created, and no required record for the changed type is asked for.
TEST(DeviceEvents, DisabledTypeFormsParametersButSendsNothing) {
  VELTO_NEEDS_ROOT();
  auto run = run_reporting([] {
    fake_vlev::script().enabled_before_create = 0;
    fake_vlev::script().enabled = 0;
    Device::instance().changed(true, devices_path, sample_device());
  });
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(last_register(run.calls), "");
  EXPECT_EQ(count_of(run.calls, "vlev_restart_daemons_if_need"), 0) << "a registered type is not created";
  EXPECT_EQ(count_of(run.calls, "set zolk_name=flash"), 1);
  EXPECT_EQ(count_of(run.calls, "vlev_free_extended_params"), 1);
  EXPECT_EQ(count_of(run.calls, "vlev_new_required_event_params zolk-device-changed"), 0);
}

// One scripted failure of the events library and what the two reports made after it are expected
// to leave behind.
struct failure_case_t {
  // Label shown by SCOPED_TRACE when a case fails.
  char const* what;
  // Puts the fake into the failing state before any report is made.
  void (*script)(fake_vlev::script_t&);
  // The one stderr line expected for each report that hits the failure.
  char const* line;
  int lines;             // a type that got created is found registered by the next report
  long required_records;  // definitions tried plus sends tried
};

// Each case makes two identical reports. For "create" both define and fail: two lines and two
// required records. For "set_event_param" the type was created, so only the first report fails and
// the second just sends: one line, two records. For "register" the first defines and both sends
// fail: 1+1+1 makes three records.
TEST(DeviceEvents, EveryFailureIsOneLineAndTheNextReportRetries) {
  VELTO_NEEDS_ROOT();
  failure_case_t const cases[] = {
      {"create", [](fake_vlev::script_t& s) { s.create = -1; }, "vlev_create_event_ex('zolk-device-added'), -1", 2,
       2},
      {"set_event_param", [](fake_vlev::script_t& s) { s.set_event_param = -1; },
       "vlev_set_event_param('zolk-device-added', message-params/type_en='\"Management of the rules for connecting "
       "devices\"'), -1",
       1, 2},
      // A type the log daemon could not learn yet is created: both reports go,
      // and the caller's sink is told of each (nothing else is written).
      {"restart", [](fake_vlev::script_t& s) { s.restart = 2; },
       "not taken, saved: vlev_restart_daemons_if_need(), 2", 2, 3},
      {"register", [](fake_vlev::script_t& s) { s.register_event = -1; },
       "vlev_register_event_ex('zolk-device-added'), -1", 2, 3},
      {"required record", [](fake_vlev::script_t& s) { s.null_required = true; }, "vlev_new_required_event_params()",
       2, 2},
      {"extended record", [](fake_vlev::script_t& s) { s.null_extended = true; }, "vlev_new_extended_event_params()",
       2, 2},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    auto run = run_reporting([&] {
      c.script(fake_vlev::script());
      // The sink writes each notice to stderr in the form the restart case expects; the other
      // cases expect their own error lines instead.
      zolk::set_report_notice_sink([](zolk::report_notice_t const& notice) {
        std::fprintf(stderr, "not taken, %s: %s\n",
                     notice.change == zolk::report_notice_t::change_t::saved ? "saved" : "other", notice.why.c_str());
      });
      Device::instance().added(true, devices_path, sample_device());
      Device::instance().added(true, devices_path, sample_device());
    });
    EXPECT_EQ(run.status, 0);
    std::string expected;
    for (int i = 0; i < c.lines; ++i)
      expected += std::string(c.line) + "\n";
    EXPECT_EQ(run.err, expected);
    EXPECT_EQ(count_of(run.calls, "vlev_new_required_event_params zolk-device-added"), c.required_records);
    EXPECT_EQ(count_of(run.calls, "vlev_new_extended_event_params"), count_of(run.calls, "vlev_free_extended_params"));
  }
}

// Needs no root. After a failed vlev_init neither a device report nor a configuration report
// reaches the library or stderr, and the failed reference is not released.
TEST(DeviceEvents, FailedInitSilencesEveryReport) {
  auto run = run_reporting([] {
    fake_vlev::script().init = -1;
    Device::instance().added(true, devices_path, sample_device());
    Configuration::instance().state_changed(true, "/x", "v", {});
  });
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.calls, (std::vector<std::string>{"vlev_init"})) << "no vlev_free after a failed init";
}

// After dropping to a non-root identity (status 3 if that fails) the process only takes and gives
// back its registry reference: no definitions, parameters or sends.
TEST(DeviceEvents, NonRootProcessOnlyTakesItsReference) {
  VELTO_NEEDS_ROOT();
  auto run = run_reporting([] {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0)
      std::exit(3);
    fake_vlev::script().enabled_before_create = 1;
    Device::instance().added(true, devices_path, sample_device());
    Rule::instance().deleted(true, "/etc/torvik/ZOLK/rules.cfg", "r");
  });
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.calls, (std::vector<std::string>{"vlev_init", "vlev_free"}));
}

// Values go to the events library as they stand (it quotes them for the
// system log).
TEST(DeviceEvents, ValuesAreFormedAsTheyStand) {
  // Quotes and backslashes pass unchanged, a disabled device shows state=disabled, mode 7 is
  // written as three digits "007", the owner replaces root in zolk_access, the label fills obj and
  // the access rules are joined by a comma.
  VELTO_NEEDS_ROOT();
  auto run = run_reporting([] {
    fake_vlev::script().enabled_before_create = 1;
    zolk::device_t device = sample_device();
    device.name = "a\"b\\c";
    device.enabled = false;
    device.settings.mode = 7;
    device.settings.owner = "us\"er";
    device.access_rules = {"r1", "r2"};
    // The label is released by the test right after it is handed to the settings, before the
    // report is made.
    KMR_LABEL_T* label = kmrl_get_from_text("3:1:0x5:0x2!");
    device.settings.label(label);
    kmrl_put(label);
    Device::instance().added(true, devices_path, device);
  });
  EXPECT_EQ(last_register(run.calls),
            "vlev_register_event_ex zolk-device-added " + common_parameters(1, devices_path) +
                " state=disabled obj=3:1:0x5:0x2 zolk_name=a\"b\\c zolk_access=us\"er:disk:007"
                " zolk_audit=0x1f:0x400 zolk_expressions=serial==\"0123\",vendor==abcd zolk_access_rules=r1,r2");
}

// Each kind has its own parameter set after the common prefix: rule change adds state, name and
// expressions; rule and device deletion add only the name; state change adds state and version.
// Sends keep the order of the reports.
TEST(OtherEvents, RuleStateAndDeletionParameters) {
  VELTO_NEEDS_ROOT();
  auto run = run_reporting([] {
    fake_vlev::script().enabled_before_create = 1;
    ZOLK::Rule rule;
    rule.setName("extra");
    rule.setEnabled(true);
    rule.expressions() = {"a==1", "b==2"};
    Rule::instance().changed(true, "/etc/torvik/ZOLK/rules.cfg", rule);
    Rule::instance().deleted(false, "/etc/torvik/ZOLK/rules.cfg", "gone");
    Device::instance().deleted(true, devices_path, "old\"");
    zolk::configuration_t configuration;
    configuration.state = true;
    Configuration::instance().state_changed(true, "/etc/torvik/zolk-adm.conf", "3.11+ru183", configuration);
  });
  std::vector<std::string> sent;
  for (auto const& call : run.calls)
    if (call.rfind("vlev_register_event_ex", 0) == 0)
      sent.push_back(call);
  std::string rules = "/etc/torvik/ZOLK/rules.cfg";
  EXPECT_EQ(sent, (std::vector<std::string>{
                      "vlev_register_event_ex zolk-rule-changed " + common_parameters(1, rules) +
                          " state=enabled zolk_name=extra zolk_expressions=a==1,b==2",
                      "vlev_register_event_ex zolk-rule-deleted " + common_parameters(0, rules) + " zolk_name=gone",
                      "vlev_register_event_ex zolk-device-deleted " + common_parameters(1, devices_path) +
                          " zolk_name=old\"",
                      "vlev_register_event_ex zolk-state-changed " +
                          common_parameters(1, "/etc/torvik/zolk-adm.conf") + " state=enabled version=3.11+ru183",
                  }));
}

// The state type is defined with its own names, the security-functions type texts, and only state
// and version after the common parameters.
TEST(StateEvent, DefinitionUsesTheSecurityManagementKind) {
  VELTO_NEEDS_ROOT();
  auto run = run_reporting([] { Configuration::instance().state_changed(true, "/c", "3.11+ru183", {}); });
  EXPECT_EQ(count_of(run.calls, "name_en ZOLK state has been modified"), 1);
  EXPECT_EQ(count_of(run.calls, "name_ru Изменено состояние VAVE"), 1);
  EXPECT_EQ(count_of(run.calls, "vlev_set_event_param zolk-state-changed message-params/type_en=\"Management of "
                                "security functions\""),
            1);
  EXPECT_EQ(count_of(run.calls, "vlev_set_event_param zolk-state-changed message-params/type_ru=\"Управление "
                                "функциями безопасности\""),
            1);
  EXPECT_EQ(count_of(run.calls, "vlev_create_event_ex zolk-state-changed exe= path= unixtime=0 uid=0 user= "
                                "success=0 state= version="),
            1);
}

// Error texts: the function name with "()", an optional ", code", the event id in single quotes,
// extra text inside the parentheses, and a parameter shown as section/name='value'.
TEST(ReportingLayer, MessageBuilders) {
  using namespace velto::events::details;
  EXPECT_EQ(api_error("f"), "f()");
  EXPECT_EQ(api_error("f", -2), "f(), -2");
  EXPECT_EQ(event_error("f", "id", -1, ""), "f('id'), -1");
  EXPECT_EQ(event_error("f", "id", 3, ", x"), "f('id', x), 3");
  EXPECT_EQ(parameter_error("s", "p", "v"), "s/p='v'");
}

// Works on any container of strings; an empty one gives an empty string, and two empty elements
// give a lone separator.
TEST(ReportingLayer, Join) {
  EXPECT_EQ(join(std::vector<std::string>{"x", "y", "z"}, ","), "x,y,z");
  EXPECT_EQ(join(std::vector<std::string>{"x"}, ","), "x");
  EXPECT_EQ(join(std::vector<std::string>{}, ","), "");
  EXPECT_EQ(join(std::list<std::string>{"", ""}, ","), ",");
}

// Which step the audit stub is told to fail, and the exception text expected from it.
struct audit_failure_t {
  char const* knob;
  char const* text;
};

// Each of four stub failures makes to_text throw ZOLK::Exception with its own text; a failed text
// step gives an empty string instead of throwing.
TEST(ReportingLayer, AuditMaskTextAndItsFailures) {
  EXPECT_EQ(Audit::to_text(0x1f, 0x400), "0x1f:0x400");
  EXPECT_EQ(Audit::to_text(0, 0), "0x0:0x0");
  audit_failure_t const failures[] = {
      {"create", "aud_create_entry() failed"},
      {"type", "aud_set_type() failed"},
      {"succ", "aud_set_successed() failed"},
      {"fail", "aud_set_failed() failed"},
  };
  for (auto const& f : failures) {
    ::setenv("TORVIK_AUD_STUB_FAIL", f.knob, 1);
    // The inner catch checks the message and rethrows, so EXPECT_THROW still sees the exception
    // type.
    EXPECT_THROW(
        {
          try {
            Audit::to_text(1, 2);
          } catch (ZOLK::Exception const& e) {
            EXPECT_STREQ(e.what(), f.text);
            throw;
          }
        },
        ZOLK::Exception);
  }
  ::setenv("TORVIK_AUD_STUB_FAIL", "text", 1);
  EXPECT_EQ(Audit::to_text(1, 2), "");
  ::unsetenv("TORVIK_AUD_STUB_FAIL");
}

// Runs in a child because the audit context exists once per process. The first call fails at init;
// the next two retry init successfully, so init is logged twice, each entry is deleted (two), and
// the context is freed only once.
TEST(ReportingLayer, FailedAuditInitIsRetriedAndTheContextFreedOnce) {
  temp_dir_t dir;
  std::string log = dir / "aud.log";
  int status = zolk::testing::run_in_child([&] {
    ::setenv("TORVIK_AUD_STUB_LOG", log.c_str(), 1);
    ::setenv("TORVIK_AUD_STUB_FAIL", "init", 1);
    std::string first;
    try {
      Audit::to_text(1, 2);
    } catch (ZOLK::Exception const& e) {
      first = e.what();
    }
    ::unsetenv("TORVIK_AUD_STUB_FAIL");
    // A nonzero return marks a mismatch: the wrong first error or the wrong text after the retry.
    if (first != "aud_init() failed" || Audit::to_text(1, 2) != "0x1:0x2" || Audit::to_text(3, 4) != "0x3:0x4")
      return 1;
    std::exit(0);
  });
  EXPECT_EQ(status, 0);
  auto calls = lines_of(read_file(log));
  EXPECT_EQ(count_of(calls, "aud_init 1"), 2);
  EXPECT_EQ(count_of(calls, "aud_free"), 1);
  EXPECT_EQ(count_of(calls, "aud_delete_entry"), 2);
  EXPECT_EQ(count_of(calls, "aud_to_text 0 256"), 2);
}

// Needs a uid-1000 account on the machine and no account for uid 54321.
TEST(ReportingLayer, ProcessIdentity) {
  char buffer[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", buffer, sizeof buffer - 1), 0);
  EXPECT_EQ(program_path(), buffer);
  // The loginuid text "4294967295" reads as -1, and trailing newlines are ignored.
  EXPECT_EQ(details::login_uid_from_text("4294967295\n"), -1);
  EXPECT_EQ(details::login_uid_from_text("1000\n\n"), 1000);
  // An unset login uid (-1) falls back to the real uid; any other value is used as it stands.
  EXPECT_EQ(details::acting_uid_from(-1), static_cast<std::int32_t>(::getuid()));
  EXPECT_EQ(details::acting_uid_from(1000), 1000);
  passwd const* user = ::getpwuid(1000);
  ASSERT_NE(user, nullptr) << "this machine has a uid-1000 account";
  EXPECT_EQ(details::user_name_of(1000), user->pw_name);
  EXPECT_EQ(details::user_name_of(::getuid()), ::getpwuid(::getuid())->pw_name);
  std::string missing;
  // An unknown uid throws, and the message starts with a fixed prefix.
  try {
    details::user_name_of(54321);
  } catch (ZOLK::Exception const& e) {
    missing = e.what();
  }
  EXPECT_EQ(missing.rfind("unable to get user name: ", 0), 0u) << missing;
  // Checked only in a process with no login uid, where the acting uid must be the real uid.
  if (read_file("/proc/self/loginuid") == "4294967295") {
    EXPECT_EQ(login_uid(), -1);
    EXPECT_EQ(acting_uid(), static_cast<std::int32_t>(::getuid()));
  }
}

}  // namespace
}  // namespace audit
