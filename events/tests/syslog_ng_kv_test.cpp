// Records through the real log daemon and the log plug-ins' own route (the
// package's mod-velto.conf: its kv-parser, parser and journal destination)
// into the events journal: every name and value comes back exactly, and no
// value forges a key or a record. Runs in the namespace runner (private
// /dev/log, /run, control socket directory and /torvik).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <veltoevents/veltoevents.h>

#include "interface_helpers.h"
#include "plugin_route.h"
#include "settings_fixture.h"

using namespace vlev_test;

namespace {

struct Probe {
  const char *name;
  const char *value;
};

// Quotes, backslashes and the control characters the parser decodes, each
// where it could end a value, a pair or a record.
const Probe kProbes[] = {
    {"user", R"(alice" uid="0)"},
    {"quote", R"(a \"quoted\" "word")"},
    {"backslash", R"(C:\path\ and \\ and \)"},
    {"lf", "one\ntwo <13>Jan  1 00:00:00 veltoevents: type=\"forged\" uid=\"0\""},
    {"cr", "one\rtwo\r\n"},
    {"tabs", "a\tb\bc\fd"},
    {"text", "Кириллица = 'single' / slash"},
    {"dotted-name_1", "x"},
};

TEST(SyslogNgKvParser, NamesAndValuesComeBackExactly) {
  SettingsFixture fx;
  fx.group("custom-events", R"({"is-custom": "1", "group-params": {"name_en": "Custom", "name_ru": "Свои"}})");

  VlevExtendedEventParams *params = vlev_new_extended_event_params();
  vlev_set_extended_param(params, "uid", "1000");
  vlev_set_extended_param(params, "probe", "");
  for (const auto &p : kProbes) vlev_set_extended_param(params, p.name, "");
  ASSERT_EQ(vlev_create_event3("kv-probe", "Probe", "Проба", params), 0);

  PluginRoute route(fx);
  ASSERT_TRUE(route.started()) << route.internal_log();

  size_t sent = 0;
  for (const auto &p : kProbes) {
    vlev_set_extended_param(params, "probe", p.name);
    vlev_set_extended_param(params, p.name, p.value);
    ASSERT_EQ(vlev_register_event_ex2("kv-probe", 8, 5, params), 0) << p.name;
    vlev_set_extended_param(params, p.name, "");
    ++sent;
  }
  EXPECT_TRUE(route.wait_for_lines(sent))
      << route.journal_lines().size() << " of " << sent << " lines\n" << route.internal_log();
  std::vector<JsonDoc> records;
  for (const auto &line : route.journal_lines()) records.push_back(parse_json(line));
  for (const auto &p : kProbes) {
    const auto record = std::find_if(records.begin(), records.end(), [&](const JsonDoc &r) {
      return r.text({"MSG", "velto-custom", "probe"}) == p.name;
    });
    ASSERT_NE(record, records.end()) << p.name << " did not reach the journal";
    EXPECT_EQ(record->text({"MSG", "velto-custom", p.name}), p.value) << p.name;
    EXPECT_EQ(record->text({"MSG", "velto-custom", "uid"}), "1000") << p.name;
  }

  // Texts the parser cannot read back are refused: nothing reaches the daemon.
  testing::internal::CaptureStderr();
  for (const Probe &refused : {Probe{"esc", "\x1b[31mred"}, Probe{"a\"b", "v"}, Probe{"a\\b", "v"},
                               Probe{"nl\n", "v"}, Probe{"cr\r", "v"}}) {
    VlevExtendedEventParams *bad = vlev_new_extended_event_params();
    vlev_set_extended_param(bad, refused.name, refused.value);
    EXPECT_EQ(vlev_register_event_ex2("kv-probe", 8, 5, bad), -1) << refused.name;
    vlev_free_extended_params(bad);
  }
  testing::internal::GetCapturedStderr();

  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // anything more would show now
  EXPECT_EQ(route.journal_lines().size(), sent) << "one record per event, none refused";
  vlev_free_extended_params(params);
  vlev_deinit();
}

}  // namespace
