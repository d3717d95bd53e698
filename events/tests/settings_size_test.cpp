// The settings files are read by the log plug-ins, which refuse a file
// larger than 4,194,304 bytes whole (every override or event it holds is
// lost at once), and the audit rules file by the diagnostics, which read at
// most 16 MiB of it. The library writes none larger than its readers take,
// and reads none past that bound itself.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <sstream>
#include <string>

#include <veltoevents/veltoevents.h>

#include "custom_tree.h"
#include "processes.h"
#include "settings_fixture.h"

using namespace vlev_test;

namespace {

constexpr size_t kSettingsBound = 4194304;  // the log plug-ins' settings loader's
constexpr size_t kRulesBound = 16 << 20;    // the diagnostics' read of the rules file

size_t size_of(const std::string &file) {
  struct stat st {};
  return stat(file.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
}

// What the plug-ins' own loader makes of the settings: the length of the
// text "note" of the event, or -1.
std::string plugin_loader_note_length(const SettingsFixture &fx, const std::string &id) {
  const std::string command = "PYTHONPATH=" VELTO_SOURCE_DIR " /usr/bin/python3 -c '"
                              "import sys\n"
                              "from pathlib import Path\n"
                              "from syslog_ng_mod_velto.config.mod_velto_events_loader import ModVeltoEventsLoader as L\n"
                              "L.default_settings_dir = Path(sys.argv[1])\n"
                              "L.user_settings_file = Path(sys.argv[2])\n"
                              "print(len(L.load_single_event_settings(sys.argv[3]).get(\"note\", \"\")))\n"
                              "' " + fx.tree() + " " + fx.override_file() + " " + id + " 2>&1";
  FILE *out = popen(command.c_str(), "r");
  std::string text;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, n);
  pclose(out);
  return text;
}

std::string quoted(size_t length) { return "\"" + std::string(length, 'n') + "\""; }

// A change whose file would end one byte past the bound is refused and
// leaves the file as it was; the change that ends exactly at the bound is
// written, and the plug-ins read it.
TEST(SettingsSize, NoFileIsWrittenPastItsReadersBound) {
  struct Case {
    const char *what;
    std::string (*file)(const SettingsFixture &);
    int (*set_note)(const char *value);
  };
  const Case cases[] = {
      {"override file", [](const SettingsFixture &fx) { return fx.override_file(); },
       [](const char *value) { return vlev_set_event_param("c", nullptr, "note", value); }},
      {"event file", [](const SettingsFixture &fx) { return fx.event_file("custom-events", "c"); },
       [](const char *value) { return vlev_set_default_custom_event_param("c", nullptr, "note", value); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SettingsFixture fx;
    custom_tree(fx);
    fx.event("custom-events", "c", R"({"is-custom": "1", "message-params": {"message_id": "c"}})");
    ASSERT_EQ(vlev_init(), 0);
    const std::string file = c.file(fx);
    ASSERT_EQ(c.set_note(quoted(1).c_str()), 0);
    // The file grows by the value's growth.
    const size_t fitting = 1 + kSettingsBound - size_of(file);
    const std::string before = read_file(file);

    testing::internal::CaptureStderr();
    EXPECT_EQ(c.set_note(quoted(fitting + 1).c_str()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "veltoevents: " + file + ": would be " + std::to_string(kSettingsBound + 1) +
                  " bytes, larger than the 4194304 its readers take: not changed\n");
    EXPECT_TRUE(read_file(file) == before) << "the file is " << size_of(file) << " bytes";

    EXPECT_EQ(c.set_note(quoted(fitting).c_str()), 0);
    EXPECT_EQ(size_of(file), kSettingsBound);
    EXPECT_EQ(plugin_loader_note_length(fx, "c"), std::to_string(fitting) + "\n");
    vlev_deinit();
  }
}

// A creation whose event file would be too large writes nothing at all.
TEST(SettingsSize, ACreationTooLargeToReadWritesNothing) {
  SettingsFixture fx;
  custom_tree(fx);
  ASSERT_EQ(vlev_init(), 0);
  const std::string before = snapshot(fx.dir());
  const std::string title(kSettingsBound, 't');
  testing::internal::CaptureStderr();
  EXPECT_EQ(vlev_create_event2("huge", title.c_str(), "т"), -1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("veltoevents: " + fx.event_file("custom-events", "huge") + ": would be ", 0), 0u)
      << err.substr(0, 300);
  EXPECT_TRUE(snapshot(fx.dir()) == before) << "files changed: " << snapshot(fx.dir()).size() << " bytes now";
  EXPECT_EQ(vlev_is_event_enabled("huge"), -1);
  vlev_deinit();
}

// Rules that would make the audit rules file larger than the diagnostics
// read: the switch that would pass it is refused and both files stay.
TEST(SettingsSize, NoSwitchMakesTheRulesFileLargerThanItsReaderTakes) {
  SettingsFixture fx;
  custom_tree(fx);
  constexpr int kEvents = 5;  // 5 x 3.5 MiB of rules, each file under its own bound
  const std::string long_path(4000, 'p');
  for (int e = 0; e < kEvents; ++e) {
    std::ostringstream rules;
    for (int i = 0; rules.tellp() < 3670016; ++i)
      rules << (i ? ", " : "") << "\"-w /many/event-" << e << "/" << i << "-" << long_path << " -p wa\"";
    fx.event("g", "r" + std::to_string(e), R"({"enabled": "0", "message-audit-rules": [)" + rules.str() + "]}");
  }
  ASSERT_EQ(vlev_init(), 0);
  for (int e = 0; e + 1 < kEvents; ++e) ASSERT_EQ(vlev_enable_event(("r" + std::to_string(e)).c_str()), 0);
  const std::string override_before = read_file(fx.override_file());
  const size_t rules_before = size_of(fx.audit_rules_file());
  testing::internal::CaptureStderr();
  EXPECT_EQ(vlev_enable_event("r4"), -1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("veltoevents: " + fx.audit_rules_file() + ": would be ", 0), 0u) << err.substr(0, 300);
  EXPECT_NE(err.find(" bytes, larger than the " + std::to_string(kRulesBound) + " its readers take: not changed\n"),
            std::string::npos)
      << err.substr(0, 300);
  EXPECT_EQ(read_file(fx.override_file()), override_before);
  EXPECT_EQ(size_of(fx.audit_rules_file()), rules_before);
  EXPECT_EQ(vlev_is_event_enabled("r4"), 0);
  vlev_deinit();
}

// Bytes this process has read so far.
size_t bytes_read() {
  for (const auto &line : read_lines("/proc/self/io"))
    if (line.rfind("rchar: ", 0) == 0) return std::stoul(line.substr(7));
  return 0;
}

// A file larger than its readers take is never read whole: the registry
// starts without it and says so, and a change to it is refused while it is
// that large. An event or group file that large is left out like one that
// does not parse.
TEST(SettingsSize, AFileLargerThanTheBoundIsNeitherReadWholeNorReplaced) {
  SettingsFixture fx;
  custom_tree(fx);
  fx.event("custom-events", "c", R"({"is-custom": "1", "message-params": {"message_id": "c"}})")
      .event("custom-events", "padded", R"({"is-custom": "1"})" + std::string(kSettingsBound, ' '))
      .group("big", R"({"group-params": {"name_en": "B", "name_ru": "Б"}})" + std::string(kSettingsBound, ' '));
  const int fd = open(fx.override_file().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_EQ(ftruncate(fd, 64 << 20), 0);  // 64 MiB, sparse
  close(fd);
  const std::string answer = in_another_process([&] {
    testing::internal::CaptureStderr();
    const size_t before = bytes_read();
    const int init = vlev_init();
    const size_t read = bytes_read() - before;
    std::string said;
    for (const auto &line : [] {
           std::istringstream lines(testing::internal::GetCapturedStderr());
           std::set<std::string> sorted;
           for (std::string line; std::getline(lines, line);) sorted.insert(line);
           return sorted;
         }())
      said += line + "\n";
    testing::internal::CaptureStderr();
    const int change = vlev_disable_event("c");
    said += std::to_string(change) + " " + testing::internal::GetCapturedStderr();
    std::string ids;
    for (const auto &id : take_sorted(vlev_get_event_ids())) ids += id + " ";
    for (const auto &id : take_sorted(vlev_get_group_ids())) ids += id + " ";
    return std::to_string(init) + " read " + std::to_string(read <= 2 * kSettingsBound) + " " + ids + "\n" + said;
  });
  const std::string larger = ": larger than 4194304 bytes, which no settings file is";
  EXPECT_EQ(answer, "0 read 1 c shipped cg custom-events g \n"
                    "veltoevents: " + fx.event_file("big", "big") + larger + ": left out\n" +
                    "veltoevents: " + fx.event_file("custom-events", "padded") + larger + ": left out\n" +
                    "veltoevents: " + fx.override_file() + larger + ": started without it\n" +
                    "-1 veltoevents: " + fx.override_file() + larger + ": not changed\n");
  EXPECT_EQ(size_of(fx.override_file()), size_t{64} << 20);
}

}  // namespace
