// A custom group whose folder holds something its deletion could not remove
// stays whole; a folder left without its group file (by hand, or by an
// older library) can be taken by the group again under its id; a group
// file found in the folder that does not parse is kept.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/time.h>
#include <unistd.h>

#include <veltoevents/veltoevents.h>

#include "custom_tree.h"
#include "processes.h"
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
  EXPECT_EQ(vlev_delete_custom_group("gq"), -1) << "the stray file would keep the folder";
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "veltoevents: group with id \"gq\" holds \"stray.txt\", which is not a custom event: nothing deleted\n");
  EXPECT_TRUE(exists(fx.event_file("gq", "gq")));
  EXPECT_TRUE(exists(fx.event_file("gq", "gq-event")));

  // The group file and the event go by hand; the folder and the stray file stay.
  ASSERT_EQ(unlink(fx.event_file("gq", "gq").c_str()), 0);
  ASSERT_EQ(unlink(fx.event_file("gq", "gq-event").c_str()), 0);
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

// A killed writer's temporary file in the group's folder (nobody holds it
// locked) goes with the group, however new: every writer of the tree writes
// under the settings lock the deletion holds, so none is at work. One a live
// writer holds locked keeps the group whole.
TEST(CustomGroupFolder, AKilledWritersTemporaryFileGoesWithTheGroup) {
  const struct {
    const char *name;
    int age_seconds;
    bool held;
    int answer;
    const char *error;
  } cases[] = {
      {"stale", 120, false, 0, ""},
      {"just written", 0, false, 0, ""},
      {"held by a live writer", 0, true, -1,
       "veltoevents: group with id \"gk\" holds \".velto-tmp-0badcafe-killedxx\", which is not a custom event: "
       "nothing deleted\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    SettingsFixture fx;
    custom_tree(fx);
    ASSERT_EQ(vlev_init(), 0);
    ASSERT_EQ(vlev_create_custom_group("gk", "K", "К"), 0);
    ASSERT_EQ(vlev_create_event4("gk-event", "E", "С", "gk", nullptr), 0);
    const std::string leftover = fx.tree() + "/gk/.velto-tmp-0badcafe-killedxx";
    write_text(leftover, "{\"message-type\": \"custom\"");
    timeval times[2]{};
    times[0].tv_sec = times[1].tv_sec = time(nullptr) - c.age_seconds;
    ASSERT_EQ(utimes(leftover.c_str(), times), 0);
    const int writer = open(leftover.c_str(), O_RDONLY);
    if (c.held) {
      ASSERT_EQ(flock(writer, LOCK_EX), 0);
    }

    testing::internal::CaptureStderr();
    EXPECT_EQ(vlev_delete_custom_group("gk"), c.answer);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.error);
    EXPECT_EQ(exists(fx.event_file("gk", "gk-event")), c.answer != 0);
    EXPECT_EQ(exists(fx.tree() + "/gk"), c.answer != 0);
    EXPECT_EQ(exists(leftover), c.answer != 0);
    close(writer);
    vlev_deinit();
  }
}

TEST(CustomGroupFolder, AGroupFileAlreadyThereIsKept) {
  SettingsFixture fx;
  custom_tree(fx);
  write_text(fx.event_file("broken", "broken"), "{\"is-custom\": \"1\", \"group-params\": {\n");
  testing::internal::CaptureStderr();
  ASSERT_EQ(vlev_init(), 0);  // before the other process made its group
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(in_another_process([] { return std::to_string(vlev_create_custom_group("theirs", "Theirs", "Их")); }),
            "0");

  // Another process's group exists (the tree is read again); one whose
  // group file does not parse is no group, and its file is kept.
  struct Case {
    const char *id;
    int answer;
    std::string error;
  };
  const Case cases[] = {
      {"theirs", 0, "veltoevents: group with id \"theirs\" is already exists\n"},
      {"broken", -1, "veltoevents: can't create group config: File exists\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.id);
    const std::string before = read_file(fx.event_file(c.id, c.id));
    testing::internal::CaptureStderr();
    EXPECT_EQ(vlev_create_custom_group(c.id, "Mine", "Моя"), c.answer);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.error);
    EXPECT_EQ(read_file(fx.event_file(c.id, c.id)), before);
  }
  vlev_deinit();
}

}  // namespace
