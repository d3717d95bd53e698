// Reading and changing event parameters at run time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <utility>

#include <veltoevents/veltoevents.h>

#include "settings_fixture.h"

using namespace vlev_test;

namespace {

void tree(SettingsFixture &fx) {
  fx.group("g", "{}").event("g", "e", R"({"top": "shipped", "only-file": [1],
      "message-params": {"name_en": "En", "name_ru": "Ru"}, "scalar": 3})");
}

std::string owned(char *text) {
  std::string value = text ? text : "<null>";
  std::free(text);
  return value;
}

TEST(EventParams, ValuesAreStoredAsTheirJsonOrAsStrings) {
  SettingsFixture fx;
  tree(fx);
  ASSERT_EQ(vlev_init(), 0);
  struct Case {
    const char *value;
    int result;
    const char *stored;  // JSON text read back; null: nothing stored
  };
  const Case cases[] = {
      {"1", 0, "\"1\""},
      {"\"1\"", 0, "\"1\""},
      {"true", 0, "\"true\""},
      {"2.50", 0, "\"2.50\""},
      {"[\"a\", 2]", 0, "[ \"a\", 2 ]"},
      {"{\"k\": \"v\"}", 0, "{ \"k\": \"v\" }"},
      {"word", -1, nullptr},
      {"null", -1, nullptr},
      {"1 2", -1, nullptr},
      {"", -1, nullptr},
  };
  for (const auto &c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(vlev_set_event_param("e", nullptr, "p", c.value), c.result) << c.value;
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.stored) {
      EXPECT_EQ(owned(vlev_get_event_param("e", nullptr, "p")), c.stored) << c.value;
      EXPECT_EQ(owned(vlev_get_event_param_ex("e", nullptr, "p", 1)), c.stored) << c.value;
      EXPECT_EQ(err, "");
    } else {
      EXPECT_EQ(err, std::string("veltoevents: invalid parameter value: ") + c.value + "\n");
    }
  }
  EXPECT_EQ(vlev_set_event_param("nope", nullptr, "p", "1"), -1);
  // The file holds what memory holds.
  EXPECT_EQ(read_json(fx.override_file()).text({"e", "p", "k"}), "v");
  vlev_deinit();
}

// NaN and the infinities are no JSON: written into a settings file, they
// would leave the whole file unread by the library and the log plug-ins;
// an integer past 64 bits the JSON library reads as another (2^64 - 1 or
// -2^63), so that the file would hold what the caller did not give. A value
// holding one is refused; a number standing alone is stored as the text it
// was given, as ever.
TEST(EventParams, NoValueLeavesTheFileUnreadable) {
  SettingsFixture fx;
  tree(fx);
  fx.group("custom-events", "{}").event("custom-events", "c", R"({"is-custom": "1"})");
  ASSERT_EQ(vlev_init(), 0);
  const std::string not_a_number = ": NaN or an infinite number, which no JSON reader takes back\n";
  const std::string past_64_bits = ": an integer past 64 bits, which the JSON library would change\n";
  const std::pair<const char *, const std::string &> refused[] = {
      {"[1, NaN]", not_a_number},
      {"{\"n\": Infinity}", not_a_number},
      {"[1e999]", not_a_number},
      {"[18446744073709551616]", past_64_bits},
      {"{\"n\": -9223372036854775809}", past_64_bits},
      {"[00, 18446744073709551616]", past_64_bits},
  };
  for (const auto &[value, reason] : refused) {
    SCOPED_TRACE(value);
    const std::string before = read_file(fx.override_file()) + read_file(fx.event_file("custom-events", "c"));
    testing::internal::CaptureStderr();
    EXPECT_EQ(vlev_set_event_param("e", nullptr, "p", value), -1);
    EXPECT_EQ(vlev_set_default_custom_event_param("c", nullptr, "p", value), -1);
    const std::string line = std::string("veltoevents: invalid parameter value: ") + value + reason;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), line + line);
    EXPECT_EQ(read_file(fx.override_file()) + read_file(fx.event_file("custom-events", "c")), before);
  }
  EXPECT_EQ(vlev_set_event_param("e", nullptr, "p", "NaN"), 0);
  EXPECT_EQ(read_json(fx.override_file()).text({"e", "p"}), "NaN");
  EXPECT_EQ(vlev_set_default_custom_event_param("c", nullptr, "p", "NaN"), -1);
  EXPECT_EQ(vlev_set_event_param("e", nullptr, "p", "18446744073709551616"), 0);
  EXPECT_EQ(read_json(fx.override_file()).text({"e", "p"}), "18446744073709551616");
  // The widest integers held, and the digits of a wider one in a string.
  const char *kept = R"([18446744073709551615, -9223372036854775808, "18446744073709551616"])";
  EXPECT_EQ(vlev_set_default_custom_event_param("c", nullptr, "p", kept), 0);
  const std::string file = read_file(fx.event_file("custom-events", "c"));
  EXPECT_NE(file.find("18446744073709551615,"), std::string::npos) << file;
  EXPECT_NE(file.find("-9223372036854775808,"), std::string::npos) << file;
  vlev_deinit();
}

TEST(EventParams, SectionsChangeOneMemberAndKeepTheRest) {
  SettingsFixture fx;
  tree(fx);
  fx.overrides(R"({"e": {"enabled": "1", "scalar": "not an object"}})");
  ASSERT_EQ(vlev_init(), 0);
  ASSERT_EQ(vlev_set_event_param("e", "message-params", "name_en", "\"New\""), 0);
  JsonDoc file = read_json(fx.override_file());
  EXPECT_EQ(file.keys({"e", "message-params"}), std::vector<std::string>{"name_en"});
  EXPECT_EQ(file.text({"e", "message-params", "name_en"}), "New");

  const char *merged = nullptr;
  ASSERT_EQ(vlev_get_merged_event_json("e", &merged), 0);
  JsonDoc view = parse_json(merged);
  EXPECT_EQ(view.text({"message-params", "name_en"}), "New");
  EXPECT_EQ(view.text({"message-params", "name_ru"}), "Ru") << "other members stay in the view";

  // A non-object under the section's name becomes a one-member section, in
  // the override entry and in the merged view alike.
  ASSERT_EQ(vlev_set_event_param("e", "scalar", "k", "\"v\""), 0);
  file = read_json(fx.override_file());
  EXPECT_EQ(file.keys({"e", "scalar"}), std::vector<std::string>{"k"});
  ASSERT_EQ(vlev_get_merged_event_json("e", &merged), 0);
  view = parse_json(merged);
  EXPECT_EQ(view.keys({"scalar"}), std::vector<std::string>{"k"});
  vlev_deinit();
}

TEST(EventParams, GettersReadOverrideFirstAndMergedView) {
  SettingsFixture fx;
  tree(fx);
  fx.overrides(R"({"e": {"enabled": "1", "top": "override", "message-params": {"name_en": "O"}}})");
  ASSERT_EQ(vlev_init(), 0);
  struct Case {
    const char *section;
    const char *name;
    const char *plain;   // vlev_get_event_param
    const char *merged;  // vlev_get_event_param_ex
  };
  const Case cases[] = {
      {nullptr, "top", "\"override\"", "\"override\""},
      {nullptr, "only-file", "[ 1 ]", "[ 1 ]"},
      {"message-params", "name_en", "\"O\"", "\"O\""},
      {"message-params", "name_ru", "\"Ru\"", "\"Ru\""},
      {nullptr, "absent", "<null>", "<null>"},
      {"no-section", "name_en", "<null>", "<null>"},
  };
  for (const auto &c : cases) {
    const std::string what = std::string(c.section ? c.section : "-") + "/" + c.name;
    EXPECT_EQ(owned(vlev_get_event_param("e", c.section, c.name)), c.plain) << what;
    EXPECT_EQ(owned(vlev_get_event_param_ex("e", c.section, c.name, 0x101)), c.merged) << what;
    const char *borrowed = vlev_get_event_param_ex("e", c.section, c.name, 0x100);
    EXPECT_EQ(std::string(borrowed ? borrowed : "<null>"), c.merged) << what << " (no copy)";
  }
  EXPECT_EQ(vlev_get_event_param("nope", nullptr, "top"), nullptr);
  EXPECT_EQ(vlev_get_event_param_ex("nope", nullptr, "top", 1), nullptr);
  vlev_deinit();
}

// The log plug-ins write each member of an event's "message-params" and
// "extend-message-params" as the field MSG.velto-<message-type>.<name>, and
// the log daemon keeps no name longer than 255 bytes: a change that would
// give the event such a field is refused, in the override file and in a
// custom event's file alike, and changes neither (a field that long already
// there does not stop other changes).
TEST(EventParams, NoChangeGivesAnEventAFieldTheLogDaemonDrops) {
  SettingsFixture fx;
  fx.group("custom-events", "{}")
      .event("custom-events", "c", R"({"is-custom": "1", "message-params": {"message_id": "c"}})")
      .event("custom-events", "old", R"({"is-custom": "1", "message-type": "a-type-much-longer-than-custom",
                                         "message-params": {")" + std::string(230, 'o') + R"(": "x"}})");
  ASSERT_EQ(vlev_init(), 0);
  // With "MSG.velto-custom." in front: 255 bytes, and one more.
  const std::string fits(238, 'n'), past(239, 'p');
  const std::string field = R"({"key": ".veltoevents.x", "enabled": "1"})";
  struct Case {
    const char *what;
    std::function<int()> change;
    int answer;
  };
  const Case cases[] = {
      {"a parameter", [&] { return vlev_set_event_param("c", "message-params", past.c_str(), "\"v\""); }, -1},
      {"message-params whole",
       [&] { return vlev_set_event_param("c", nullptr, "message-params", ("{\"" + past + "\": \"v\"}").c_str()); }, -1},
      {"an extended parameter",
       [&] { return vlev_set_event_param("c", "extend-message-params", past.c_str(), field.c_str()); }, -1},
      {"extend-message-params whole",
       [&] {
         return vlev_set_event_param("c", nullptr, "extend-message-params", ("{\"" + past + "\": " + field + "}").c_str());
       },
       -1},
      {"a default extended parameter",
       [&] { return vlev_set_default_custom_event_param("c", "extend-message-params", past.c_str(), field.c_str()); },
       -1},
      {"default extend-message-params whole",
       [&] {
         return vlev_set_default_custom_event_param("c", nullptr, "extend-message-params",
                                                    ("{\"" + past + "\": " + field + "}").c_str());
       },
       -1},
      {"a parameter at the bound", [&] { return vlev_set_event_param("c", "message-params", fits.c_str(), "\"v\""); }, 0},
      {"a default at the bound",
       [&] { return vlev_set_default_custom_event_param("c", "extend-message-params", fits.c_str(), field.c_str()); },
       0},
      // The 238-byte names no longer fit behind a longer type.
      {"a longer type", [&] { return vlev_set_event_param("c", nullptr, "message-type", "\"customs\""); }, -1},
      {"a parameter switched off",
       [&] {
         return vlev_set_event_param("c", "extend-message-params", past.c_str(), R"({"key": "k", "enabled": "0"})");
       },
       0},
      {"another change of an event that holds such a field already",
       [&] { return vlev_set_event_param("old", "message-params", "name_en", "\"O\""); }, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = read_file(fx.override_file()) + read_file(fx.event_file("custom-events", "c"));
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.change(), c.answer);
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.answer == 0) {
      EXPECT_EQ(err, "");
      continue;
    }
    EXPECT_NE(err.find("would be longer than the 255 bytes the log daemon keeps: not changed\n"), std::string::npos)
        << err;
    EXPECT_EQ(read_file(fx.override_file()) + read_file(fx.event_file("custom-events", "c")), before);
  }
  EXPECT_EQ(owned(vlev_get_event_param("c", nullptr, "message-type")), "<null>");
  vlev_deinit();
}

}  // namespace
