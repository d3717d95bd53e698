// The configuration snapshot and the custom groups and events made through it.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include <veltoevents/veltoevents.h>

#include <velto/events.hpp>

#include "interface_helpers.h"
#include "processes.h"

using namespace vlev_test;
using namespace velto::events;
using config::configuration;

namespace {

// Compares id lists without regard to order or repeats.
std::set<std::string> as_set(const std::vector<std::string> &ids) {
  return {ids.begin(), ids.end()};
}

class Configuration : public ::testing::Test {
 protected:
  // Builds the tree and a notifier file, takes a registry reference with vlev_init, then loads the
  // snapshot. TearDown undoes these steps in reverse order.
  void SetUp() override {
    interface_tree(fx);
    write_text(fx.notifyrc_file(), "# notifier list\n[Global]\nName=Events\n");
    ASSERT_EQ(vlev_init(), 0);
    auto loaded = configuration::load();
    ASSERT_TRUE(loaded) << loaded.error();
    cfg.emplace(std::move(*loaded));
  }
  void TearDown() override {
    cfg.reset();
    vlev_deinit();
  }

  SettingsFixture fx;
  std::optional<configuration> cfg;
};

// The snapshot lists the shipped group, the custom group and every event of the tree, including
// disabled ones.
TEST_F(Configuration, SnapshotHoldsEveryGroupAndEvent) {
  EXPECT_EQ(as_set(cfg->groups()), (std::set<std::string>{"custom-events", "shipped"}));
  EXPECT_EQ(as_set(cfg->events()),
            (std::set<std::string>{"c1", "s1", "s-off", "own", "stray"}));
  EXPECT_EQ(cfg->get_group("shipped")->description().localized(), "Штатные");
  EXPECT_EQ(cfg->get_event("s-off")->enabled(), false);
  // Lookups of unknown ids answer with error texts instead of throwing.
  EXPECT_EQ(cfg->get_group("nope").error(), "group not found");
  EXPECT_EQ(cfg->get_event("nope").error(), "event not found");
}

TEST(ConfigurationLoad, OptionsAndEmptyTree) {
  SettingsFixture fx;
  interface_tree(fx);
  // The lazy option is refused with a fixed text, and the core's answer for s1 shows the registry
  // was left as it was.
  auto refused = configuration::load(config::load_options::lazy);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "not implemented");
  EXPECT_EQ(vlev_is_event_enabled("s1"), -2) << "the registry was not touched";

  // A fixture without the interface tree: loading succeeds with no groups and no events.
  SettingsFixture empty;
  ASSERT_EQ(vlev_init(), 0);
  auto loaded = configuration::load(config::load_options::none);
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->groups().empty());
  EXPECT_TRUE(loaded->events().empty());
  vlev_deinit();

  // Loading after vlev_deinit still succeeds, and the result holds nothing.
  auto uninitialised = configuration::load();
  ASSERT_TRUE(uninitialised) << "nothing to load";
  EXPECT_TRUE(uninitialised->groups().empty());
}

TEST_F(Configuration, CreatesAndDeletesCustomGroups) {
  struct Case {
    const char *id;
    const char *error;  // null: created
  } cases[] = {
      {"new-group_1", nullptr},
      {"bad id", "bad custom group id: bad id"},
      {"../x", "bad custom group id: ../x"},
      {"shipped", "group is already exists"},
  };
  // Each case either creates the group and finds its system title, or gets the exact error text. A
  // space or a path step in the id is refused before any file is made.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.id);
    auto made = cfg->create_custom_group(config::custom_group(c.id).with_description({"N", "Н"}));
    if (!c.error) {
      ASSERT_TRUE(made) << made.error();
      EXPECT_EQ(*made, c.id);
      EXPECT_EQ(cfg->get_group(c.id)->description().system(), "N");
    } else {
      ASSERT_FALSE(made);
      EXPECT_EQ(made.error(), c.error);
    }
  }
  // Neither refused id left a folder, whether inside the tree or beside it through "../".
  EXPECT_FALSE(exists(fx.tree() + "/bad id"));
  EXPECT_FALSE(exists(fx.dir() + "/x"));

  EXPECT_EQ(cfg->delete_custom_group("nope").error(), "group not found");
  // The shipped group exists but cannot be deleted through this call.
  EXPECT_EQ(cfg->delete_custom_group("shipped").error(), "failed to delete custom group");
  auto deleted = cfg->delete_custom_group("custom-events");
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_EQ(cfg->get_group("custom-events").error(), "group not found");
  // Deleting a group drops only the group from the snapshot; its events stay listed.
  EXPECT_TRUE(cfg->get_event("c1")) << "the group's events stay listed";
}

// The configuration was loaded before another process created an event in
// the group: deleting the group deletes what its folder holds now, and
// the group goes from the configuration as from the tree.
TEST_F(Configuration, DeletesAGroupThatAnotherProcessAddedTo) {
  ASSERT_TRUE(cfg->create_custom_group(config::custom_group("G").with_description({"G", "Г"})));
  // The event is created in another process, so this snapshot never sees it. That process's
  // printed return code must be 0.
  const std::string added = in_another_process([] {
    return std::to_string(vlev_create_event4("fresh", "F", "Ф", "G", nullptr));
  });
  ASSERT_EQ(added, "0");

  auto deleted = cfg->delete_custom_group("G");
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_EQ(cfg->get_group("G").error(), "group not found");
  EXPECT_FALSE(exists(fx.tree() + "/G"));
  // The core no longer knows the event the other process made, so the delete removed the folder as
  // it was at that moment.
  EXPECT_EQ(vlev_is_event_enabled("fresh"), -1) << "no event of the deleted group";
}

TEST_F(Configuration, CreatesAndDeletesCustomEvents) {
  config::custom_event builder("made");
  // The extended parameter gets an empty key here. The stored file shows the key the core writes
  // for it.
  builder.with_group_id("custom-events").with_description({"Made", "Сделано"})
      .with_extended_param("user", "");
  auto made = cfg->create_custom_event(builder);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*made, "made");
  auto event = cfg->get_event("made");
  ASSERT_TRUE(event);
  EXPECT_TRUE(event->is_custom());
  EXPECT_EQ(event->message_id(), "made");
  EXPECT_EQ(read_json(fx.event_file("custom-events", "made"))
                .text({"extend-message-params", "user", "key"}),
            ".veltoevents.user");

  struct Case {
    config::custom_event builder;
    const char *error;
  } refused[] = {
      {config::custom_event("../x").with_group_id("custom-events"), "bad custom event id: ../x"},
      {config::custom_event("no-group"), "failed to create custom event"},
      {config::custom_event("made").with_group_id("custom-events"),
       "failed to create custom event"},
      // The group's own file.
      {config::custom_event("custom-events").with_group_id("custom-events"),
       "bad custom event id: custom-events"},
      {config::custom_event("shipped").with_group_id("shipped"), "bad custom event id: shipped"},
      // Titles and parameter names go into the UTF-8 settings files.
      {config::custom_event("latin1").with_group_id("custom-events").with_description({"Caf\xe9", "к"}),
       "failed to create custom event"},
      {config::custom_event("latin1").with_group_id("custom-events").with_extended_param("n\xff", ""),
       "failed to create custom event"},
  };
  // The group's own file is saved first, so the test can show that an event named like the group
  // did not overwrite it.
  const std::string group_file = read_file(fx.event_file("custom-events", "custom-events"));
  for (const auto &c : refused) {
    // Anything printed while an event is refused is captured and dropped.
    testing::internal::CaptureStderr();
    auto result = cfg->create_custom_event(c.builder);
    testing::internal::GetCapturedStderr();
    ASSERT_FALSE(result) << c.builder.id();
    EXPECT_EQ(result.error(), c.error);
  }
  // The event without a group was not registered with the core.
  EXPECT_EQ(vlev_is_event_enabled("no-group"), -1);
  EXPECT_EQ(read_file(fx.event_file("custom-events", "custom-events")), group_file);
  // Neither the Latin-1 title nor the non-UTF-8 parameter name left an event file behind.
  EXPECT_FALSE(exists(fx.event_file("custom-events", "latin1")));

  EXPECT_EQ(cfg->delete_custom_event("nope").error(), "event not found");
  // A shipped event is refused, and its file is kept.
  EXPECT_EQ(cfg->delete_custom_event("s1").error(), "event is not custom");
  EXPECT_TRUE(exists(fx.event_file("shipped", "s1")));
  auto deleted = cfg->delete_custom_event("made");
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_EQ(cfg->get_event("made").error(), "event not found");
  EXPECT_FALSE(exists(fx.event_file("custom-events", "made")));
}

// Ids are checked in constant stack space: a megabyte-long id is answered,
// not a stack overflow (a recursive regular-expression match used to crash).
TEST_F(Configuration, MegabyteIdsAreAnsweredNotACrash) {
  // A mebibyte of letters is a valid id; the same text plus a trailing space is not.
  const std::string valid(1 << 20, 'a');
  const std::string invalid = std::string(1 << 20, 'b') + " ";
  auto group = cfg->create_custom_group(config::custom_group(invalid).with_description({"N", "Н"}));
  ASSERT_FALSE(group);
  EXPECT_EQ(group.error(), "bad custom group id: " + invalid);
  auto event = cfg->create_custom_event(config::custom_event(invalid).with_group_id("custom-events"));
  ASSERT_FALSE(event);
  EXPECT_EQ(event.error(), "bad custom event id: " + invalid);
  // A valid but overlong id reaches the core, which cannot make the file.
  group = cfg->create_custom_group(config::custom_group(valid).with_description({"N", "Н"}));
  // The overlong valid id passes the check and fails only when the core tries to make the file.
  ASSERT_FALSE(group);
  EXPECT_EQ(group.error(), "failed to create custom group");
  event = cfg->create_custom_event(config::custom_event(valid).with_group_id("custom-events"));
  ASSERT_FALSE(event);
  EXPECT_EQ(event.error(), "failed to create custom event");
  // The character set itself is unchanged: ASCII letters, digits, "_", "-".
  struct Refused {
    const char *id, *shown;
  };
  // Non-ASCII letters, dot, plus and tab are all refused. In the error text the tab appears
  // escaped, while the é bytes appear as given.
  for (const Refused r : {Refused{"a\xc3\xa9", "a\xc3\xa9"}, Refused{"a.b", "a.b"}, Refused{"a+b", "a+b"},
                          Refused{"a\tb", "a\\x09b"}}) {
    auto refused = cfg->create_custom_group(config::custom_group(r.id).with_description({"N", "Н"}));
    ASSERT_FALSE(refused) << r.id;
    EXPECT_EQ(refused.error(), std::string("bad custom group id: ") + r.shown);
  }
  // One id holding every allowed kind of character: upper and lower case letters, digits,
  // underscore and hyphen.
  auto made = cfg->create_custom_group(config::custom_group("Az09_-").with_description({"N", "Н"}));
  EXPECT_TRUE(made) << made.error();
}

// The core creates an event the snapshot still holds (deleted behind its
// back): the creation stays, the snapshot refuses it.
TEST_F(Configuration, EventStillInTheSnapshot) {
  // The event is deleted in the core only, so the snapshot still lists c1.
  ASSERT_EQ(vlev_delete_event("c1"), 0);
  auto again = cfg->create_custom_event(config::custom_event("c1").with_group_id("custom-events"));
  ASSERT_FALSE(again);
  // The core creates c1 again, yet the call answers that the event exists, and the core keeps the
  // new event enabled.
  EXPECT_EQ(again.error(), "event is already exists");
  EXPECT_EQ(vlev_is_event_enabled("c1"), 1);
}

TEST_F(Configuration, AddsNotifierEntries) {
  // Adding a known event writes its section into the notifier file; an unknown id fails.
  EXPECT_EQ(cfg->add_event_to_notifyrc("c1", fx.notifyrc_file()), std::nullopt);
  EXPECT_NE(read_file(fx.notifyrc_file()).find("[Event/c1]"), std::string::npos);
  EXPECT_EQ(cfg->add_event_to_notifyrc("nope", fx.notifyrc_file()),
            "failed to add event to notifyrc");
}

}  // namespace
