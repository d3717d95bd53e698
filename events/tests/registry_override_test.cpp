// The override file: the state of every event, rewritten whole after every
// change, and what a failed rewrite reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <veltoevents/veltoevents.h>
#include <velto_test/needs_root.h>

#include "processes.h"
#include "settings_fixture.h"

using namespace vlev_test;

namespace {

void shipped_tree(SettingsFixture &fx) {
  fx.group("g", "{}")
      .event("g", "on", "{}")
      .event("g", "off", R"({"enabled": "0"})")
      .event("g", "kept", "{}");
}

TEST(OverrideFile, RewriteHoldsEveryEventAndDropsUnknownIds) {
  SettingsFixture fx;
  shipped_tree(fx);
  fx.overrides(R"({"kept": {"enabled": "0", "x": {"y": 1}, "p": "/etc/x"}, "gone": {"enabled": "1"},
                   "also-gone": 5})");
  ASSERT_EQ(vlev_init(), 0);
  EXPECT_EQ(vlev_is_event_enabled("kept"), 0);
  ASSERT_EQ(vlev_enable_event("on"), 0);

  JsonDoc file = read_json(fx.override_file());
  ASSERT_TRUE(file);
  auto ids = file.keys();
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"kept", "off", "on"}));
  EXPECT_EQ(file.text({"on", "enabled"}), "1");
  EXPECT_EQ(file.text({"off", "enabled"}), "0");
  EXPECT_EQ(file.keys({"off"}), std::vector<std::string>{"enabled"});
  EXPECT_EQ(file.text({"kept", "enabled"}), "0");
  EXPECT_NE(file.at({"kept", "x", "y"}), nullptr) << "other members of an entry stay";

  // Files keep every "/" escaped, as the log plug-ins read them.
  EXPECT_NE(read_file(fx.override_file()).find(R"("\/etc\/x")"), std::string::npos);
  vlev_deinit();
}

TEST(OverrideFile, EnableAndDisableWriteTheState) {
  SettingsFixture fx;
  shipped_tree(fx);
  ASSERT_EQ(vlev_init(), 0);
  struct Step {
    int (*change)(const char *);
    const char *id;
    const char *state;
    int enabled;
  };
  const Step steps[] = {
      {vlev_disable_event, "on", "0", 0},
      {vlev_enable_event, "off", "1", 1},
      {vlev_enable_event, "off", "1", 1},
      {vlev_disable_event, "off", "0", 0},
  };
  for (const auto &s : steps) {
    ASSERT_EQ(s.change(s.id), 0) << s.id;
    EXPECT_EQ(read_json(fx.override_file()).text({s.id, "enabled"}), s.state) << s.id;
    EXPECT_EQ(vlev_is_event_enabled(s.id), s.enabled) << s.id;
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(vlev_enable_event("nope"), -1);
  EXPECT_EQ(vlev_disable_event("nope"), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "veltoevents: unknown event ID: nope\nveltoevents: unknown event ID: nope\n");
  vlev_deinit();
}

// As the log plug-ins merge an entry into its event file: an entry without
// "enabled" leaves the state the file gives.
TEST(OverrideFile, AnEntryWithoutEnabledLeavesTheStateOfItsFile) {
  SettingsFixture fx;
  shipped_tree(fx);
  fx.overrides(R"({"on": {"x": "1"}, "off": {"x": "1"}, "kept": {"enabled": 0}})");
  ASSERT_EQ(vlev_init(), 0);
  EXPECT_EQ(vlev_is_event_enabled("on"), 1);
  EXPECT_EQ(vlev_is_event_enabled("off"), 0);
  EXPECT_EQ(vlev_is_event_enabled("kept"), 1) << "only the string \"0\" disables";
  vlev_deinit();
}

// A change that cannot be saved is reported and fails, and changes nothing,
// in memory neither: a failed change is never written later over what
// others decided meanwhile.
TEST(OverrideFile, FailedRewriteIsReported) {
  SettingsFixture fx;
  shipped_tree(fx);
  const std::string unwritable = fx.dir() + "/missing-dir/velto-syslog.conf";
  ASSERT_EQ(vlev_init(), 0);
  override_path = const_cast<char *>(unwritable.c_str());
  // The lock beside it is what fails first.
  const std::string line = "veltoevents: " + unwritable + ".lock: No such file or directory\n";

  struct Case {
    const char *what;
    int (*change)();
    bool (*unchanged)();
  };
  const Case cases[] = {
      {"disable", [] { return vlev_disable_event("on"); }, [] { return vlev_is_event_enabled("on") == 1; }},
      {"enable", [] { return vlev_enable_event("off"); }, [] { return vlev_is_event_enabled("off") == 0; }},
      {"set-param", [] { return vlev_set_event_param("kept", nullptr, "k", "\"v\""); },
       [] {
         char *v = vlev_get_event_param("kept", nullptr, "k");
         free(v);
         return v == nullptr;
       }},
  };
  for (const auto &c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.change(), -1) << c.what;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), line) << c.what;
    EXPECT_TRUE(c.unchanged()) << c.what;
  }
  vlev_deinit();
}

// Every change that fails at the lock says so under the lock file's name,
// and one that fails at its own file under that file's.
TEST(OverrideFile, AFailureNamesTheFileThatFailed) {
  SettingsFixture fx;
  shipped_tree(fx);
  fx.group("custom-events", R"({"is-custom": "1", "group-params": {"name_en": "C", "name_ru": "С"}})");
  ASSERT_EQ(vlev_init(), 0);
  ASSERT_EQ(vlev_create_event2("mine", "M", "М"), 0);
  const std::string lock = fx.override_file() + ".lock";
  ASSERT_EQ(unlink(lock.c_str()), 0);
  ASSERT_EQ(mkdir(lock.c_str(), 0700), 0);
  struct Case {
    const char *what;
    int (*change)();
  };
  const Case cases[] = {
      {"disable", [] { return vlev_disable_event("on"); }},
      {"enable", [] { return vlev_enable_event("off"); }},
      {"set-param", [] { return vlev_set_event_param("kept", nullptr, "k", "1"); }},
      {"create", [] { return vlev_create_event2("other", "O", "О"); }},
      {"delete", [] { return vlev_delete_event("mine"); }},
      {"default parameter", [] { return vlev_set_default_custom_event_param("mine", nullptr, "k", "1"); }},
  };
  for (const auto &c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.change(), -1) << c.what;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "veltoevents: " + lock + ": Is a directory\n") << c.what;
  }
  ASSERT_EQ(rmdir(lock.c_str()), 0);
  // The event file of a default parameter cannot be written.
  const std::string line = "veltoevents: " + fx.event_file("custom-events", "mine") + ": File too large\n";
  // Room for the captured line, none for the event file.
  ASSERT_GT(read_file(fx.event_file("custom-events", "mine")).size(), line.size() + 8);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit tiny = saved;
  tiny.rlim_cur = line.size() + 8;
  auto previous = signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &tiny);
  testing::internal::CaptureStderr();
  const int answer = vlev_set_default_custom_event_param("mine", nullptr, "k", "1");
  const std::string err = testing::internal::GetCapturedStderr();
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);
  EXPECT_EQ(answer, -1);
  EXPECT_EQ(err, line);
  vlev_deinit();
}

// A change whose rewrite failed answered -1 and is gone: the next rewrite
// that succeeds, which re-reads the file first, writes what the file held
// and its own change, never the failed one.
TEST(OverrideFile, AFailedChangeIsNeverWrittenLater) {
  SettingsFixture fx;
  shipped_tree(fx);
  fx.overrides(R"({"on": {"enabled": "1"}, "off": {"enabled": "0"}, "kept": {"enabled": "1"}})");
  ASSERT_EQ(vlev_init(), 0);
  rlimit saved {};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit tiny = saved;
  tiny.rlim_cur = 8;  // the file can be read and locked, not written
  auto previous = signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &tiny);
  testing::internal::CaptureStderr();
  const int disabled = vlev_disable_event("on");
  const int set = vlev_set_event_param("kept", nullptr, "k", "\"v\"");
  testing::internal::GetCapturedStderr();
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);
  EXPECT_EQ(disabled, -1);
  EXPECT_EQ(set, -1);
  EXPECT_EQ(read_json(fx.override_file()).text({"on", "enabled"}), "1") << "nothing written";

  ASSERT_EQ(vlev_enable_event("off"), 0);
  JsonDoc file = read_json(fx.override_file());
  EXPECT_EQ(file.text({"on", "enabled"}), "1");
  EXPECT_EQ(file.text({"off", "enabled"}), "1");
  EXPECT_EQ(file.at({"kept", "k"}), nullptr);
  EXPECT_EQ(vlev_is_event_enabled("on"), 1);
  vlev_deinit();
}

// The override file changed in place (the same file, the same size, as an
// editor that writes in place leaves it) after this process wrote it: the
// next change reads it again and keeps the edit.
TEST(OverrideFile, AnEditInPlaceIsKept) {
  SettingsFixture fx;
  shipped_tree(fx);
  ASSERT_EQ(vlev_init(), 0);
  ASSERT_EQ(vlev_enable_event("on"), 0);
  std::string text = read_file(fx.override_file());
  const size_t at = text.find("\"kept\":{\n    \"enabled\":\"1\"");
  ASSERT_NE(at, std::string::npos) << text;
  text[text.find("\"1\"", at) + 1] = '0';
  usleep(20000);  // past the clock tick of the write
  const int fd = open(fx.override_file().c_str(), O_WRONLY);
  ASSERT_EQ(pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
  close(fd);
  ASSERT_EQ(vlev_disable_event("off"), 0);
  EXPECT_EQ(read_json(fx.override_file()).text({"kept", "enabled"}), "0");
  EXPECT_EQ(vlev_is_event_enabled("kept"), 0);
  vlev_deinit();
}

// An administrator's edit that does not parse is not lost to the next
// change: the change still goes through (switches must not stop), and the
// edit is kept aside, whole, under a name that says so.
TEST(OverrideFile, AnEditThatDoesNotParseIsKeptAside) {
  SettingsFixture fx;
  shipped_tree(fx);
  ASSERT_EQ(vlev_init(), 0);
  ASSERT_EQ(vlev_enable_event("on"), 0);
  const std::string kept = fx.override_file() + ".unreadable";
  for (const char *edit : {R"({"kept": {"enabled": "0"},)", "[1, 2]"}) {
    usleep(20000);  // past the clock tick of the last write
    velto_test::write_file(fx.override_file(), edit);
    testing::internal::CaptureStderr();
    ASSERT_EQ(vlev_disable_event("off"), 0) << edit;
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "veltoevents: " + fx.override_file() + ": not a JSON object: kept as " + kept + "\n")
        << edit;
    EXPECT_EQ(read_file(kept), edit);
    JsonDoc file = read_json(fx.override_file());
    ASSERT_TRUE(file) << edit;
    EXPECT_EQ(file.text({"off", "enabled"}), "0");
    EXPECT_EQ(file.text({"on", "enabled"}), "1");
  }
  // A file that parses is taken as it is, and nothing more is kept aside.
  usleep(20000);
  velto_test::write_file(fx.override_file(), R"({"kept": {"enabled": "0"}})");
  testing::internal::CaptureStderr();
  ASSERT_EQ(vlev_enable_event("on"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(read_file(kept), "[1, 2]");
  EXPECT_EQ(vlev_is_event_enabled("kept"), 0);

  // Where the edit cannot be kept, the change is refused and the file left.
  ASSERT_EQ(unlink(kept.c_str()), 0);
  ASSERT_EQ(mkdir(kept.c_str(), 0700), 0);
  usleep(20000);
  velto_test::write_file(fx.override_file(), "{");
  testing::internal::CaptureStderr();
  EXPECT_EQ(vlev_disable_event("on"), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "veltoevents: " + fx.override_file() + ": not a JSON object, and it cannot be kept as " + kept +
                " (Is a directory): not changed\n");
  EXPECT_EQ(read_file(fx.override_file()), "{");
  EXPECT_EQ(vlev_is_event_enabled("on"), 1);

  // A name too long to take the suffix keeps its edit under a shortened one.
  const std::string long_name = fx.dir() + "/" + std::string(250, 'o');
  velto_test::write_file(long_name, "{");
  char *const fixture_override = override_path;
  override_path = const_cast<char *>(long_name.c_str());
  testing::internal::CaptureStderr();
  EXPECT_EQ(vlev_disable_event("on"), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find(": not a JSON object: kept as "), std::string::npos);
  EXPECT_TRUE(read_json(long_name));
  override_path = fixture_override;
  vlev_deinit();
}

// The override file as a symlink (to a file kept elsewhere): the change
// replaces the file the link leads to, so what is kept must be that file's
// content, not a second link that then leads to the new state. A stray
// temporary name of a change killed before it put the kept copy in place
// does not stop the next change.
TEST(OverrideFile, AnEditThatDoesNotParseBehindASymlinkIsKeptAside) {
  SettingsFixture fx;
  shipped_tree(fx);
  const std::string target = fx.dir() + "/elsewhere.conf";
  velto_test::write_file(target, "{}");
  ASSERT_EQ(symlink(target.c_str(), fx.override_file().c_str()), 0);
  ASSERT_EQ(vlev_init(), 0);
  ASSERT_EQ(vlev_enable_event("on"), 0);
  const std::string kept = fx.override_file() + ".unreadable";
  ASSERT_EQ(symlink("gone", (kept + ".1").c_str()), 0);  // a killed change's, not this process's
  usleep(20000);
  velto_test::write_file(target, "{broken");
  testing::internal::CaptureStderr();
  ASSERT_EQ(vlev_disable_event("off"), 0);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(read_file(kept), "{broken");
  JsonDoc file = read_json(target);
  ASSERT_TRUE(file);
  EXPECT_EQ(file.text({"off", "enabled"}), "0");
  vlev_deinit();
}

// A change killed once its kept copy was in place, or one refused after it
// (a full disk), leaves the edit kept already: keeping it again leaves no
// temporary name behind (a rename between two names of one file does
// nothing).
TEST(OverrideFile, AnEditKeptAlreadyLeavesNoTemporaryName) {
  SettingsFixture fx;
  shipped_tree(fx);
  ASSERT_EQ(vlev_init(), 0);
  ASSERT_EQ(vlev_enable_event("on"), 0);
  const std::string kept = fx.override_file() + ".unreadable";
  usleep(20000);
  velto_test::write_file(fx.override_file(), "{");
  ASSERT_EQ(link(fx.override_file().c_str(), kept.c_str()), 0);
  testing::internal::CaptureStderr();
  ASSERT_EQ(vlev_disable_event("off"), 0);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(read_file(kept), "{");
  const std::string temporary = kept + "." + std::to_string(getpid());
  EXPECT_NE(access(temporary.c_str(), F_OK), 0) << temporary << " left behind";
  vlev_deinit();
}

struct stat stat_of(const std::string &file) {
  struct stat st {};
  EXPECT_EQ(stat(file.c_str(), &st), 0) << file;
  return st;
}

// A rewrite replaces the file whole yet keeps its owners and readers and a
// narrower mode, as a rewrite in place would; a new file gets 0644, the
// audit rules file 0640.
TEST(OverrideFile, RewritesKeepTheModeAndOwnersOfTheFileReplaced) {
  VELTO_NEEDS_ROOT();
  struct Case {
    const char *name;
    bool existing;
    mode_t mode;  // of the existing file; expected for new files
    uid_t uid;
    gid_t gid;
  } cases[] = {
      {"restricted files stay restricted", true, 0640, 0, 0},
      {"readers beyond the library's mode kept", true, 0644, 0, 0},
      {"owners are kept", true, 0600, 65534, 65534},
      {"new files", false, 0644, 0, 0},
  };
  const mode_t saved_mask = umask(022);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    SettingsFixture fx;
    shipped_tree(fx);
    const std::string files[] = {fx.override_file(), fx.audit_rules_file()};
    for (const auto &file : files) {
      if (!c.existing) continue;
      write_text(file, file == fx.override_file() ? "{}" : "-w /etc/x -p wa\n");
      ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
      ASSERT_EQ(chown(file.c_str(), c.uid, c.gid), 0);
    }
    ASSERT_EQ(vlev_init(), 0);
    ASSERT_EQ(vlev_disable_event("on"), 0);
    for (const auto &file : files) {
      SCOPED_TRACE(file);
      const struct stat st = stat_of(file);
      EXPECT_EQ(st.st_mode & 07777, c.existing || file == fx.override_file() ? c.mode : 0640u);
      EXPECT_EQ(st.st_uid, c.uid);
      EXPECT_EQ(st.st_gid, c.gid);
    }
    EXPECT_EQ(read_json(fx.override_file()).text({"on", "enabled"}), "0");
    vlev_deinit();
  }
  umask(saved_mask);
}

// The audit rules file is best effort: machines without auditd keep working.
TEST(OverrideFile, UnwritableAuditRulesFileAloneDoesNotFail) {
  SettingsFixture fx;
  shipped_tree(fx);
  const std::string unwritable = fx.dir() + "/missing-dir/velto-syslog.rules";
  audit_rules_path = const_cast<char *>(unwritable.c_str());
  ASSERT_EQ(vlev_init(), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(vlev_disable_event("on"), 0);
  EXPECT_EQ(vlev_enable_event("off"), 0);
  EXPECT_EQ(vlev_set_event_param("kept", nullptr, "k", "1"), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("veltoevents: " + unwritable + ": No such file or directory\n"), std::string::npos) << err;
  EXPECT_EQ(read_json(fx.override_file()).text({"off", "enabled"}), "1");
  vlev_deinit();
}

// Long-lived registries in several processes switch their own events at
// once: every process re-reads the override file under its lock before it
// writes, so no final switch is lost to another's stale copy.
TEST(OverrideFile, ConcurrentSwitchesLoseNothing) {
  constexpr int kProcesses = 8;
  constexpr int kRounds = 10;
  SettingsFixture fx;
  fx.group("g", "{}");
  for (int i = 0; i < kProcesses; ++i) fx.event("g", "e" + std::to_string(i), "{}");
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  fflush(nullptr);
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    const pid_t child = fork();
    if (child == 0) {
      close(ready[0]);
      close(go[1]);
      const std::string id = "e" + std::to_string(i);
      if (vlev_init() != 0) _exit(1);
      char byte = 'r';
      if (write(ready[1], &byte, 1) != 1 || read(go[0], &byte, 1) != 0) _exit(2);
      int failures = 0;
      for (int round = 0; round < kRounds; ++round)
        failures += asked_again_when_refused([&] { return vlev_enable_event(id.c_str()); }) != 0 ||
                    asked_again_when_refused([&] { return vlev_disable_event(id.c_str()); }) != 0;
      vlev_deinit();
      _exit(failures ? 3 : 0);
    }
    children.push_back(child);
  }
  close(ready[1]);
  close(go[0]);
  char byte;
  for (int i = 0; i < kProcesses; ++i) ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(go[1]);  // every registry is loaded: all start at once
  for (const pid_t child : children) {
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  close(ready[0]);
  JsonDoc file = read_json(fx.override_file());
  for (int i = 0; i < kProcesses; ++i) {
    const std::string id = "e" + std::to_string(i);
    EXPECT_EQ(file.text({id.c_str(), "enabled"}), "0") << id << " lost its final switch";
  }
  struct stat lock {};
  ASSERT_EQ(stat((fx.override_file() + ".lock").c_str(), &lock), 0);
  EXPECT_EQ(lock.st_mode & 0777, 0600u);
}

// A registry loaded before another process made a custom event keeps that
// event's entry when it writes, and sees the other's switches after it.
TEST(OverrideFile, RewriteKeepsWhatOtherProcessesWrote) {
  SettingsFixture fx;
  shipped_tree(fx);
  fx.group("custom-events", "{}");
  ASSERT_EQ(vlev_init(), 0);
  fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    const int result = vlev_create_event2("made", "t", "т") == 0 && vlev_disable_event("made") == 0 &&
                       vlev_disable_event("kept") == 0 && vlev_set_event_param("on", nullptr, "p", "\"x\"") == 0;
    _exit(result ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(vlev_disable_event("on"), 0);
  JsonDoc file = read_json(fx.override_file());
  EXPECT_EQ(file.text({"made", "enabled"}), "0");
  EXPECT_EQ(file.text({"kept", "enabled"}), "0");
  EXPECT_EQ(file.text({"on", "enabled"}), "0");
  EXPECT_EQ(file.text({"on", "p"}), "x");
  EXPECT_EQ(vlev_is_event_enabled("kept"), 0) << "the registry took the file as it found it";
  char *p = vlev_get_event_param_ex("on", nullptr, "p", 1);
  EXPECT_STREQ(p, "\"x\"") << "the merged view follows";
  free(p);
  vlev_deinit();
}

}  // namespace
