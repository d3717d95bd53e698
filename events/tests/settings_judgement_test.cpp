// The library and the log plug-ins make one judgement of which settings
// files are readable: strict JSON, nested no deeper than the one bound they
// share. An override file one of them reads and the other refuses would
// hold switches in force for the one and not the other, and the library
// would set aside (and replace) a file whose switches the plug-ins follow.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <glib.h>

#include <veltoevents/veltoevents.h>

#include "custom_tree.h"
#include "settings_fixture.h"

using namespace vlev_test;

namespace {

// e1 switched off, inside the given JSON text around it.
std::string nested(int levels) {
  // The override object and e1's entry are two levels; "deep" holds the rest.
  std::string open, close;
  for (int i = 2; i < levels; ++i) open += "[", close += "]";
  return R"({"e1": {"enabled": "0", "deep": )" + open + "1" + close + "}}";
}

// What the plug-ins' own loader makes of each override file: e1's "enabled"
// as it merges the settings, one line per file.
std::vector<std::string> plugin_judgements(const SettingsFixture &fx, const std::vector<std::string> &files) {
  std::string command = "PYTHONPATH=" VELTO_SOURCE_DIR " /usr/bin/python3 -c '"
                        "import sys\n"
                        "from pathlib import Path\n"
                        "from syslog_ng_mod_velto.config.mod_velto_events_loader import ModVeltoEventsLoader as L\n"
                        "L.default_settings_dir = Path(sys.argv[1])\n"
                        "for file in sys.argv[2:]:\n"
                        "    L.user_settings_file = Path(file)\n"
                        "    print(L.load_event_settings()[\"e1\"][\"enabled\"])\n"
                        "' " + fx.tree();
  for (const auto &file : files) command += " " + file;
  command += " 2>/dev/null";
  FILE *out = popen(command.c_str(), "r");
  std::string text;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, n);
  pclose(out);
  std::vector<std::string> lines;
  for (size_t from = 0, end; (end = text.find('\n', from)) != std::string::npos; from = end + 1)
    lines.push_back(text.substr(from, end - from));
  return lines;
}

TEST(SettingsJudgement, TheLibraryAndThePluginsReadTheSameOverrideFiles) {
  SettingsFixture fx;
  custom_tree(fx);
  fx.event("g", "e1", R"({"message-params": {"message_id": "e1"}})");
  struct Case {
    const char *what;
    std::string text;
    bool readable;
  };
  const Case cases[] = {
      {"plain", R"({"e1": {"enabled": "0"}})", true},
      {"nested as deep as both read", nested(31), true},
      {"nested one deeper", nested(32), false},
      {"nested 41 deep", nested(41), false},
      {"a line comment", "{\"e1\": {\"enabled\": \"0\"}} // switched off\n", false},
      {"a block comment", R"({"e1": /* off */ {"enabled": "0"}})", false},
      {"a trailing comma", R"({"e1": {"enabled": "0"},})", false},
      {"single quotes", R"({'e1': {'enabled': '0'}})", false},
      {"NaN", R"({"e1": {"enabled": "0", "n": NaN}})", false},
      {"Infinity", R"({"e1": {"enabled": "0", "n": -Infinity}})", false},
      {"a number out of range", R"({"e1": {"enabled": "0", "n": 1e999}})", false},
      {"a point without digits", R"({"e1": {"enabled": "0", "n": 1.}})", false},
      {"a tab inside a string", "{\"e1\": {\"enabled\": \"0\", \"t\": \"a\tb\"}}", false},
      {"no UTF-8", "{\"e1\": {\"enabled\": \"0\", \"t\": \"caf\xe9\"}}", false},
      // Bytes the JSON library's own UTF-8 check lets through.
      {"an overlong encoding", "{\"e1\": {\"enabled\": \"0\", \"t\": \"\xc0\xaf\"}}", false},
      {"a surrogate's bytes", "{\"e1\": {\"enabled\": \"0\", \"t\": \"\xed\xa0\x80\"}}", false},
      {"a byte order mark", "\xef\xbb\xbf{\"e1\": {\"enabled\": \"0\"}}", false},
      {"escapes", R"({"e1": {"enabled": "0", "t": "a\tb\u0000\/c"}})", true},
      {"blanks around", " \n\t{\"e1\": {\"enabled\": \"0\"}}\r\n", true},
      {"a name twice, the last one counts", R"({"e1": {"enabled": "1"}, "e1": {"enabled": "0"}})", true},
      {"numbers", R"({"e1": {"enabled": "0", "n": [-0, 1E+2, 0.5e-3, 123456789012345678]}})", true},
  };
  std::vector<std::string> files;
  for (size_t i = 0; i < std::size(cases); ++i) {
    files.push_back(fx.dir() + "/override-" + std::to_string(i) + ".conf");
    write_text(files.back(), cases[i].text);
  }
  const std::vector<std::string> plugins = plugin_judgements(fx, files);
  ASSERT_EQ(plugins.size(), std::size(cases)) << "the plug-ins' loader ran";
  char *const live = override_path;
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    override_path = files[i].data();
    EXPECT_EQ(vlev_init(), 0);
    const int library = vlev_is_event_enabled("e1");
    vlev_deinit();
    EXPECT_EQ(library, cases[i].readable ? 0 : 1) << "the library";
    EXPECT_EQ(plugins[i], cases[i].readable ? "0" : "1") << "the plug-ins";
  }
  override_path = live;
}

// A shipped event whose file name is no UTF-8 gets no override entry: the
// override file the library writes stays UTF-8, which its readers take (one
// such byte, and the log plug-ins would drop every switch the file holds).
TEST(SettingsJudgement, AnIdThatIsNoUtf8LeavesTheOverrideFileReadable) {
  SettingsFixture fx;
  custom_tree(fx);
  fx.event("g", "e1", R"({"message-params": {"message_id": "e1"}})")
      .event("g", "caf\xe9", R"({"enabled": "0", "message-params": {"message_id": "c"}})");
  ASSERT_EQ(vlev_init(), 0);
  EXPECT_EQ(vlev_is_event_enabled("caf\xe9"), 0) << "as its file says";
  testing::internal::CaptureStderr();
  EXPECT_EQ(vlev_enable_event("caf\xe9"), -1);
  EXPECT_EQ(vlev_set_event_param("caf\xe9", nullptr, "p", "1"), -1);
  const std::string line = "veltoevents: event with id \"caf\\xe9\" is not UTF-8: the override file cannot hold its state\n";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), line + line);
  ASSERT_EQ(vlev_disable_event("e1"), 0);
  const std::string text = read_file(fx.override_file());
  EXPECT_TRUE(g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) << text;
  EXPECT_EQ(plugin_judgements(fx, {fx.override_file()}), std::vector<std::string>{"0"}) << "e1 switched off";
  vlev_deinit();
}

}  // namespace
