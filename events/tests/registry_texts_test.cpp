// JSON texts handed out by the registry and the id lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include <veltoevents/veltoevents.h>

#include "settings_fixture.h"

using namespace vlev_test;

namespace {

// Two groups, only "g" titled; the override for "titled" changes name_en alone, so the merged view
// must mix both files.
void tree(SettingsFixture &fx) {
  fx.group("g", R"({"group-params": {"name_en": "Group", "name_ru": "Группа"}, "x": "a/b"})")
      .group("bare", "{}")
      .event("g", "titled", R"({"message-params": {"name_en": "Added", "name_ru": "Добавлено"}})")
      .event("bare", "untitled", R"({"message-params": {"message_id": "u"}})")
      .overrides(R"({"titled": {"enabled": "1", "message-params": {"name_en": "Changed"}}})");
}

TEST(RegistryTexts, GettersUseTheDefaultOneLineForm) {
  SettingsFixture fx;
  tree(fx);
  ASSERT_EQ(vlev_init(), 0);
  // Getters answer in one line with spaces inside braces, and "/" comes back escaped, so "a/b"
  // reads "a\/b".
  EXPECT_STREQ(vlev_get_group_json("g"),
               R"({ "group-params": { "name_en": "Group", "name_ru": "Группа" }, "x": "a\/b" })");
  EXPECT_STREQ(vlev_get_override_event_json("titled"),
               R"({ "enabled": "1", "message-params": { "name_en": "Changed" } })");
  // The event's text gains an "event-group" member naming the group it was found under.
  EXPECT_STREQ(vlev_get_event_json("untitled"),
               R"({ "message-params": { "message_id": "u" }, "event-group": "bare" })");
  const char *merged = nullptr;
  ASSERT_EQ(vlev_get_merged_event_json("titled", &merged), 0);
  // Merging replaces name_en from the override, keeps name_ru from the event file, and places
  // "enabled" after "event-group".
  EXPECT_STREQ(merged,
               R"({ "message-params": { "name_en": "Changed", "name_ru": "Добавлено" },)"
               R"( "event-group": "g", "enabled": "1" })");
  EXPECT_EQ(vlev_get_group_json("nope"), nullptr);
  EXPECT_EQ(vlev_get_event_json("nope"), nullptr);
  vlev_deinit();
}

TEST(RegistryTexts, MergedEventResultCodes) {
  SettingsFixture fx;
  tree(fx);
  struct Case {
    const char *id;
    int result;
  };
  const char *out = "stale";
  // Before vlev_init the call answers -2 and still clears a stale out pointer.
  EXPECT_EQ(vlev_get_merged_event_json("titled", &out), -2);
  EXPECT_EQ(out, nullptr);
  ASSERT_EQ(vlev_init(), 0);
  // A null id gives -3, an unknown one -1, a known one 0; out is null exactly when the answer is
  // not 0.
  for (const Case &c : {Case{nullptr, -3}, Case{"nope", -1}, Case{"titled", 0}}) {
    out = "stale";
    EXPECT_EQ(vlev_get_merged_event_json(c.id, &out), c.result);
    EXPECT_EQ(out == nullptr, c.result != 0);
  }
  vlev_deinit();
}

TEST(RegistryTexts, IdListsWithTitlesArePrintedAndReturned) {
  SettingsFixture fx;
  tree(fx);
  ASSERT_EQ(vlev_init(), 0);
  EXPECT_EQ(take_sorted(vlev_get_event_ids()), (std::vector<std::string>{"titled", "untitled"}));
  EXPECT_EQ(take_sorted(vlev_get_group_ids()), (std::vector<std::string>{"bare", "g"}));

  testing::internal::CaptureStdout();
  char **events = vlev_get_event_ids_ex(VLEV_IDS_PRINT | VLEV_IDS_WITH_TITLES);
  std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_NE(events, nullptr);
  // The array ends with a null entry at index vlev_events_count().
  EXPECT_EQ(events[vlev_events_count()], nullptr);
  const std::vector<std::string> expected = {R"(titled,"Added","Добавлено")", R"(untitled,"","")"};
  EXPECT_EQ(take_sorted(events), expected);
  // Two lines plus two newlines: the print flag writes each entry once and nothing else.
  EXPECT_EQ(printed.size(), expected[0].size() + expected[1].size() + 2);
  for (const auto &line : expected) EXPECT_NE(printed.find(line + "\n"), std::string::npos);

  testing::internal::CaptureStdout();
  EXPECT_EQ(take_sorted(vlev_get_group_ids_ex(VLEV_IDS_WITH_TITLES)),
            (std::vector<std::string>{R"(bare,"","")", R"(g,"Group","Группа")"}));
  // Titles alone, without the print flag, leave standard output empty.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "printing only with flag 1";
  vlev_deinit();
}

}  // namespace
