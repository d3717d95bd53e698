// Reading and changing event parameters at run time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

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

}  // namespace
