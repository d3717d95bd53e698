// Custom event types and groups: creation, deletion and default parameters.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include <glib.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <tuple>
#include <utility>
#include <vector>

#include <veltoevents/veltoevents.h>
#include <velto_test/needs_root.h>

#include "custom_tree.h"
#include "peers.h"
#include "settings_fixture.h"

using namespace vlev_test;

namespace {

std::string key_value(const std::string &file, const char *group, const char *key) {
  GKeyFile *list = g_key_file_new();
  std::string value = "<none>";
  if (g_key_file_load_from_file(list, file.c_str(), G_KEY_FILE_KEEP_TRANSLATIONS, nullptr)) {
    if (gchar *v = g_key_file_get_value(list, group, key, nullptr)) {
      value = v;
      g_free(v);
    }
  }
  g_key_file_free(list);
  return value;
}

TEST(CustomEvents, CreatingAnEventWritesEveryFile) {
  SettingsFixture fx;
  custom_tree(fx);
  fx.audit_rules("-w /etc/foreign -p r\n");
  // Not initialised: creation initialises on demand.
  ASSERT_EQ(vlev_create_event2("a-b", "Added", "Добавлено"), 0);

  JsonDoc file = read_json(fx.event_file("custom-events", "a-b"));
  ASSERT_TRUE(file);
  EXPECT_EQ(file.keys(), (std::vector<std::string>{"message-type", "is-custom",
                                                   "message-group-values", "message-params"}));
  EXPECT_EQ(file.text({"message-type"}), "custom");
  EXPECT_EQ(file.text({"is-custom"}), "1");
  EXPECT_STREQ(json_object_to_json_string(file.at({"message-group-values"})), "[ \"a-b\" ]");
  EXPECT_EQ(file.keys({"message-params"}),
            (std::vector<std::string>{"message_id", "name_en", "name_ru"}));
  EXPECT_EQ(file.text({"message-params", "message_id"}), "a_b");
  EXPECT_EQ(file.text({"message-params", "name_ru"}), "Добавлено");

  JsonDoc overrides = read_json(fx.override_file());
  EXPECT_STREQ(json_object_to_json_string(overrides.at({"a-b"})), "{ \"enabled\": \"1\" }");
  EXPECT_EQ(read_lines(fx.audit_rules_file()), std::vector<std::string>{"-w /etc/foreign -p r"})
      << "rewritten from the set";

  EXPECT_EQ(key_value(fx.notifyrc_file(), "Event/aB", "Name"), "Added");
  EXPECT_EQ(key_value(fx.notifyrc_file(), "Event/aB", "Name[ru]"), "Добавлено");
  EXPECT_EQ(key_value(fx.notifyrc_file(), "Event/aB", "Action"), "Popup");
  const std::string list = read_file(fx.notifyrc_file());
  EXPECT_NE(list.find("# the watcher's own list"), std::string::npos);
  EXPECT_NE(list.find("Comment[ru]=События"), std::string::npos);
  EXPECT_LT(list.find("Name="), list.find("Name[ru]="));
  EXPECT_LT(list.find("Name[ru]="), list.find("Action="));

  EXPECT_EQ(vlev_events_count(), 2u);
  EXPECT_EQ(take_sorted(vlev_get_event_ids()), (std::vector<std::string>{"a-b", "shipped"}));
  EXPECT_EQ(vlev_is_event_enabled("a-b"), 1);
  JsonDoc event = parse_json(vlev_get_event_json("a-b"));
  EXPECT_EQ(event.text({"event-group"}), "custom-events");
  const char *merged = nullptr;
  EXPECT_EQ(vlev_get_merged_event_json("a-b", &merged), 0);
  vlev_deinit();
}

TEST(CustomEvents, NewEventIsSentRightAway) {
  SettingsFixture fx;
  custom_tree(fx);
  DaemonPeer peer(fx.endpoint());
  VlevInitOptions options{VLEV_TRANSPORT_EVENTS_DAEMON};
  ASSERT_EQ(vlev_init_with_options(&options), 0);
  VlevExtendedEventParams *params = vlev_new_extended_event_params();
  vlev_set_extended_param_user(params, "root");
  ASSERT_EQ(vlev_create_event4("fresh", "Fresh", "Свежее", "cg", params), 0);
  JsonDoc file = read_json(fx.event_file("cg", "fresh"));
  EXPECT_EQ(file.text({"extend-message-params", "user", "key"}), ".veltoevents.user");
  EXPECT_EQ(vlev_register_event_ex2("fresh", 8, 5, params), 0);
  auto text = peer.receive();
  ASSERT_TRUE(text);
  JsonDoc sent = parse_json(*text);
  EXPECT_EQ(sent.text({"MSG", "velto-custom", "name_en"}), "Fresh");
  EXPECT_EQ(sent.text({"MSG", "velto-custom", "user"}), "root");
  EXPECT_EQ(sent.text({"MSG", "velto-custom", "type_en"}), "CG");
  vlev_free_extended_params(params);
  vlev_deinit();
}

// What the sender found registered is remembered only until the registry
// changes: a deleted event is no longer sent.
TEST(CustomEvents, DeletedEventIsNoLongerSent) {
  SettingsFixture fx;
  custom_tree(fx);
  DaemonPeer peer(fx.endpoint(), 300);
  VlevInitOptions options{VLEV_TRANSPORT_EVENTS_DAEMON};
  ASSERT_EQ(vlev_init_with_options(&options), 0);
  ASSERT_EQ(vlev_create_event4("fresh", "Fresh", "Свежее", "cg", nullptr), 0);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(vlev_register_event2("fresh", 8, 5), 0);
    EXPECT_TRUE(peer.receive(kArrivalMs));
  }
  ASSERT_EQ(vlev_delete_event("fresh"), 0);
  EXPECT_EQ(vlev_register_event2("fresh", 8, 5), -1);
  EXPECT_FALSE(peer.receive());
  vlev_deinit();
}

TEST(CustomEvents, CreationErrors) {
  SettingsFixture fx;
  custom_tree(fx);
  ASSERT_EQ(vlev_init(), 0);
  struct Case {
    const char *id;
    const char *group;
    int result;
    const char *error;
  };
  const Case cases[] = {
      {"shipped", nullptr, -1, "veltoevents: event with id \"shipped\" is already exists\n"},
      {"e1", "", -1, "veltoevents: group with id \"\" does not exists\n"},
      {"e2", "nope", -1, "veltoevents: group with id \"nope\" does not exists\n"},
      {"e3", "g", 0, ""},
      {"e4", nullptr, 0, ""},
  };
  for (const auto &c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(vlev_create_event4(c.id, "t", "т", c.group, nullptr), c.result) << c.id;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.error) << c.id;
  }
  EXPECT_TRUE(exists(fx.event_file("g", "e3")));
  EXPECT_TRUE(exists(fx.event_file("custom-events", "e4")));
  EXPECT_FALSE(exists(fx.event_file("custom-events", "e1")));
  EXPECT_EQ(vlev_create_event(nullptr), -1);
  EXPECT_EQ(vlev_create_event4(nullptr, "t", "т", nullptr, nullptr), -1);
  VlevExtendedEventParams tableless{nullptr};
  EXPECT_EQ(vlev_create_event3("e5", "t", "т", &tableless), -1);
  EXPECT_EQ(vlev_events_count(), 3u);
  vlev_deinit();
}

TEST(CustomEvents, CreatingGroups) {
  SettingsFixture fx;
  custom_tree(fx);
  umask(022);
  ASSERT_EQ(vlev_create_custom_group("new-group", "New", "Новая"), 0);
  const std::string dir = fx.tree() + "/new-group";
  struct stat st {};
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  JsonDoc file = read_json(dir + "/new-group");
  EXPECT_EQ(file.keys(), (std::vector<std::string>{"is-custom", "group-params"}));
  EXPECT_EQ(file.keys({"group-params"}), (std::vector<std::string>{"name_en", "name_ru"}));
  EXPECT_EQ(file.text({"group-params", "name_ru"}), "Новая");
  EXPECT_EQ(vlev_groups_count(), 4u);
  EXPECT_NE(vlev_get_group_json("new-group"), nullptr);
  ASSERT_EQ(vlev_create_event4("in-new", "t", "т", "new-group", nullptr), 0);

  for (const char *id : {"g", "new-group", ""}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(vlev_create_custom_group(id, "x", "y"), 0) << id;
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "veltoevents: group with id \"" + std::string(id) + "\" is already exists\n");
  }
  EXPECT_EQ(vlev_groups_count(), 4u);
  EXPECT_EQ(vlev_create_custom_group(nullptr, "x", "y"), -1);
  vlev_deinit();
}

// Titles that are not given are empty texts.
TEST(CustomEvents, NullTitlesBecomeEmpty) {
  SettingsFixture fx;
  custom_tree(fx);
  ASSERT_EQ(vlev_create_event2("untitled", nullptr, nullptr), 0);
  JsonDoc file = read_json(fx.event_file("custom-events", "untitled"));
  EXPECT_EQ(file.text({"message-params", "name_en"}), "");
  EXPECT_EQ(file.text({"message-params", "name_ru"}), "");
  ASSERT_EQ(vlev_create_custom_group("untitled-group", nullptr, nullptr), 0);
  JsonDoc group = read_json(fx.tree() + "/untitled-group/untitled-group");
  EXPECT_EQ(group.text({"group-params", "name_en"}), "");
  vlev_deinit();
}

// Ids become file and directory names written as root and notifier groups:
// only one plain path component that the file system, the UTF-8 settings
// files and the notifier list can hold is accepted, an event never takes its
// group's name, and nothing is written for any other (and nothing is
// printed by GLib).
TEST(CustomEvents, IdsTheFilesCannotHoldAreRefused) {
  SettingsFixture fx;
  custom_tree(fx);
  ASSERT_EQ(vlev_init(), 0);
  // The settings lock (made where missing) is taken to look at the tree.
  write_text(fx.override_file() + ".lock", "");
  const std::string before = snapshot(fx.dir());
  struct Case {
    const char *what;
    int (*call)(const char *);
    std::string id;
    std::string error;
  };
  auto event2 = [](const char *id) { return vlev_create_event2(id, "t", "т"); };
  auto in_g = [](const char *id) { return vlev_create_event4(id, "t", "т", "g", nullptr); };
  auto register2 = [](const char *id) { return vlev_create_and_register_event2(id, "t", "т", 8, 5); };
  auto group = [](const char *id) { return vlev_create_custom_group(id, "t", "т"); };
  auto param = [](const char *id) { return vlev_set_default_custom_event_param(id, nullptr, "k", "1"); };
  const std::string too_long(256, 'x');
  const Case cases[] = {
      {"event", event2, "../../evil", "invalid event id \"../../evil\""},
      {"event", event2, "a/b", "invalid event id \"a/b\""},
      {"event", event2, ".", "invalid event id \".\""},
      {"event", event2, "..", "invalid event id \"..\""},
      {"event", event2, "", "invalid event id \"\""},
      {"create and register", register2, "../x", "invalid event id \"../x\""},
      {"group", group, "../g2", "invalid group id \"../g2\""},
      {"group", group, "..", "invalid group id \"..\""},
      {"default parameter", param, "../x", "invalid event id \"../x\""},
      // The group's own file.
      {"event", event2, "custom-events", "event with id \"custom-events\" is the id of its group"},
      {"event in g", in_g, "g", "event with id \"g\" is the id of its group"},
      {"create and register", register2, "custom-events",
       "event with id \"custom-events\" is the id of its group"},
      {"default parameter", param, "custom-events",
       "event with id \"custom-events\" is the id of its group"},
      // What the notifier list cannot hold as a group name.
      {"event", event2, "a[b", "invalid event id \"a[b\""},
      {"event", event2, "a]b", "invalid event id \"a]b\""},
      {"event", event2, "a\nb", "invalid event id \"a\\x0ab\""},
      {"event", event2, "a\x1b[0m", "invalid event id \"a\\x1b[0m\""},
      {"event", event2, "a\x7f", "invalid event id \"a\\x7f\""},
      {"create and register", register2, "[x]", "invalid event id \"[x]\""},
      // No UTF-8: the log plug-ins could not read the settings files.
      {"event", event2, "\xff\xfe", "invalid event id \"\\xff\\xfe\""},
      {"event", event2, "caf\xe9", "invalid event id \"caf\\xe9\""},
      {"group", group, "caf\xe9", "invalid group id \"caf\\xe9\""},
      {"default parameter", param, "\xc3", "invalid event id \"\\xc3\""},
      // A name the tree's readers skip as a writer's temporary file.
      {"event", event2, ".velto-tmp-0123abcd-abcdefgh", "invalid event id \".velto-tmp-0123abcd-abcdefgh\""},
      {"group", group, ".velto-tmp-0123abcd-abcdefgh", "invalid group id \".velto-tmp-0123abcd-abcdefgh\""},
      // Longer than a file name may be.
      {"event", event2, too_long, "invalid event id \"" + too_long + "\""},
      {"group", group, too_long, "invalid group id \"" + too_long + "\""},
  };
  for (const auto &c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.call(c.id.c_str()), -1) << c.what << " " << c.id;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "veltoevents: " + c.error + "\n") << c.what;
  }
  EXPECT_EQ(snapshot(fx.dir()), before);
  EXPECT_FALSE(exists(fx.dir() + "/evil"));
  EXPECT_EQ(vlev_events_count(), 1u);
  EXPECT_EQ(vlev_groups_count(), 3u);
  EXPECT_EQ(read_json(fx.event_file("custom-events", "custom-events")).text({"group-params", "name_en"}),
            "Custom");
  vlev_deinit();

  // The group's titles are still there for the next registry.
  ASSERT_EQ(vlev_init(), 0);
  EXPECT_NE(vlev_get_group_json("custom-events"), nullptr);
  vlev_deinit();
}

// Names as long as the file system allows are created whole.
TEST(CustomEvents, LongIdsAreCreated) {
  SettingsFixture fx;
  custom_tree(fx);
  const std::string event(246, 'e');
  const std::string group(250, 'g');
  ASSERT_EQ(vlev_create_event2(event.c_str(), "t", "т"), 0);
  EXPECT_EQ(read_json(fx.event_file("custom-events", event)).text({"is-custom"}), "1");
  ASSERT_EQ(vlev_create_custom_group(group.c_str(), "t", "т"), 0);
  EXPECT_EQ(read_json(fx.event_file(group, group)).text({"is-custom"}), "1");
  const std::string in_group(255, 'i');
  ASSERT_EQ(vlev_create_event4(in_group.c_str(), "t", "т", group.c_str(), nullptr), 0);
  EXPECT_TRUE(exists(fx.event_file(group, in_group)));
  vlev_deinit();

  ASSERT_EQ(vlev_init(), 0);
  EXPECT_EQ(vlev_is_event_enabled(event.c_str()), 1);
  EXPECT_EQ(vlev_is_event_enabled(in_group.c_str()), 1);
  EXPECT_NE(vlev_get_group_json(group.c_str()), nullptr);
  vlev_deinit();
}

// Runs body in a child that can open no more descriptors once the given
// number of spare ones is used; its exit status and standard error.
std::pair<int, std::string> with_spare_descriptors(int spare, int (*body)()) {
  int err[2];
  if (pipe(err) != 0) return {-1, ""};
  fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    dup2(err[1], 2);
    close(err[0]);
    close(err[1]);
    rlimit limit {128, 128};
    setrlimit(RLIMIT_NOFILE, &limit);
    std::vector<int> fillers;
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
    for (int i = 0; i < spare && !fillers.empty(); ++i) {
      close(fillers.back());
      fillers.pop_back();
    }
    _exit(body());
  }
  close(err[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(err[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

// A creation that fails half-way takes back what it made (the override
// entry aside), so that the same creation succeeds once the cause is gone.
TEST(CustomEvents, FailedCreationsLeaveNothingHalfMade) {
  SettingsFixture fx;
  custom_tree(fx);
  ASSERT_EQ(vlev_init(), 0);
  // The folder is made, its group file cannot be (the one spare descriptor
  // holds the settings lock): the folder goes again.
  auto [status, err] = with_spare_descriptors(1, [] {
    if (vlev_create_custom_group("half", "t", "т") != -1) return 1;
    return vlev_groups_count() == 3 ? 0 : 2;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(err, "veltoevents: can't create group config: Too many open files\n");
  EXPECT_FALSE(exists(fx.tree() + "/half"));
  // The event cannot be written: it is not left registered in memory.
  std::tie(status, err) = with_spare_descriptors(0, [] {
    if (vlev_create_event2("half-event", "t", "т") != -1) return 1;
    if (vlev_events_count() != 1 || vlev_get_event_json("half-event")) return 2;
    for (int fd = 100; fd < 128; ++fd) close(fd);  // the cause gone, in the same process
    return vlev_create_event2("half-event", "t", "т") == 0 && vlev_events_count() == 2 ? 0 : 3;
  });
  EXPECT_EQ(status, 0) << err;
  EXPECT_TRUE(exists(fx.event_file("custom-events", "half-event")));
  EXPECT_EQ(vlev_create_custom_group("half", "t", "т"), 0);
  EXPECT_TRUE(exists(fx.event_file("half", "half")));
  vlev_deinit();
}

// A folder another process changed since this registry listed it is listed
// again at the next change; a process out of descriptors then cannot list
// it, and keeps what it knew of it (its group, its events, their override
// entries) until it can.
TEST(CustomEvents, AFolderThatCannotBeListedForAMomentKeepsItsEvents) {
  SettingsFixture fx;
  custom_tree(fx);
  fx.overrides(R"({"shipped": {"enabled": "0"}})");
  ASSERT_EQ(vlev_init(), 0);
  fx.event("g", "added-elsewhere", R"({"message-params": {"message_id": "a"}})");
  const auto [status, err] = with_spare_descriptors(1, [] {
    // The settings lock takes the one descriptor, then the tree is looked at.
    if (vlev_delete_event("unknown") != -1) return 5;
    if (vlev_groups_count() != 3 || !vlev_get_group_json("g")) return 1;
    if (vlev_events_count() != 1 || vlev_is_event_enabled("shipped") != 0) return 2;
    for (int fd = 100; fd < 128; ++fd) close(fd);  // descriptors again: the folder is listed
    if (vlev_enable_event("added-elsewhere") != 0) return 3;
    return vlev_events_count() == 2 && vlev_is_event_enabled("shipped") == 0 ? 0 : 4;
  });
  EXPECT_EQ(status, 0) << err;
  EXPECT_EQ(err, "veltoevents: event with id \"unknown\" does not exist\n");
  EXPECT_EQ(read_json(fx.override_file()).text({"shipped", "enabled"}), "0") << "the administrator's switch kept";
  vlev_deinit();
}

// The default group is not looked up in the groups tree: its folder may be
// gone (the group deleted through the library, or its folder removed by
// hand). A creation there is refused before anything is written (override
// file, audit rules, audit masks' store, reload mark), however often it is
// tried.
TEST(CustomEvents, WithoutTheDefaultGroupsFolderACreationWritesNothing) {
  struct Case {
    const char *what;
    int (*remove)(const SettingsFixture &fx);
  };
  const Case cases[] = {
      {"the group deleted", [](const SettingsFixture &) { return vlev_delete_custom_group("custom-events"); }},
      {"its folder removed",
       [](const SettingsFixture &fx) { return std::filesystem::remove_all(fx.tree() + "/custom-events") > 0 ? 0 : -1; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SettingsFixture fx;
    custom_tree(fx);
    // As the library makes it when the tree lacks it: a group it may delete.
    fx.group("custom-events", R"({"is-custom": "1", "group-params": {"name_en": "Custom", "name_ru": "Свои"}})");
    ASSERT_EQ(vlev_init(), 0);
    ASSERT_EQ(c.remove(fx), 0);
    write_text(fx.override_file() + ".lock", "");
    const std::string before = snapshot(fx.dir());
    for (int i = 0; i < 3; ++i) {
      testing::internal::CaptureStderr();
      EXPECT_EQ(vlev_create_event2("e", "t", "т"), -1);
      EXPECT_EQ(testing::internal::GetCapturedStderr(),
                "veltoevents: " + fx.event_file("custom-events", "e") + ": No such file or directory\n");
      EXPECT_EQ(vlev_create_and_register_event2("e", "t", "т", 8, 5), -1);
    }
    EXPECT_EQ(snapshot(fx.dir()), before);
    EXPECT_EQ(vlev_events_count(), 1u);
    EXPECT_EQ(vlev_restart_daemons_if_need(), 0) << "no reload due";
    vlev_deinit();
  }
}

TEST(CustomEvents, UnprivilegedCreationWritesNothing) {
  VELTO_NEEDS_ROOT();
  SettingsFixture fx;
  custom_tree(fx);
  fx.overrides(R"({"shipped": {"enabled": "1"}})");
  chmod(fx.dir().c_str(), 0755);
  const std::string before = snapshot(fx.dir());
  EXPECT_EQ(run_unprivileged([] { return vlev_create_event2("mine", "t", "т") == -1 ? 0 : 1; }), 0);
  EXPECT_FALSE(exists(fx.event_file("custom-events", "mine")));
  EXPECT_EQ(run_unprivileged([] { return vlev_create_custom_group("grp", "t", "т") == -1 ? 0 : 1; }), 0);
  EXPECT_FALSE(exists(fx.tree() + "/grp"));
  EXPECT_EQ(snapshot(fx.dir()), before);
}

TEST(CustomEvents, DeletingEvents) {
  SettingsFixture fx;
  custom_tree(fx);
  fx.event("custom-events", "old", R"({"message-audit-rules": ["-w /etc/old -p r"]})")
      .event("cg", "also-custom", "{}");
  ASSERT_EQ(vlev_init(), 0);
  ASSERT_EQ(vlev_enable_event("old"), 0);
  ASSERT_EQ(vlev_create_event2("made", "Made", "Сделано"), 0);
  const std::string rules = read_file(fx.audit_rules_file());
  const std::string list = read_file(fx.notifyrc_file());

  struct Case {
    const char *id;
    int result;
    const char *error;
  };
  const Case cases[] = {
      {"shipped", -1, "veltoevents: event with id \"shipped\" is not custom\n"},
      {"unknown", -1, "veltoevents: event with id \"unknown\" does not exist\n"},
      {"made", 0, ""},
      {"old", 0, ""},
      {"also-custom", -1, "veltoevents: event with id \"also-custom\" is not custom\n"},
  };
  for (const auto &c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(vlev_delete_event(c.id), c.result) << c.id;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.error) << c.id;
  }
  EXPECT_EQ(vlev_delete_event(nullptr), -1);
  for (const char *gone : {"made", "old"}) {
    EXPECT_FALSE(exists(fx.event_file("custom-events", gone)));
    EXPECT_EQ(read_json(fx.override_file()).at({gone}), nullptr);
    EXPECT_EQ(vlev_get_event_json(gone), nullptr);
    const char *merged = nullptr;
    EXPECT_EQ(vlev_get_merged_event_json(gone, &merged), -1);
  }
  EXPECT_EQ(vlev_events_count(), 2u);
  EXPECT_EQ(take_sorted(vlev_get_event_ids()), (std::vector<std::string>{"also-custom", "shipped"}));
  EXPECT_EQ(read_file(fx.audit_rules_file()), rules) << "audit rules stay";
  EXPECT_EQ(read_file(fx.notifyrc_file()), list) << "notifier entries stay";
  vlev_deinit();
}

TEST(CustomEvents, DeletingGroups) {
  SettingsFixture fx;
  custom_tree(fx);
  fx.event("cg", "c1", R"({"is-custom": "1"})").event("cg", "shipped-in-cg", "{}");
  ASSERT_EQ(vlev_init(), 0);
  ASSERT_EQ(vlev_create_event4("c2", "t", "т", "cg", nullptr), 0);

  // A shipped event file would keep the folder: nothing is deleted.
  const std::string before = snapshot(fx.tree());
  testing::internal::CaptureStderr();
  EXPECT_EQ(vlev_delete_custom_group("cg"), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "veltoevents: group with id \"cg\" holds \"shipped-in-cg\", which is not a custom event: nothing deleted\n");
  EXPECT_EQ(snapshot(fx.tree()), before);
  EXPECT_NE(vlev_get_group_json("cg"), nullptr);
  EXPECT_EQ(vlev_groups_count(), 3u);
  // Without it the group goes whole: its events, its group file, its folder.
  ASSERT_EQ(unlink(fx.event_file("cg", "shipped-in-cg").c_str()), 0);
  EXPECT_EQ(vlev_delete_custom_group("cg"), 0);
  EXPECT_FALSE(exists(fx.tree() + "/cg"));
  EXPECT_EQ(vlev_get_group_json("cg"), nullptr);
  EXPECT_EQ(vlev_groups_count(), 2u);
  EXPECT_EQ(take_sorted(vlev_get_event_ids()), std::vector<std::string>{"shipped"});

  ASSERT_EQ(vlev_create_custom_group("empty", "e", "е"), 0);
  EXPECT_EQ(vlev_delete_custom_group("empty"), 0);
  EXPECT_FALSE(exists(fx.tree() + "/empty"));

  struct Case {
    const char *id;
    const char *error;
  };
  for (const Case &c : {Case{"g", "veltoevents: group with id \"g\" is not custom group\n"},
                        Case{"cg", "veltoevents: group with id \"cg\" does not exists\n"}}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(vlev_delete_custom_group(c.id), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.error);
  }
  vlev_deinit();
}

TEST(CustomEvents, DefaultParametersChangeTheFileOnly) {
  SettingsFixture fx;
  custom_tree(fx);
  EXPECT_EQ(vlev_set_default_custom_event_param("x", nullptr, "k", "1"), -1) << "not initialised";
  ASSERT_EQ(vlev_init(), 0);
  ASSERT_EQ(vlev_create_event2("ev", "t", "т"), 0);
  ASSERT_EQ(vlev_set_default_custom_event_param("ev", nullptr, "n", "1"), 0);
  EXPECT_EQ(parse_json(vlev_get_event_json("ev")).at({"n"}), nullptr) << "memory is unchanged";
  ASSERT_EQ(vlev_set_default_custom_event_param("ev", "message-params", "name_en", "\"New\""), 0);
  ASSERT_EQ(vlev_set_default_custom_event_param("ev", "fresh", "k", "[true]"), 0);
  JsonDoc file = read_json(fx.event_file("custom-events", "ev"));
  ASSERT_TRUE(json_object_is_type(file.at({"n"}), json_type_int)) << "stored as parsed";
  EXPECT_EQ(json_object_get_int(file.at({"n"})), 1);
  EXPECT_EQ(file.text({"message-params", "name_en"}), "New");
  EXPECT_EQ(file.text({"message-params", "name_ru"}), "т");
  EXPECT_NE(file.at({"fresh", "k"}), nullptr);
  // A change reads the tree again: then the registry has the new default.
  EXPECT_NE(parse_json(vlev_get_event_json("ev")).at({"n"}), nullptr);

  // A missing event is created first.
  ASSERT_EQ(vlev_set_default_custom_event_param("later", nullptr, "k", "\"v\""), 0);
  EXPECT_EQ(read_json(fx.event_file("custom-events", "later")).text({"k"}), "v");
  EXPECT_EQ(vlev_is_event_enabled("later"), 1);

  testing::internal::CaptureStderr();
  EXPECT_EQ(vlev_set_default_custom_event_param("ev", nullptr, "k", "bare"), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "veltoevents: invalid parameter value: bare\n");
  EXPECT_EQ(vlev_set_default_custom_event_param("ev", nullptr, nullptr, "1"), -1);
  vlev_deinit();
}

}  // namespace
