// Reference counting of the registry and what its functions answer before
// initialisation.
#include <gtest/gtest.h>

#include <veltoevents/veltoevents.h>

#include "settings_fixture.h"

using namespace vlev_test;

namespace {

// Each vlev_init adds a reference, and the registry is dropped only when the count returns to
// zero.
TEST(RegistryLifetime, ReferencesAreCounted) {
  SettingsFixture fx;
  fx.group("g", "{}").event("g", "e", "{}");
  ASSERT_EQ(vlev_init(), 0);
  ASSERT_EQ(vlev_init(), 0);
  vlev_deinit();
  // After two inits and one deinit the registry is still loaded.
  EXPECT_EQ(vlev_is_event_enabled("e"), 1) << "one reference left";
  // vlev_free also releases a reference, here the last one, so lookups answer -2, the
  // uninitialised code.
  vlev_free();
  EXPECT_EQ(vlev_is_event_enabled("e"), -2);
  EXPECT_EQ(vlev_events_count(), 0u);
  // The count stays at zero rather than going below it, so the next init loads the registry again.
  vlev_deinit();  // a third release does nothing
  EXPECT_EQ(vlev_is_event_enabled("e"), -2);

  // A new init reads everything again.
  fx.event("g", "later", "{}");
  // "later" was added after the first load; the new init reads the tree afresh, so both events are
  // counted.
  ASSERT_EQ(vlev_init(), 0);
  EXPECT_EQ(vlev_is_event_enabled("later"), 1);
  EXPECT_EQ(vlev_events_count(), 2u);
  vlev_deinit();
}

// Before init, getters answer null or zero, setters answer -1, and vlev_is_event_enabled answers
// -2.
TEST(RegistryLifetime, EverythingAnswersUninitialisedBeforeInit) {
  SettingsFixture fx;
  fx.group("g", "{}").event("g", "e", "{}");
  EXPECT_EQ(vlev_get_event_ids(), nullptr);
  EXPECT_EQ(vlev_get_group_ids(), nullptr);
  EXPECT_EQ(vlev_get_event_ids_ex(3), nullptr);
  EXPECT_EQ(vlev_events_count(), 0u);
  EXPECT_EQ(vlev_groups_count(), 0u);
  EXPECT_EQ(vlev_is_event_enabled("e"), -2);
  EXPECT_EQ(vlev_enable_event("e"), -1);
  EXPECT_EQ(vlev_disable_event("e"), -1);
  EXPECT_EQ(vlev_set_event_param("e", nullptr, "k", "1"), -1);
  EXPECT_EQ(vlev_get_event_param("e", nullptr, "k"), nullptr);
  EXPECT_EQ(vlev_get_event_param_ex("e", nullptr, "k", 1), nullptr);
  EXPECT_EQ(vlev_get_event_json("e"), nullptr);
  EXPECT_EQ(vlev_get_override_event_json("e"), nullptr);
  EXPECT_EQ(vlev_get_group_json("g"), nullptr);
  // text starts non-null to show that the failing call resets the out pointer to null.
  const char *text = "stale";
  EXPECT_EQ(vlev_get_merged_event_json("e", &text), -2);
  EXPECT_EQ(text, nullptr);
  vlev_free_string_array(nullptr);
  // None of the calls made before init created the override file.
  EXPECT_FALSE(exists(fx.override_file()));
}

TEST(RegistryLifetime, NullIdsAreRefused) {
  SettingsFixture fx;
  fx.group("g", "{}").event("g", "e", "{}");
  ASSERT_EQ(vlev_init(), 0);
  // A null id gives the same -2 as a missing registry.
  EXPECT_EQ(vlev_is_event_enabled(nullptr), -2);
  EXPECT_EQ(vlev_enable_event(nullptr), -1);
  EXPECT_EQ(vlev_disable_event(nullptr), -1);
  EXPECT_EQ(vlev_set_event_param(nullptr, nullptr, "k", "1"), -1);
  EXPECT_EQ(vlev_set_event_param("e", nullptr, nullptr, "1"), -1);
  EXPECT_EQ(vlev_set_event_param("e", nullptr, "k", nullptr), -1);
  EXPECT_EQ(vlev_get_event_param(nullptr, nullptr, "k"), nullptr);
  EXPECT_EQ(vlev_get_event_param("e", nullptr, nullptr), nullptr);
  EXPECT_EQ(vlev_get_event_json(nullptr), nullptr);
  vlev_deinit();
}

}  // namespace
