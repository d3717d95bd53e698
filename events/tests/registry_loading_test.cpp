// Loading the settings tree and the override file into the registry.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <veltoevents/veltoevents.h>

#include "settings_fixture.h"

using namespace vlev_test;

namespace {

struct EnabledCase {
  const char *id;
  const char *event_json;
  int enabled;
};

// Only the one-character string "0" disables an event.
const EnabledCase kEnabledCases[] = {
    {"off", R"({"enabled": "0"})", 0},
    {"zero-blank", R"({"enabled": "0 "})", 1},
    {"number-zero", R"({"enabled": 0})", 1},
    {"absent", R"({"message-type": "x"})", 1},
    {"on", R"({"enabled": "1"})", 1},
};

TEST(RegistryLoading, ShippedStateDecidesWhenNoOverrideEntry) {
  SettingsFixture fx;
  fx.group("g", R"({"group-params": {"name_en": "G", "name_ru": "Г"}})");
  for (const auto &c : kEnabledCases) fx.event("g", c.id, c.event_json);
  ASSERT_EQ(vlev_init(), 0);
  for (const auto &c : kEnabledCases) EXPECT_EQ(vlev_is_event_enabled(c.id), c.enabled) << c.id;
  EXPECT_EQ(vlev_events_count(), std::size(kEnabledCases));
  EXPECT_EQ(vlev_groups_count(), 1u);
  vlev_deinit();
}

TEST(RegistryLoading, TreeLayoutAndBrokenFiles) {
  SettingsFixture fx;
  fx.group("g", R"({"group-params": {"name_en": "G", "name_ru": "Г"}})")
      .event("g", "good", R"({"event-group": "elsewhere", "message-type": "t"})")
      .event("g", "broken", "{not json")
      .event("g", "array", "[1, 2]")
      .event("g/sub", "nested", "{}")          // directories inside a group are ignored
      .group("lonely")                          // no group file: events still count
      .event("lonely", "alone", "{}")
      .group("bad-group", "{oops");
  write_text(fx.tree() + "/stray", "{}");      // files at the root are ignored

  testing::internal::CaptureStderr();
  ASSERT_EQ(vlev_init(), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  for (const char *file : {"g/broken", "g/array", "bad-group/bad-group"})
    EXPECT_NE(err.find("veltoevents: Can not parse json form: " + fx.tree() + "/" + file + "\n"),
              std::string::npos)
        << err;

  EXPECT_EQ(vlev_events_count(), 2u);  // good, alone
  EXPECT_EQ(vlev_groups_count(), 1u);  // g only
  EXPECT_EQ(vlev_get_group_json("lonely"), nullptr);
  EXPECT_EQ(vlev_get_group_json("bad-group"), nullptr);

  // The directory names the group, whatever the file brings.
  JsonDoc good = parse_json(vlev_get_event_json("good"));
  EXPECT_EQ(good.text({"event-group"}), "g");
  JsonDoc alone = parse_json(vlev_get_event_json("alone"));
  EXPECT_EQ(alone.text({"event-group"}), "lonely");
  const char *merged = nullptr;
  ASSERT_EQ(vlev_get_merged_event_json("good", &merged), 0);
  EXPECT_EQ(parse_json(merged).text({"event-group"}), "g");

  for (const char *unknown : {"broken", "array", "nested", "stray"}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(vlev_is_event_enabled(unknown), -1) << unknown;
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("veltoevents: unknown event ID: ") + unknown + "\n");
  }
  vlev_deinit();
}

TEST(RegistryLoading, InitWritesNothingAndCallsNoAuditLibrary) {
  SettingsFixture fx;
  fx.audit_database("4 - 0x0 0x0\n");
  fx.group("g", "{}").event("g", "e", R"({"message-audit-rules": ["-w /etc/x -p wa"],
                                         "message-audit-events": {"open": {}}})");
  fx.overrides(R"({"gone": {"enabled": "1"}})");
  const std::string before = read_file(fx.override_file());
  ASSERT_EQ(vlev_init(), 0);
  EXPECT_EQ(read_file(fx.override_file()), before);
  EXPECT_FALSE(exists(fx.audit_rules_file()));
  EXPECT_TRUE(fx.audit_calls().empty());
  // In memory the entries are already settled.
  EXPECT_NE(vlev_get_override_event_json("e"), nullptr);
  EXPECT_EQ(vlev_get_override_event_json("gone"), nullptr);
  vlev_deinit();
}

TEST(RegistryLoading, EventsDaemonTransportFillsHostname) {
  SettingsFixture fx;
  fx.group("g", "{}");
  hostname[0] = '\0';
  VlevInitOptions options;
  options.transport = 7;
  vlev_init_options_set_defaults(&options);
  EXPECT_EQ(options.transport, VLEV_TRANSPORT_SYSLOG);
  options.transport = VLEV_TRANSPORT_EVENTS_DAEMON;
  ASSERT_EQ(vlev_init_with_options(&options), 0);
  char expected[256] = {};
  gethostname(expected, sizeof expected - 1);
  EXPECT_STREQ(hostname, expected);
  vlev_deinit();
}

TEST(RegistryLoading, MissingRootFailsAndCountsNothing) {
  SettingsFixture fx;
  const std::string missing = fx.dir() + "/no-tree";
  path = const_cast<char *>(missing.c_str());
  testing::internal::CaptureStderr();
  EXPECT_EQ(vlev_init(), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "veltoevents: can't not initialize events: No such file or directory\n");
  EXPECT_EQ(vlev_is_event_enabled("x"), -2);
  vlev_deinit();  // nothing to release: must not underflow the count

  const std::string tree = fx.tree();
  path = const_cast<char *>(tree.c_str());
  ASSERT_EQ(vlev_init(), 0);
  vlev_deinit();
  EXPECT_EQ(vlev_get_event_ids(), nullptr);  // one init, one release: gone
}

// Entries that are no regular file (FIFOs, sockets, devices) are skipped as
// the log plug-ins' loader skips them: reading a FIFO would block forever.
// A link to a regular file is read. Runs in a child that an alarm ends.
TEST(RegistryLoading, EntriesThatAreNoRegularFilesAreSkipped) {
  SettingsFixture fx;
  fx.group("g", "{}").event("g", "real", "{}").group("fifo-group").group("plain", "{}");
  ASSERT_EQ(mkfifo(fx.event_file("g", "pipe").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(fx.event_file("fifo-group", "fifo-group").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((fx.tree() + "/root-pipe").c_str(), 0600), 0);
  ASSERT_EQ(symlink("real", fx.event_file("g", "linked").c_str()), 0);
  const std::string overrides = fx.dir() + "/override-fifo";
  ASSERT_EQ(mkfifo(overrides.c_str(), 0600), 0);

  fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    alarm(120);  // ends only a wait on a FIFO, which never ends by itself
    testing::internal::CaptureStderr();
    int result = vlev_init();
    const std::string err = testing::internal::GetCapturedStderr();
    int failures = (result != 0) + !err.empty() * 2 + (vlev_events_count() != 2) * 4 +
                   (vlev_groups_count() != 2) * 8 + (vlev_is_event_enabled("linked") != 1) * 16;
    vlev_deinit();
    // The override file itself a FIFO: read as missing, not waited on.
    override_path = const_cast<char *>(overrides.c_str());
    result = vlev_init();
    failures += (result != 0) * 32 + (vlev_events_count() != 2) * 64;
    vlev_deinit();
    _exit(failures);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status) << " (14: hung)";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
