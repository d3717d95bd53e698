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

// What the plug-ins' own loader makes of each override file, judged as
// their event index judges it (only the exact "0" switches an event off):
// "<e1> <e2>", each "on" or "off" ("-" for an event the tree lacks), one
// line per file.
std::vector<std::string> plugin_judgements(const SettingsFixture &fx, const std::vector<std::string> &files) {
  std::string command = "PYTHONPATH=" VELTO_SOURCE_DIR " /usr/bin/python3 -c '"
                        "import sys\n"
                        "from pathlib import Path\n"
                        "from syslog_ng_mod_velto.config.mod_velto_events_loader import ModVeltoEventsLoader as L\n"
                        "L.default_settings_dir = Path(sys.argv[1])\n"
                        "for file in sys.argv[2:]:\n"
                        "    L.user_settings_file = Path(file)\n"
                        "    events = L.load_event_settings()\n"
                        "    print(\" \".join(\"-\" if e not in events else \"off\" if events[e].get(\"enabled\") == \"0\" else \"on\"\n"
                        "                   for e in (\"e1\", \"e2\")))\n"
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

// The library's judgement of the same file, through its public interface.
std::string library_judgement(const std::string &file) {
  char *const live = override_path;
  override_path = const_cast<char *>(file.c_str());
  std::string states = "<no registry>";
  if (vlev_init() == 0) {
    states.clear();
    for (const char *id : {"e1", "e2"}) {
      const int enabled = vlev_is_event_enabled(id);
      states += std::string(states.empty() ? "" : " ") + (enabled == 1 ? "on" : enabled == 0 ? "off" : "?");
    }
    vlev_deinit();
  }
  override_path = live;
  return states;
}

// e1 ships on, e2 off. A file the readers refuse leaves both as they ship
// ("on off"); the texts switch e1 off.
TEST(SettingsJudgement, TheLibraryAndThePluginsReadTheSameOverrideFiles) {
  SettingsFixture fx;
  custom_tree(fx);
  fx.event("g", "e1", R"({"message-params": {"message_id": "e1"}})")
      .event("g", "e2", R"({"enabled": "0", "message-params": {"message_id": "e2"}})");
  const std::string digits_5001(5001, '7');
  const char *read = "off off", *refused = "on off";
  struct Case {
    const char *what;
    std::string text;
    std::string states;
  };
  const Case cases[] = {
      {"plain", R"({"e1": {"enabled": "0"}})", read},
      {"nested as deep as both read", nested(31), read},
      {"nested one deeper", nested(32), refused},
      {"nested 41 deep", nested(41), refused},
      {"a line comment", "{\"e1\": {\"enabled\": \"0\"}} // switched off\n", refused},
      {"a block comment", R"({"e1": /* off */ {"enabled": "0"}})", refused},
      {"a trailing comma", R"({"e1": {"enabled": "0"},})", refused},
      {"single quotes", R"({'e1': {'enabled': '0'}})", refused},
      {"NaN", R"({"e1": {"enabled": "0", "n": NaN}})", refused},
      {"Infinity", R"({"e1": {"enabled": "0", "n": -Infinity}})", refused},
      {"a number out of range", R"({"e1": {"enabled": "0", "n": 1e999}})", refused},
      {"a point without digits", R"({"e1": {"enabled": "0", "n": 1.}})", refused},
      {"a point without digits before it", R"({"e1": {"enabled": "0", "n": -.5}})", refused},
      {"a leading zero", R"({"e1": {"enabled": "0", "n": 00}})", refused},
      {"a leading zero after a minus", R"({"e1": {"enabled": "0", "n": -01}})", refused},
      {"a tab inside a string", "{\"e1\": {\"enabled\": \"0\", \"t\": \"a\tb\"}}", refused},
      {"no UTF-8", "{\"e1\": {\"enabled\": \"0\", \"t\": \"caf\xe9\"}}", refused},
      // Bytes the JSON library's own UTF-8 check lets through.
      {"an overlong encoding", "{\"e1\": {\"enabled\": \"0\", \"t\": \"\xc0\xaf\"}}", refused},
      {"a surrogate's bytes", "{\"e1\": {\"enabled\": \"0\", \"t\": \"\xed\xa0\x80\"}}", refused},
      {"a byte order mark", "\xef\xbb\xbf{\"e1\": {\"enabled\": \"0\"}}", refused},
      {"escapes", R"({"e1": {"enabled": "0", "t": "a\tb\u0000\/c"}})", read},
      {"blanks around", " \n\t{\"e1\": {\"enabled\": \"0\"}}\r\n", read},
      {"a name twice, the last one counts", R"({"e1": {"enabled": "1"}, "e1": {"enabled": "0"}})", read},
      {"numbers", R"({"e1": {"enabled": "0", "n": [-0, 1E+2, 0.5e-3, 123456789012345678, 1e-400]}})", read},
      // The JSON library holds integers of 64 bits (up to 2^64 - 1 and down
      // to -2^63) and would change any other when it reads it.
      {"the widest integers held", R"({"e1": {"enabled": "0", "n": [18446744073709551615, -9223372036854775808]}})",
       read},
      {"an integer past 64 bits", R"({"e1": {"enabled": "0", "n": 18446744073709551616}})", refused},
      {"an integer below -2^63", R"({"e1": {"enabled": "0", "n": -9223372036854775809}})", refused},
      {"a 5,001-digit integer", R"({"e1": {"enabled": "0", "n": )" + digits_5001 + "}}", refused},
      {"a 5,001-digit integer part", R"({"e1": {"enabled": "0", "n": )" + digits_5001 + ".5e-5000}}", read},
      // An entry that is no object counts as no entry; an entry without
      // "enabled" leaves the state its event file gives.
      {"a name twice, the last entry no object", R"({"e1": {"enabled": "0"}, "e1": 5})", "on off"},
      {"entries that are no objects", R"({"e1": "0", "e2": ["1"]})", "on off"},
      {"entries without \"enabled\"", R"({"e1": {}, "e2": {"message-params": {"name_en": "E"}}})", "on off"},
      {"\"enabled\" null", R"({"e1": {"enabled": null}, "e2": {"enabled": null}})", "on on"},
      {"\"enabled\" the number 0", R"({"e1": {"enabled": 0}, "e2": {"enabled": "1"}})", "on on"},
      // A NUL escaped into a name or a value: the plug-ins hold the text
      // whole, so none of these is e1's "enabled" "0".
      {"a NUL inside an entry's name", R"({"e1": {"enabled": "1"}, "e1\u0000x": {"enabled": "0"}})", "on off"},
      {"a NUL inside the name \"enabled\"", R"({"e1": {"enabled\u0000": "0"}})", "on off"},
      {"a NUL after the \"0\"", R"({"e1": {"enabled": "0\u0000"}})", "on off"},
  };
  std::vector<std::string> files;
  for (size_t i = 0; i < std::size(cases); ++i) {
    files.push_back(fx.dir() + "/override-" + std::to_string(i) + ".conf");
    write_text(files.back(), cases[i].text);
  }
  const std::vector<std::string> plugins = plugin_judgements(fx, files);
  ASSERT_EQ(plugins.size(), std::size(cases)) << "the plug-ins' loader ran";
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(library_judgement(files[i]), cases[i].states) << "the library";
    EXPECT_EQ(plugins[i], cases[i].states) << "the plug-ins";
  }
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
  EXPECT_EQ(plugin_judgements(fx, {fx.override_file()}), std::vector<std::string>{"off -"}) << "e1 switched off";
  vlev_deinit();
}

}  // namespace
