// Events, groups and builders of the object interface over the registry.
#include <gtest/gtest.h>

#include <veltoevents/veltoevents.h>

#include <velto/events.hpp>

#include "interface_helpers.h"

using namespace vlev_test;
using namespace velto::events;

namespace {

class ObjectInterface : public ::testing::Test {
 protected:
  // Two extra groups: bare has no group-params, and odd has titles that are an object and an
  // array.
  void SetUp() override {
    interface_tree(fx);
    fx.group("bare", R"({"is-custom": "1"})");
    fx.group("odd", R"({"group-params": {"name_en": {"x": 1}, "name_ru": ["y"]}})");
    ASSERT_EQ(vlev_init(), 0);
  }
  void TearDown() override { vlev_deinit(); }

  SettingsFixture fx;
};

TEST_F(ObjectInterface, LoadsEventsWithDecodedTitles) {
  // Titles holding a slash and quotes, which the JSON files escape, must come back decoded.
  ASSERT_EQ(vlev_create_event2("a-b", "a/b", "Событие \"один\""), 0);
  struct Case {
    const char *id;
    const char *message_id;
    const char *name_en;
    const char *name_ru;
    bool enabled;
    bool custom;
  } cases[] = {
      {"a-b", "a_b", "a/b", "Событие \"один\"", true, true},
      {"s1", "s1", "a/b", "Эс один", true, false},  // shipped, no "is-custom"
      {"s-off", "s_off", "Off", "Выкл", false, false},
      {"own", "own", "Own", "Своё", true, true},
  };
  // Each message_id is the id with hyphens turned to underscores: "a-b" gives "a_b", and "s-off"
  // gives "s_off".
  for (const auto &c : cases) {
    SCOPED_TRACE(c.id);
    auto loaded = config::event::load(c.id);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->id(), c.id);
    EXPECT_EQ(loaded->message_id(), c.message_id);
    EXPECT_EQ(loaded->description().system(), c.name_en);
    EXPECT_EQ(loaded->description().localized(), c.name_ru);
    EXPECT_EQ(loaded->enabled(), c.enabled);
    EXPECT_EQ(loaded->is_custom(), c.custom);
  }
}

TEST_F(ObjectInterface, EventLoadErrors) {
  // This event's message-params lack name_ru. The registry is reloaded so that the new file is
  // seen.
  fx.event("shipped", "untitled", R"({"message-params": {"message_id": "u", "name_en": "U"}})");
  vlev_deinit();
  ASSERT_EQ(vlev_init(), 0);
  struct Case {
    const char *id;
    const char *error;
  } cases[] = {
      {"nope", "event not exists"},
      {"untitled", "failed to get value"},
  };
  for (const auto &c : cases) {
    auto loaded = config::event::load(c.id);
    ASSERT_FALSE(loaded) << c.id;
    EXPECT_EQ(loaded.error(), c.error);
  }
  // Without an initialised registry, loading gives its own error. Init runs again so that
  // TearDown's deinit stays balanced.
  vlev_deinit();
  auto loaded = config::event::load("s1");
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "the veltoevents library is not initialized");
  ASSERT_EQ(vlev_init(), 0);
}

TEST_F(ObjectInterface, AttributesAndJsonOfEvents) {
  auto event = config::event::load("s1").value();
  struct Case {
    const char *section;
    const char *name;
    const char *expected;  // null: the error "failed to get value"
  } cases[] = {
      {"message-params", "name_en", R"("a\/b")"},
      {"message-params", "nope", nullptr},
      {"", "is-custom", nullptr},
      {"", "enabled", nullptr},
  };
  for (const auto &c : cases) {
    // Values come back as raw JSON text, with the slash still escaped. Missing names fail, and so
    // do the top-level is-custom and enabled entries asked with an empty section.
    auto value = event.get_attribute(c.section, c.name);
    if (c.expected) {
      ASSERT_TRUE(value) << c.name;
      EXPECT_EQ(*value, c.expected);
    } else {
      ASSERT_FALSE(value) << c.name;
      EXPECT_EQ(value.error(), "failed to get value");
    }
  }
  // to_json gives styled text that parses back, and it includes the event's group under
  // event-group.
  auto styled = event.to_json();
  ASSERT_TRUE(styled);
  auto reparsed = utils::json::parse_document(*styled);
  ASSERT_TRUE(reparsed);
  EXPECT_EQ((*reparsed)["message-params"]["name_ru"].asString(), "Эс один");
  EXPECT_EQ((*reparsed)["event-group"].asString(), "shipped");

  // An event object made for an unknown id fails only when the registry is asked.
  auto unknown = config::event("nope", true).to_json();
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "failed to get JSON object");
}

TEST_F(ObjectInterface, EnableAndDisableMoveTheFlagOnlyOnSuccess) {
  auto event = config::event::load("s-off").value();
  // The object's flag and the core's answer change together when a call succeeds.
  EXPECT_EQ(event.enable(), std::nullopt);
  EXPECT_TRUE(event.enabled());
  EXPECT_EQ(vlev_is_event_enabled("s-off"), 1);
  EXPECT_EQ(event.disable(), std::nullopt);
  EXPECT_FALSE(event.enabled());
  EXPECT_EQ(vlev_is_event_enabled("s-off"), 0);

  // Objects made for an unknown id keep their flag when the core call fails.
  config::event ghost("ghost", true);
  EXPECT_EQ(ghost.disable(), "failed to disable event");
  EXPECT_TRUE(ghost.enabled());
  config::event off_ghost("ghost", false);
  EXPECT_EQ(off_ghost.enable(), "failed to enable event");
  EXPECT_FALSE(off_ghost.enabled());
}

TEST_F(ObjectInterface, GroupsLoadTheirTitles) {
  auto shipped = config::group::load("shipped");
  ASSERT_TRUE(shipped);
  EXPECT_EQ(shipped->description().system(), "Shipped");
  EXPECT_EQ(shipped->description().localized(), "Штатные");
  // The group's to_json output parses back with the same system title.
  auto json = utils::json::parse_document(shipped->to_json().value());
  EXPECT_EQ((*json)["group-params"]["name_en"].asString(), "Shipped");

  auto bare = config::group::load("bare");
  ASSERT_TRUE(bare) << "no group-params: empty titles";
  EXPECT_EQ(bare->description().system(), "");
  EXPECT_EQ(bare->description().localized(), "");

  auto odd = config::group::load("odd");
  ASSERT_TRUE(odd) << "titles that are no text: empty, nothing raised";
  EXPECT_EQ(odd->description().system(), "");
  EXPECT_EQ(odd->description().localized(), "");

  auto unknown = config::group::load("nope");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "failed to get JSON object");
}

// Copies of a builder share one data block, so changes made through the copy show in the original.
// A fresh journal event starts with level -1.
TEST_F(ObjectInterface, BuilderCopiesShareTheirData) {
  config::custom_event original("x");
  config::custom_event copy = original;
  copy.with_group_id("shipped").with_description({"X", "Икс"}).with_extended_param("user", "u");
  EXPECT_EQ(original.data().group_id, "shipped");
  EXPECT_EQ(original.data().description.localized(), "Икс");
  EXPECT_EQ(&original.data(), &copy.data());

  journal::event sent("x");
  journal::event sent_copy = sent;
  sent_copy.with_level(3).with_facility(80).with_name({"N", "Н"});
  EXPECT_EQ(sent.data().level, 3);
  EXPECT_EQ(sent.data().facility, 80);
  EXPECT_EQ(journal::event("y").data().level, -1);

  config::custom_group grp("g");
  grp.with_description({"G", "Г"});
  EXPECT_EQ(grp.description().system(), "G");
}

TEST_F(ObjectInterface, OnlyCustomEventsMakeBuilders) {
  // from_event keeps only the id, leaves group_id empty and refuses shipped events.
  auto from_custom = config::custom_event::from_event(config::event::load("own").value());
  ASSERT_TRUE(from_custom);
  EXPECT_EQ(from_custom->id(), "own");
  EXPECT_EQ(from_custom->data().group_id, "");
  auto from_shipped = config::custom_event::from_event(config::event::load("s1").value());
  ASSERT_FALSE(from_shipped);
  EXPECT_EQ(from_shipped.error(), "event is not custom");
}

TEST_F(ObjectInterface, RegisteringAnUnknownEventFails) {
  auto cfg = config::configuration::load().value();
  journal::journal sink(cfg);
  // Besides returning the error, the core reports the unknown event on stderr.
  testing::internal::CaptureStderr();
  auto failed = sink.register_event(journal::event("nope").with_extended_param("a", "b"));
  const std::string stderr_text = testing::internal::GetCapturedStderr();
  EXPECT_EQ(failed, "failed to register event");
  EXPECT_NE(stderr_text.find("veltoevents: event with id \"nope\" does not exist"),
            std::string::npos)
      << stderr_text;
}

}  // namespace
