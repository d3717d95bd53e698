// Creations and deletions decided on the settings tree as it is when the
// change is made, not on what this process loaded at its vlev_init: another
// process may have created or deleted the same events and groups since.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <veltoevents/veltoevents.h>

#include "custom_tree.h"
#include "processes.h"
#include "settings_fixture.h"

using namespace vlev_test;
namespace fs = std::filesystem;

namespace {

// The groups whose folders hold an event file of that id.
std::vector<std::string> groups_holding(const SettingsFixture &fx, const std::string &id) {
  std::vector<std::string> groups;
  for (const auto &group : fs::directory_iterator(fx.tree()))
    if (group.is_directory() && group.path().filename() != id && exists(group.path().string() + "/" + id))
      groups.push_back(group.path().filename());
  return groups;
}

std::string in_a(const std::function<int()> &change) {
  return in_another_process([&] { return std::to_string(change()); });
}

// The caller (B) loaded its registry before another process (A) changed the
// tree; B's change is then decided on the tree as A left it.
TEST(TreeUnderTheLock, CreationsSeeWhatOtherProcessesDid) {
  struct Case {
    const char *what;
    std::function<int()> by_a;
    std::function<int()> by_b;
    int answer;
    std::string error;
    std::function<void(const SettingsFixture &)> check;
  };
  const Case cases[] = {
      {"the same event in the same group",
       [] { return vlev_create_event4("x", "first", "первый", "cg", nullptr); },
       [] { return vlev_create_event4("x", "second", "второй", "cg", nullptr); }, -1,
       "veltoevents: event with id \"x\" is already exists\n",
       [](const SettingsFixture &fx) {
         EXPECT_EQ(read_json(fx.event_file("cg", "x")).text({"message-params", "name_en"}), "first");
       }},
      {"the same event in the default group", [] { return vlev_create_event2("x", "first", "первый"); },
       [] { return vlev_create_event2("x", "second", "второй"); }, -1,
       "veltoevents: event with id \"x\" is already exists\n",
       [](const SettingsFixture &fx) {
         EXPECT_EQ(read_json(fx.event_file("custom-events", "x")).text({"message-params", "name_en"}), "first");
       }},
      {"the same event in another group", [] { return vlev_create_event4("x", "first", "первый", "cg", nullptr); },
       [] { return vlev_create_event2("x", "second", "второй"); }, -1,
       "veltoevents: event with id \"x\" is already exists\n",
       [](const SettingsFixture &fx) { EXPECT_EQ(groups_holding(fx, "x"), std::vector<std::string>{"cg"}); }},
      {"an event in a group made since", [] { return vlev_create_custom_group("late", "L", "П"); },
       [] { return vlev_create_event4("x", "E", "С", "late", nullptr); }, 0, "",
       [](const SettingsFixture &fx) { EXPECT_EQ(groups_holding(fx, "x"), std::vector<std::string>{"late"}); }},
      {"an event in a group deleted since", [] { return vlev_delete_custom_group("cg"); },
       [] { return vlev_create_event4("x", "E", "С", "cg", nullptr); }, -1,
       "veltoevents: group with id \"cg\" does not exists\n",
       [](const SettingsFixture &fx) { EXPECT_FALSE(exists(fx.tree() + "/cg")); }},
      {"an event deleted since", [] { return vlev_delete_event("old"); },
       [] { return vlev_create_event2("old", "again", "снова"); }, 0, "",
       [](const SettingsFixture &fx) {
         EXPECT_EQ(read_json(fx.event_file("custom-events", "old")).text({"message-params", "name_en"}), "again");
       }},
      {"a group made since", [] { return vlev_create_custom_group("late", "first", "первая"); },
       [] { return vlev_create_custom_group("late", "second", "вторая"); }, 0,
       "veltoevents: group with id \"late\" is already exists\n",
       [](const SettingsFixture &fx) {
         EXPECT_EQ(read_json(fx.event_file("late", "late")).text({"group-params", "name_en"}), "first");
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SettingsFixture fx;
    custom_tree(fx);
    fx.event("custom-events", "old", R"({"is-custom": "1", "message-params": {"message_id": "old"}})");
    ASSERT_EQ(vlev_init(), 0);  // B
    ASSERT_EQ(in_a(c.by_a), "0");
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.by_b(), c.answer);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.error);
    c.check(fx);
    vlev_deinit();
  }
}

// Many processes create the same events at once, in two groups: each event
// is created once, and only that creation answers 0.
TEST(TreeUnderTheLock, EachEventIsCreatedOnceWhoeverCreatesItAtOnce) {
  constexpr int kProcesses = 8;
  constexpr int kEvents = 12;
  SettingsFixture fx;
  custom_tree(fx);
  const std::string answers = fx.dir() + "/answers";
  const int failed = in_rounds(
      kProcesses, 1, [](int) { return vlev_init() == 0 ? 0 : 1; },
      [&](int p, int) {
        const int fd = open(answers.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
        for (int i = 0; i < kEvents; ++i) {
          const std::string id = "same-" + std::to_string(i);
          if (vlev_create_event4(id.c_str(), "S", "С", p % 2 ? "cg" : nullptr, nullptr) == 0) {
            const std::string line = id + "\n";
            if (write(fd, line.data(), line.size()) < 0) return 1;
          }
        }
        close(fd);
        return 0;
      },
      [](int) {});
  EXPECT_EQ(failed, 0);
  std::map<std::string, int> created;
  for (const auto &id : read_lines(answers)) ++created[id];
  for (int i = 0; i < kEvents; ++i) {
    const std::string id = "same-" + std::to_string(i);
    SCOPED_TRACE(id);
    EXPECT_EQ(created[id], 1) << "creations answered 0";
    EXPECT_EQ(groups_holding(fx, id).size(), 1u) << "files in the tree";
  }
}

// B loaded its registry before A created an event in B's group: B's
// deletion of the group deletes what the folder holds now, the group file
// last.
TEST(TreeUnderTheLock, DeletingAGroupDeletesWhatItsFolderHoldsNow) {
  SettingsFixture fx;
  custom_tree(fx);
  ASSERT_EQ(in_a([] { return vlev_create_custom_group("G", "G", "Г") || vlev_create_event4("old", "O", "С", "G", nullptr); }), "0");
  ASSERT_EQ(vlev_init(), 0);  // B
  ASSERT_EQ(in_a([] { return vlev_create_event4("fresh", "F", "С", "G", nullptr); }), "0");

  testing::internal::CaptureStderr();
  EXPECT_EQ(vlev_delete_custom_group("G"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(exists(fx.tree() + "/G"));
  EXPECT_EQ(read_json(fx.override_file()).keys(), std::vector<std::string>{"shipped"}) << "no entry of a deleted event";
  vlev_deinit();

  // What a registry loaded now sees, and what it may do.
  ASSERT_EQ(vlev_init(), 0);
  EXPECT_EQ(take_sorted(vlev_get_group_ids()), (std::vector<std::string>{"cg", "custom-events", "g"}));
  EXPECT_EQ(take_sorted(vlev_get_event_ids()), std::vector<std::string>{"shipped"});
  testing::internal::CaptureStderr();
  EXPECT_EQ(vlev_delete_custom_group("G"), -1);
  EXPECT_EQ(vlev_create_event4("later", "L", "П", "G", nullptr), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "veltoevents: group with id \"G\" does not exists\n"
                                                    "veltoevents: group with id \"G\" does not exists\n");
  EXPECT_EQ(vlev_create_custom_group("G", "G", "Г"), 0);
  EXPECT_EQ(vlev_create_event4("later", "L", "П", "G", nullptr), 0);
  vlev_deinit();
}

// A group whose folder holds what the deletion cannot delete (an event
// that is not custom, a file that is no event, a folder) stays whole: its
// group file, its events and their entries are all kept.
TEST(TreeUnderTheLock, AGroupThatCannotBeDeletedWholeStaysWhole) {
  struct Case {
    const char *what;
    std::string entry;
    std::function<void(const std::string &)> make;
    std::string error;
  };
  const Case cases[] = {
      {"a shipped event", "shipped-here",
       [](const std::string &file) { write_text(file, R"({"message-params": {"message_id": "here"}})"); },
       "veltoevents: group with id \"gh\" holds \"shipped-here\", which is not a custom event: nothing deleted\n"},
      {"a file that is no event", "notes.txt", [](const std::string &file) { write_text(file, "notes\n"); },
       "veltoevents: group with id \"gh\" holds \"notes.txt\", which is not a custom event: nothing deleted\n"},
      {"a folder", "sub", [](const std::string &dir) { fs::create_directory(dir); },
       "veltoevents: group with id \"gh\" holds \"sub\", which is not a custom event: nothing deleted\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SettingsFixture fx;
    custom_tree(fx);
    ASSERT_EQ(vlev_init(), 0);
    ASSERT_EQ(vlev_create_custom_group("gh", "H", "Х"), 0);
    ASSERT_EQ(vlev_create_event4("gh-event", "E", "С", "gh", nullptr), 0);
    c.make(fx.tree() + "/gh/" + c.entry);
    const std::string before = snapshot(fx.dir() + "/tree") + read_file(fx.override_file());

    testing::internal::CaptureStderr();
    EXPECT_EQ(vlev_delete_custom_group("gh"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.error);
    EXPECT_EQ(snapshot(fx.dir() + "/tree") + read_file(fx.override_file()), before);
    EXPECT_NE(vlev_get_group_json("gh"), nullptr);
    EXPECT_EQ(vlev_is_event_enabled("gh-event"), 1);
    vlev_deinit();
  }
}

// An id that two groups define (an older library made such trees): deleting
// one group takes its own file of that id and leaves the other group's.
TEST(TreeUnderTheLock, DeletingAGroupLeavesAnotherGroupsEventOfTheSameId) {
  const std::string custom = R"({"is-custom": "1", "group-params": {"name_en": "C", "name_ru": "С"}})";
  const std::string event = R"({"message-type": "custom", "is-custom": "1", "message-params": {"message_id": "x"}})";
  for (const char *deleted : {"H", "G"}) {
    SCOPED_TRACE(deleted);
    SettingsFixture fx;
    custom_tree(fx);
    fx.group("H", custom).event("H", "x", event).group("G", custom).event("G", "x", event);
    const std::string kept = std::string(deleted) == "H" ? "G" : "H";
    ASSERT_EQ(vlev_init(), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(vlev_delete_custom_group(deleted), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(exists(fx.tree() + "/" + deleted));
    EXPECT_TRUE(exists(fx.event_file(kept, "x")));
    EXPECT_TRUE(exists(fx.event_file(kept, kept)));
    EXPECT_EQ(vlev_is_event_enabled("x"), 1) << "the other group's event stays";
    vlev_deinit();
    ASSERT_EQ(vlev_init(), 0);
    EXPECT_EQ(vlev_is_event_enabled("x"), 1);
    vlev_deinit();
  }
}

}  // namespace
