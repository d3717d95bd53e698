// The configuration interface: loading, records, attributes, switching, and
// creating and deleting custom groups and events. Runs in the namespace
// runner: adding an event talks to /var/lib/syslog-ng/syslog-ng.ctl.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <veltoevents/config.h>
#include <veltoevents/veltoevents.h>

#include "control_socket.h"
#include "interface_helpers.h"
#include "settings_fixture.h"

using namespace vlev_test;

namespace {


// Copies each id up to the terminating null into the vector; a null array gives an empty vector
// because the loop tests the pointer first. Only the array is passed to g_free, after every string
// has been copied.
std::vector<std::string> ids_of(const char **ids) {
  std::vector<std::string> out;
  for (const char **id = ids; id && *id; ++id) out.emplace_back(*id);
  g_free(ids);
  return out;
}

// Builds a set from the ids, so comparisons with it ignore order and collapse duplicates. Tests
// that care about order use ids_of instead.
std::set<std::string> id_set(const char **ids) {
  auto list = ids_of(ids);
  return {list.begin(), list.end()};
}

// A registry on the interface tree and a configuration loaded from it.
class ConfigInterface : public ::testing::Test {
 protected:
  // Builds the tree before vlev_init so the registry starts from it, then loads. Loading needs the
  // library initialised: the "not initialised" case below fails at reading groups. A failed ASSERT
  // here stops the test before its body runs.
  void SetUp() override {
    interface_tree(fx);
    ASSERT_EQ(vlev_init(), 0);
    GError *error = nullptr;
    cfg = vlev_config_load(&error);
    ASSERT_NE(cfg, nullptr) << error->message;
  }
  // Frees the configuration before deinit, the reverse of SetUp. The null check covers a SetUp
  // that stopped early. Tests that reload into cfg leave it for this method to free.
  void TearDown() override {
    if (cfg) vlev_config_free(cfg);
    vlev_deinit();
  }

  // Return records held by cfg, or null for an id the configuration does not hold. The caller must
  // not free them.
  VlevConfigEvent *event(const char *id) { return vlev_config_get_event(cfg, id); }
  VlevConfigGroup *group(const char *id) { return vlev_config_get_group(cfg, id); }

  // A new event record with titles and one declared attribute.
  static VlevConfigEvent *new_event(const char *id) {
    // Declares the "user" attribute so the record can be added. A record without declared
    // attributes is refused with the 'extended_params' critical, as the last two tests show. The
    // tests below read that attribute back as "extend-message-params" in the written file.
    VlevConfigEvent *record = vlev_config_event_new(id);
    VlevLocalizedText *titles = vlev_localized_text_new("New", "Новое");
    vlev_config_set_event_description(record, titles);
    vlev_localized_text_free(titles);
    vlev_config_add_event_extended_attribute(record, "user");
    return record;
  }

  // Owns the temporary settings tree. It is declared before cfg, so it is built before SetUp loads
  // from it.
  SettingsFixture fx;
  VlevConfig *cfg = nullptr;
};

// Any one bad record makes the whole load return null with an error, never a partial
// configuration. The quark's string is checked so the error domain is stable.
TEST(ConfigLoad, FailsWholeOnMissingRegistryOrTitles) {
  EXPECT_STREQ(g_quark_to_string(VLEV_CONFIG_ERROR), "vlev-config-error-quark");
  // tree fills a fresh fixture; init says whether vlev_init runs before the load. code and message
  // are the expected error.
  struct Case {
    const char *name;
    std::function<void(SettingsFixture &)> tree;
    bool init;
    int code;
    std::string message;
  } cases[] = {
      {"not initialised", interface_tree, false, VLEV_CONFIG_ERROR_LOAD, "failed to get groups"},
      {"group without group-params",
       [](SettingsFixture &fx) { fx.group("g", R"({"is-custom": "1"})"); }, true,
       VLEV_CONFIG_ERROR_NO_VALUE, "failed to get the 'group-params' value"},
      {"group without a title",
       [](SettingsFixture &fx) { fx.group("g", R"({"group-params": {"name_en": "G"}})"); },
       true, VLEV_CONFIG_ERROR_NO_VALUE, "failed to get the 'name_ru' value"},
      {"event without message-params",
       [](SettingsFixture &fx) {
         // An event file of "{}" has no message-params, so the load fails on the event after its
         // group has passed.
         fx.group("g", R"({"group-params": {"name_en": "G", "name_ru": "Г"}})")
             .event("g", "e", "{}");
       },
       true, VLEV_CONFIG_ERROR_NO_VALUE, "failed to get the 'message-params' value"},
      {"group whose title is null",
       [](SettingsFixture &fx) {
         // A title that is JSON null counts as missing and gives the same error as an absent key.
         fx.group("g", R"({"group-params": {"name_en": null, "name_ru": "Г"}})");
       },
       true, VLEV_CONFIG_ERROR_NO_VALUE, "failed to get the 'name_en' value"},
      {"event whose message-params is null",
       [](SettingsFixture &fx) {
         fx.group("g", R"({"group-params": {"name_en": "G", "name_ru": "Г"}})")
             .event("g", "e", R"({"message-params": null})");
       },
       true, VLEV_CONFIG_ERROR_NO_VALUE, "failed to get the 'message-params' value"},
  };
  // Each case gets its own fixture and its own init/deinit pair, so no registry state carries over
  // between cases.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    SettingsFixture fx;
    c.tree(fx);
    if (c.init) {
      ASSERT_EQ(vlev_init(), 0);
    }
    GError *error = nullptr;
    EXPECT_EQ(vlev_config_load(&error), nullptr);
    expect_gerror(error, VLEV_CONFIG_ERROR, c.code, c.message);
    // With a null error out-parameter, the load must still return null and must not need an error
    // to write to.
    EXPECT_EQ(vlev_config_load(nullptr), nullptr) << "no error out-parameter";
    if (c.init) vlev_deinit();
  }
}

// An initialised registry with no groups loads to an empty configuration rather than an error.
// Both id lists are empty arrays.
TEST(ConfigLoad, EmptyTreeGivesNoGroups) {
  SettingsFixture fx;
  ASSERT_EQ(vlev_init(), 0);
  VlevConfig *cfg = vlev_config_load(nullptr);
  ASSERT_NE(cfg, nullptr);
  EXPECT_TRUE(ids_of(vlev_config_get_groups(cfg)).empty());
  EXPECT_TRUE(ids_of(vlev_config_get_events(cfg)).empty());
  vlev_config_free(cfg);
  vlev_deinit();
}

// interface_tree holds groups custom-events and shipped and events c1, s1, s-off, own and stray.
// stray lives in the directory "loose", which has no group record.
TEST_F(ConfigInterface, LoadsRecordsAndLinksEventsToTheirGroupDirectories) {
  EXPECT_EQ(id_set(vlev_config_get_groups(cfg)),
            (std::set<std::string>{"custom-events", "shipped"}));
  EXPECT_EQ(id_set(vlev_config_get_events(cfg)),
            (std::set<std::string>{"c1", "s1", "s-off", "own", "stray"}));

  const VlevLocalizedText *titles = vlev_config_get_group_description(group("shipped"));
  EXPECT_STREQ(vlev_localized_text_system(titles), "Shipped");
  EXPECT_STREQ(vlev_localized_text_localized(titles), "Штатные");
  titles = vlev_config_get_event_description(event("s1"));
  // Titles come out decoded from their JSON text, not as the raw text in the file.
  EXPECT_STREQ(vlev_localized_text_system(titles), "a/b") << "JSON-decoded";
  EXPECT_STREQ(vlev_localized_text_localized(titles), "Эс один");

  // custom is 1 if the event's group is custom or if the event sets its own flag. group is null
  // when the event's directory is no loaded group.
  struct Expected {
    const char *id;
    const char *group;
    int custom;
    int enabled;
  } expected[] = {
      {"c1", "custom-events", 1, 1},  // custom by its group
      {"s1", "shipped", 0, 1},
      {"s-off", "shipped", 0, 0},
      {"own", "shipped", 1, 1},      // custom by its own flag
      {"stray", nullptr, 1, 1},      // its directory is no loaded group
  };
  // Records come from event(), owned by cfg; ids and group names are compared as strings.
  for (const auto &e : expected) {
    SCOPED_TRACE(e.id);
    VlevConfigEvent *record = event(e.id);
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(vlev_config_get_event_id(record), e.id);
    EXPECT_STREQ(vlev_config_get_event_group(record), e.group);
    EXPECT_EQ(vlev_config_event_is_custom(record), e.custom);
    EXPECT_EQ(vlev_config_event_is_enabled(record), e.enabled);
  }
  EXPECT_EQ(vlev_config_group_is_custom(group("custom-events")), 1);
  EXPECT_EQ(vlev_config_group_is_custom(group("shipped")), 0);
  // Only the three events in the shipped directory are linked to that group; stray is not.
  EXPECT_EQ(id_set(vlev_config_get_group_events(group("shipped"))),
            (std::set<std::string>{"s1", "s-off", "own"}));
  // "loose" is a directory on disk but has no group record, so it is not a group.
  EXPECT_EQ(vlev_config_get_group(cfg, "loose"), nullptr);
  EXPECT_EQ(vlev_config_get_event(cfg, "nope"), nullptr);
}

// Entries of a group directory that are no registered event are skipped.
TEST(ConfigLoad, SkipsDirectoryEntriesThatAreNoRegisteredEvent) {
  // Unlike the failures in FailsWholeOnMissingRegistryOrTitles, unparsable JSON and an event in a
  // nested directory are skipped, and the load still succeeds. The group keeps only its three
  // valid events.
  SettingsFixture fx;
  interface_tree(fx);
  fx.event("shipped", "broken", "{not json").event("shipped/subdir", "inner", "{}");
  ASSERT_EQ(vlev_init(), 0);
  GError *error = nullptr;
  VlevConfig *cfg = vlev_config_load(&error);
  ASSERT_NE(cfg, nullptr) << error->message;
  EXPECT_EQ(id_set(vlev_config_get_group_events(vlev_config_get_group(cfg, "shipped"))),
            (std::set<std::string>{"s1", "s-off", "own"}));
  EXPECT_EQ(vlev_config_get_event(cfg, "broken"), nullptr);
  vlev_config_free(cfg);
  vlev_deinit();
}

// The override set through vlev_set_event_param shows up in the attribute read from the record
// loaded before it, so attributes are read from the merged settings. Values are JSON text: a
// string value comes back with its quotes.
TEST_F(ConfigInterface, AttributesAreJsonTextOfTheMergedSettings) {
  ASSERT_EQ(vlev_set_event_param("s1", "message-params", "name_en", "\"changed\""), 0);
  GError *error = nullptr;
  EXPECT_STREQ(vlev_config_get_event_attribute(event("own"), nullptr, "is-custom", &error),
               "\"1\"");
  EXPECT_STREQ(vlev_config_get_event_attribute(event("s1"), "message-params", "name_en", &error),
               "\"changed\"") << "override entry merged in";
  EXPECT_EQ(error, nullptr);

  // The message names the attribute as "section:attr", or just "attr" when the section is null (a
  // top-level key).
  struct Case {
    const char *section;
    const char *attr;
    const char *message;
  } unknown[] = {
      {"message-params", "nope", "unknown attribute 'message-params:nope'"},
      {"no-section", "name_en", "unknown attribute 'no-section:name_en'"},
      {nullptr, "nope", "unknown attribute 'nope'"},
  };
  for (const auto &c : unknown) {
    EXPECT_EQ(vlev_config_get_event_attribute(event("s1"), c.section, c.attr, &error), nullptr);
    expect_gerror(error, VLEV_CONFIG_ERROR, VLEV_CONFIG_ERROR_UNKNOWN_ATTRIBUTE, c.message);
    // A GError out-parameter must be null before it is passed again, as GLib requires.
    error = nullptr;
  }
}

// Switching through a record changes the registry at once, and the record's own state follows it.
TEST_F(ConfigInterface, EnableAndDisableSwitchTheRegistry) {
  GError *error = nullptr;
  EXPECT_EQ(vlev_config_event_enable(event("s-off"), &error), 1);
  EXPECT_EQ(vlev_is_event_enabled("s-off"), 1);
  EXPECT_EQ(vlev_config_event_disable(event("s1"), &error), 1);
  EXPECT_EQ(vlev_is_event_enabled("s1"), 0);
  EXPECT_EQ(vlev_config_event_is_enabled(event("s1")), 0);
  EXPECT_EQ(error, nullptr);

  // is_enabled gives -1, not 0, for an event the registry does not know. The record was never
  // added, so the test frees it.
  VlevConfigEvent *ghost = vlev_config_event_new("ghost");  // unknown to the registry
  EXPECT_EQ(vlev_config_event_enable(ghost, &error), 0);
  expect_gerror(error, VLEV_CONFIG_ERROR, VLEV_CONFIG_ERROR_FAILED, "failed to enable event");
  error = nullptr;
  EXPECT_EQ(vlev_config_event_disable(ghost, &error), 0);
  expect_gerror(error, VLEV_CONFIG_ERROR, VLEV_CONFIG_ERROR_FAILED, "failed to disable event");
  EXPECT_EQ(vlev_config_event_is_enabled(ghost), -1);
  vlev_config_event_free(ghost);
}

TEST_F(ConfigInterface, AddsAndDeletesCustomGroups) {
  GError *error = nullptr;
  // A refused group stays the caller's, so the test frees it after the EXISTS error.
  VlevConfigGroup *existing = vlev_config_group_new("shipped");
  EXPECT_EQ(vlev_config_add_group(cfg, existing, &error), nullptr);
  expect_gerror(error, VLEV_CONFIG_ERROR, VLEV_CONFIG_ERROR_EXISTS,
               "group 'shipped' already exists");
  vlev_config_group_free(existing);

  // An id that is no single path component is refused by the core.
  error = nullptr;
  VlevConfigGroup *escaping = vlev_config_group_new("../g");
  EXPECT_EQ(vlev_config_add_group(cfg, escaping, &error), nullptr);
  expect_gerror(error, VLEV_CONFIG_ERROR, VLEV_CONFIG_ERROR_FAILED,
               "failed to create custom group");
  vlev_config_group_free(escaping);
  EXPECT_FALSE(exists(fx.dir() + "/g"));

  // Without texts the group is created with empty titles, readable later.
  error = nullptr;
  // On success the configuration keeps the very record passed in, and add_group returns its id.
  // The group file is named like its directory: plain/plain.
  VlevConfigGroup *plain = vlev_config_group_new("plain");
  EXPECT_STREQ(vlev_config_add_group(cfg, plain, &error), "plain");
  EXPECT_EQ(error, nullptr);
  EXPECT_EQ(vlev_config_get_group(cfg, "plain"), plain);
  JsonDoc file = read_json(fx.event_file("plain", "plain"));
  EXPECT_EQ(file.text({"group-params", "name_en"}), "");
  EXPECT_EQ(file.text({"group-params", "name_ru"}), "");

  // Deletion is refused for an unknown id (NOT_FOUND) and for a group that is not custom (FAILED),
  // each with its own message.
  struct Case {
    const char *id;
    int code;
    const char *message;
  } refused[] = {
      {"nope", VLEV_CONFIG_ERROR_NOT_FOUND, "group 'nope' not found"},
      {"shipped", VLEV_CONFIG_ERROR_FAILED, "group 'shipped' is not custom"},
  };
  for (const auto &c : refused) {
    EXPECT_FALSE(vlev_config_delete_group(cfg, c.id, &error));
    expect_gerror(error, VLEV_CONFIG_ERROR, c.code, c.message);
    error = nullptr;
  }

  // Deleting a custom group takes its events out of the configuration.
  ASSERT_TRUE(vlev_config_delete_group(cfg, "custom-events", &error));
  // The group's events leave both the configuration and the registry, and its directory is removed
  // from the tree.
  EXPECT_EQ(vlev_config_get_group(cfg, "custom-events"), nullptr);
  EXPECT_EQ(vlev_config_get_event(cfg, "c1"), nullptr);
  EXPECT_EQ(vlev_is_event_enabled("c1"), -1);
  EXPECT_FALSE(exists(fx.tree() + "/custom-events"));
  EXPECT_EQ(id_set(vlev_config_get_groups(cfg)), (std::set<std::string>{"shipped", "plain"}));

  // A later load reads the group made without texts.
  vlev_config_free(cfg);
  // cfg is reassigned so TearDown frees the new configuration. error is null here because the loop
  // cleared it and the delete succeeded.
  cfg = vlev_config_load(&error);
  ASSERT_NE(cfg, nullptr) << error->message;
  EXPECT_STREQ(vlev_localized_text_system(vlev_config_get_group_description(group("plain"))), "");
}

// A custom group holding an event without "is-custom": custom here, not to
// the core, which refuses to delete it.
TEST(ConfigGroups, CoreRefusalsAreReported) {
  // Event m has no "is-custom" of its own. The configuration counts it custom through its group,
  // but the core refuses to delete it. Both deletions fail and the event stays loaded.
  SettingsFixture fx;
  fx.group("mixed", R"({"is-custom": "1", "group-params": {"name_en": "M", "name_ru": "М"}})")
      .event("mixed", "m", R"({"message-params": {"message_id": "m", "name_en": "M",
                                                  "name_ru": "М"}})");
  ASSERT_EQ(vlev_init(), 0);
  VlevConfig *cfg = vlev_config_load(nullptr);
  ASSERT_NE(cfg, nullptr);
  EXPECT_EQ(vlev_config_event_is_custom(vlev_config_get_event(cfg, "m")), 1);
  GError *error = nullptr;
  EXPECT_FALSE(vlev_config_delete_event(cfg, "m", &error));
  expect_gerror(error, VLEV_CONFIG_ERROR, VLEV_CONFIG_ERROR_FAILED, "failed to delete event");
  error = nullptr;
  EXPECT_FALSE(vlev_config_delete_group(cfg, "mixed", &error));
  expect_gerror(error, VLEV_CONFIG_ERROR, VLEV_CONFIG_ERROR_FAILED,
               "failed to delete custom group");
  EXPECT_NE(vlev_config_get_event(cfg, "m"), nullptr);
  vlev_config_free(cfg);
  vlev_deinit();
}

// The control socket object is created before the add, so the reload request finds a listener and
// its commands are recorded.
TEST_F(ConfigInterface, AddingAnEventAsksTheLogDaemonToReload) {
  ControlSocketStandIn control;
  GError *error = nullptr;
  VlevConfigEvent *record = new_event("fresh");
  EXPECT_STREQ(vlev_config_add_event(cfg, nullptr, record, &error), "fresh");
  ASSERT_EQ(error, nullptr) << error->message;
  // Then whether it still runs (the answer tells the message size too).
  EXPECT_EQ(control.commands(), (std::vector<std::string>{"RELOAD", "CONFIG GET PREPROCESSED"}));
  EXPECT_FALSE(exists(fx.override_file() + ".reload-due")) << "a reload done is due no longer";

  // The configuration now owns the record, so the test never frees it.
  EXPECT_EQ(vlev_config_get_event(cfg, "fresh"), record) << "the configuration owns it";
  EXPECT_STREQ(vlev_config_get_event_group(record), "custom-events");
  EXPECT_EQ(vlev_config_event_is_custom(record), 1);
  EXPECT_EQ(vlev_config_event_is_enabled(record), 1);
  // A null group means custom-events, and the new event is appended last.
  EXPECT_EQ(ids_of(vlev_config_get_group_events(group("custom-events"))).back(), "fresh");
  JsonDoc file = read_json(fx.event_file("custom-events", "fresh"));
  EXPECT_EQ(file.text({"message-params", "name_ru"}), "Новое");
  // A declared attribute is written with key ".veltoevents.user" and read back as that object with
  // "enabled" set to "1".
  EXPECT_EQ(file.text({"extend-message-params", "user", "key"}), ".veltoevents.user");
  EXPECT_STREQ(vlev_config_get_event_attribute(record, "extend-message-params", "user", nullptr),
               R"({ "key": ".veltoevents.user", "enabled": "1" })");

  // Events of a named group are appended in the order they are linked.
  for (const char *id : {"second", "third"}) EXPECT_STREQ(vlev_config_add_event(cfg, "shipped", new_event(id), &error), id);
  std::vector<std::string> reloads;
  for (const auto &command : control.commands())
    if (command == "RELOAD") reloads.push_back(command);
  EXPECT_EQ(reloads.size(), 3u);
  // Only the last two entries are compared, because shipped already held events before these were
  // added.
  auto shipped = ids_of(vlev_config_get_group_events(group("shipped")));
  EXPECT_EQ(std::vector<std::string>(shipped.end() - 2, shipped.end()),
            (std::vector<std::string>{"second", "third"}));
  EXPECT_TRUE(exists(fx.event_file("shipped", "third")));
}

// Every refusal comes before anything is written or a reload is asked. The caller keeps the record
// and frees it.
TEST_F(ConfigInterface, AddingAnEventIsRefused) {
  ControlSocketStandIn control;
  struct Case {
    const char *id;
    const char *group;
    int code;
    const char *message;
  } cases[] = {
      {"s1", nullptr, VLEV_CONFIG_ERROR_EXISTS, "event 's1' already exists"},
      {"x", "nope", VLEV_CONFIG_ERROR_NOT_FOUND, "group 'nope' not found"},
      {"x", "loose", VLEV_CONFIG_ERROR_NOT_FOUND, "group 'loose' not found"},
      {"../x", nullptr, VLEV_CONFIG_ERROR_FAILED, "failed to create custom event"},
  };
  // The "loose" case fails like an unknown group, because a directory alone is no group. The
  // "../x" case is refused by the core.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.id);
    GError *error = nullptr;
    VlevConfigEvent *record = new_event(c.id);
    EXPECT_EQ(vlev_config_add_event(cfg, c.group, record, &error), nullptr);
    expect_gerror(error, VLEV_CONFIG_ERROR, c.code, c.message);
    vlev_config_event_free(record);
  }
  EXPECT_TRUE(control.commands().empty()) << "no reload asked";
  EXPECT_FALSE(exists(fx.tree() + "/x"));
}

// The tree has only group g. A null group falls back to custom-events, and that is the id the
// error names.
TEST(ConfigEvents, WithoutTheDefaultGroupTheErrorNamesIt) {
  SettingsFixture fx;
  fx.group("g", R"({"group-params": {"name_en": "G", "name_ru": "Г"}})");
  ASSERT_EQ(vlev_init(), 0);
  VlevConfig *cfg = vlev_config_load(nullptr);
  ASSERT_NE(cfg, nullptr);
  GError *error = nullptr;
  VlevConfigEvent *record = vlev_config_event_new("x");
  EXPECT_EQ(vlev_config_add_event(cfg, nullptr, record, &error), nullptr);
  expect_gerror(error, VLEV_CONFIG_ERROR, VLEV_CONFIG_ERROR_NOT_FOUND,
               "group 'custom-events' not found");
  vlev_config_event_free(record);
  vlev_config_free(cfg);
  vlev_deinit();
}

// Without a log daemon listening the creation is undone; the caller keeps a
// record that may not be added again.
TEST_F(ConfigInterface, AFailedReloadUndoesTheCreation) {
  // No control socket object exists here, so connecting fails with ENOENT. Everything the add did
  // is then undone: registry entry, file, configuration entry, group link.
  const auto events_before = ids_of(vlev_config_get_group_events(group("custom-events")));
  GError *error = nullptr;
  VlevConfigEvent *record = new_event("fresh");
  EXPECT_EQ(vlev_config_add_event(cfg, nullptr, record, &error), nullptr);
  expect_gerror(error, VLEV_CONFIG_ERROR, VLEV_CONFIG_ERROR_FAILED,
               "failed to connect to syslog-ng control socket: No such file or directory");
  EXPECT_EQ(vlev_is_event_enabled("fresh"), -1);
  EXPECT_FALSE(exists(fx.event_file("custom-events", "fresh")));
  EXPECT_EQ(vlev_config_get_event(cfg, "fresh"), nullptr);
  EXPECT_EQ(vlev_config_get_event_group(record), nullptr);
  EXPECT_EQ(ids_of(vlev_config_get_group_events(group("custom-events"))), events_before);

  // A daemon that refuses to reload leaves it undone too.
  {
    // A daemon that answers but refuses gives an error that carries its refusal text.
    ControlSocketStandIn refusing(ControlSocketStandIn::kRefused);
    VlevConfigEvent *other = new_event("other");
    error = nullptr;
    EXPECT_EQ(vlev_config_add_event(cfg, nullptr, other, &error), nullptr);
    expect_gerror(error, VLEV_CONFIG_ERROR, VLEV_CONFIG_ERROR_FAILED,
                  std::string("syslog-ng did not reload: ") + ControlSocketStandIn::kRefused);
    EXPECT_EQ(vlev_is_event_enabled("other"), -1);
    EXPECT_FALSE(exists(fx.event_file("custom-events", "other")));
    vlev_config_event_free(other);
  }

  // record was refused once already. Adding it again fails on the null-argument check for
  // extended_params with a GLib critical, before any command is sent.
  GlibLogCapture log;
  ControlSocketStandIn control;
  EXPECT_EQ(vlev_config_add_event(cfg, nullptr, record, nullptr), nullptr);
  EXPECT_EQ(log.criticals(), std::vector<std::string>{"'extended_params' should not be NULL"});
  EXPECT_TRUE(control.commands().empty());
  vlev_config_event_free(record);
}

// Refused deletions leave both the record and its file in place.
TEST_F(ConfigInterface, DeletesCustomEventsOnly) {
  GError *error = nullptr;
  struct Case {
    const char *id;
    int code;
    const char *message;
  } refused[] = {
      {"nope", VLEV_CONFIG_ERROR_NOT_FOUND, "event 'nope' not found"},
      {"s1", VLEV_CONFIG_ERROR_FAILED, "event 's1' is not custom"},
  };
  for (const auto &c : refused) {
    EXPECT_FALSE(vlev_config_delete_event(cfg, c.id, &error));
    expect_gerror(error, VLEV_CONFIG_ERROR, c.code, c.message);
    error = nullptr;
  }
  EXPECT_NE(event("s1"), nullptr);
  EXPECT_TRUE(exists(fx.event_file("shipped", "s1")));

  // Deleting c1 empties its group's list, removes its file, and unregisters it.
  ASSERT_TRUE(vlev_config_delete_event(cfg, "c1", &error));
  EXPECT_EQ(event("c1"), nullptr);
  EXPECT_TRUE(ids_of(vlev_config_get_group_events(group("custom-events"))).empty());
  EXPECT_FALSE(exists(fx.event_file("custom-events", "c1")));
  EXPECT_EQ(vlev_is_event_enabled("c1"), -1);

  // An event outside the loaded groups is deleted without an unlink.
  ASSERT_TRUE(vlev_config_delete_event(cfg, "stray", &error));
  EXPECT_FALSE(exists(fx.event_file("loose", "stray")));
}

// Each null argument gives exactly one GLib critical, named after the parameter, in call order.
// The vlev_config_add_event_extended_attribute call on the loaded record adds the seventh, a
// second 'extended_params'. Eight calls, eight entries.
TEST_F(ConfigInterface, NullArgumentsAreCriticalFailures) {
  GlibLogCapture log;
  VlevConfigEvent *loaded = event("s1");  // has no declared attributes any more
  EXPECT_EQ(vlev_config_get_group(cfg, nullptr), nullptr);
  EXPECT_EQ(vlev_config_add_group(cfg, nullptr, nullptr), nullptr);
  EXPECT_FALSE(vlev_config_delete_event(nullptr, "c1", nullptr));
  EXPECT_EQ(vlev_config_get_event_attribute(loaded, "message-params", nullptr, nullptr), nullptr);
  EXPECT_EQ(vlev_config_event_enable(nullptr, nullptr), 0);
  EXPECT_EQ(vlev_config_add_event(cfg, nullptr, loaded, nullptr), nullptr);
  vlev_config_add_event_extended_attribute(loaded, "user");
  EXPECT_EQ(vlev_config_event_new(nullptr), nullptr);
  EXPECT_EQ(log.criticals(),
            (std::vector<std::string>{
                "'group_id' should not be NULL", "'grp' should not be NULL",
                "'cfg' should not be NULL", "'attr' should not be NULL",
                "'event' should not be NULL", "'extended_params' should not be NULL",
                "'extended_params' should not be NULL", "'event_id' should not be NULL"}));
  // None of the refused calls removed or replaced the loaded record.
  EXPECT_NE(event("s1"), nullptr) << "nothing changed";
}

}  // namespace
