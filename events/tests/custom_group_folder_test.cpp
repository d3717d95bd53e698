// A custom group whose folder a deletion could not remove (something else
// was in it) can be created again under its id.
#include <gtest/gtest.h>

#include <string>

#include <veltoevents/veltoevents.h>

#include "custom_tree.h"
#include "settings_fixture.h"

using namespace vlev_test;

namespace {

TEST(CustomGroupFolder, IdStaysUsableAfterADeletionThatLeftTheFolder) {
  SettingsFixture fx;
  custom_tree(fx);
  ASSERT_EQ(vlev_init(), 0);
  ASSERT_EQ(vlev_create_custom_group("gq", "Q", "К"), 0);
  ASSERT_EQ(vlev_create_event4("gq-event", "E", "С", "gq", nullptr), 0);
  write_text(fx.tree() + "/gq/stray.txt", "not an event\n");

  testing::internal::CaptureStderr();
  EXPECT_EQ(vlev_delete_custom_group("gq"), -1) << "the stray file keeps the folder";
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(exists(fx.event_file("gq", "gq")));
  EXPECT_FALSE(exists(fx.event_file("gq", "gq-event")));

  testing::internal::CaptureStderr();
  EXPECT_EQ(vlev_create_custom_group("gq", "Q2", "К2"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(read_json(fx.event_file("gq", "gq")).text({"group-params", "name_en"}), "Q2");
  EXPECT_EQ(vlev_create_event4("gq-again", "E", "С", "gq", nullptr), 0);
  EXPECT_TRUE(exists(fx.tree() + "/gq/stray.txt")) << "what else was there stays";
  vlev_deinit();

  ASSERT_EQ(vlev_init(), 0);
  EXPECT_NE(vlev_get_group_json("gq"), nullptr);
  EXPECT_EQ(vlev_is_event_enabled("gq-again"), 1);
  EXPECT_EQ(vlev_delete_event("gq-again"), 0);
  vlev_deinit();
}

}  // namespace
