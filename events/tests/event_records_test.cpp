// The required-parameter record and the extended-parameter table.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include <glib.h>

#include <veltoevents/veltoevents.h>

#include "settings_fixture.h"

using namespace vlev_test;

namespace {

// Copies a parameter table's GHashTable into an ordered std::map, reading each key and value as a
// C string, so a whole table can be compared in one assertion whatever order the hash table holds
// its entries in.
std::map<std::string, std::string> contents(const VlevExtendedEventParams *params) {
  std::map<std::string, std::string> out;
  GHashTableIter it;
  gpointer name, value;
  g_hash_table_iter_init(&it, params->table);
  while (g_hash_table_iter_next(&it, &name, &value))
    out[static_cast<const char *>(name)] = static_cast<const char *>(value);
  return out;
}

TEST(RequiredParams, DefaultsSettersAndTruncation) {
  // A record made from an id alone starts with empty English and Russian names, facility 8 and
  // level 5.
  VlevRequiredEventParams *p = vlev_new_required_event_params("ev");
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p->id, "ev");
  EXPECT_STREQ(p->name_en, "");
  EXPECT_STREQ(p->name_ru, "");
  EXPECT_EQ(p->facility, 8);
  EXPECT_EQ(p->level, 5);
  vlev_set_required_param_name_en(p, "Added");
  vlev_set_required_param_name_ru(p, "Добавлено");
  // A null name leaves the earlier "Added" in place rather than clearing it.
  vlev_set_required_param_name_en(p, nullptr);  // nothing
  vlev_set_required_param_facility(p, 80);
  vlev_set_required_param_level(p, 3);
  EXPECT_STREQ(p->name_en, "Added");
  EXPECT_STREQ(p->name_ru, "Добавлено");
  EXPECT_EQ(p->facility, 80);
  EXPECT_EQ(p->level, 3);
  // A null record is accepted without effect; the test only needs the call to return.
  vlev_set_required_param_level(nullptr, 1);
  // The record comes from a single allocation and is released with plain free.
  free(p);

  struct Case {
    int facility, level, want_facility, want_level;
  };
  // Only -1 selects the default (8 for facility, 5 for level); -2 and 0 are stored exactly as
  // given, so the setter does no range check.
  for (const Case &c : {Case{-1, -1, 8, 5}, Case{16, 2, 16, 2}, Case{-2, 0, -2, 0}}) {
    p = vlev_new_required_event_params2("e", "en", "ru", c.facility, c.level);
    EXPECT_EQ(p->facility, c.want_facility);
    EXPECT_EQ(p->level, c.want_level);
    free(p);
  }
  // A null English name makes the two-language constructor give no record at all.
  EXPECT_EQ(vlev_new_required_event_params2("e", nullptr, "ru", 8, 5), nullptr);

  // Over-long texts are cut, leaving every field terminated.
  const std::string id(300, 'i'), title(600, 't');
  // A 300-byte id keeps its first 255 bytes and 600-byte names keep 511, each still a terminated
  // string.
  p = vlev_new_required_event_params2(id.c_str(), title.c_str(), title.c_str(), 8, 5);
  EXPECT_EQ(std::string(p->id), std::string(255, 'i'));
  EXPECT_EQ(std::string(p->name_en), std::string(511, 't'));
  EXPECT_EQ(std::string(p->name_ru), std::string(511, 't'));
  // The same 300 bytes fit whole in a name, whose bound is 511.
  vlev_set_required_param_name_en(p, id.c_str());
  EXPECT_EQ(std::string(p->name_en), id);
  free(p);
}

// Changing the caller's strings after the call leaves the table untouched, so names and values are
// stored as copies; a second set under "user" replaces the first.
TEST(ExtendedParams, NamesAndValuesAreCopied) {
  VlevExtendedEventParams *p = vlev_new_extended_event_params();
  std::string name = "user", value = "root";
  vlev_set_extended_param(p, name.c_str(), value.c_str());
  name = "xxxx";
  value = "yyyy";
  vlev_set_extended_param(p, "user", "admin");  // replaces
  // A null name is stored as "" and a null value as "", while a null table is ignored.
  vlev_set_extended_param(p, nullptr, "empty name");
  vlev_set_extended_param(p, "empty value", nullptr);
  vlev_set_extended_param(nullptr, "x", "y");
  EXPECT_EQ(contents(p), (std::map<std::string, std::string>{
                             {"user", "admin"}, {"", "empty name"}, {"empty value", ""}}));
  vlev_free_extended_params(p);
  vlev_free_extended_params(nullptr);
}

TEST(ExtendedParams, TypedSettersStoreUnderFixedNames) {
  VlevExtendedEventParams *p = vlev_new_extended_event_params();
  // The uid is written in unsigned decimal, so 4294967295 does not appear as -1; a null group is
  // stored as "".
  vlev_set_extended_param_uid(p, 4294967295u);
  vlev_set_extended_param_user(p, "root");
  vlev_set_extended_param_gid(p, 0);
  vlev_set_extended_param_group(p, nullptr);
  vlev_set_extended_param_subj(p, "s");
  vlev_set_extended_param_obj(p, "o");
  vlev_set_extended_param_exe(p, "/bin/x");
  vlev_set_extended_param_cmdargs(p, "x -y");
  vlev_set_extended_param_path(p, "/p");
  vlev_set_extended_param_file(p, "f");
  vlev_set_extended_param_desc(p, "d");
  vlev_set_extended_param_success(p, 1);
  // The unixtime setter is signed: -1 stays "-1", and INT64_MAX below prints all 19 digits.
  vlev_set_extended_param_unixtime(p, -1);
  vlev_set_extended_param_time(p, "12:00");
  EXPECT_EQ(contents(p), (std::map<std::string, std::string>{
                             {"uid", "4294967295"}, {"user", "root"}, {"gid", "0"}, {"group", ""},
                             {"subj", "s"}, {"obj", "o"}, {"exe", "/bin/x"},
                             {"cmdargs", "x -y"}, {"path", "/p"}, {"file", "f"}, {"desc", "d"},
                             {"success", "1"}, {"unixtime", "-1"}, {"time", "12:00"}}));
  vlev_set_extended_param_unixtime(p, INT64_MAX);
  EXPECT_EQ(contents(p)["unixtime"], "9223372036854775807");
  vlev_free_extended_params(p);
  vlev_set_extended_param_uid(nullptr, 1);  // nothing
}

// Only the names in the table count: each becomes an entry {"key": ".veltoevents.<name>",
// "enabled": "1"}, the values given are dropped, and "old" is no longer among the keys afterwards.
TEST(ExtendedParams, DeclaredInAnEventsSettings) {
  VlevExtendedEventParams *p = vlev_new_extended_event_params();
  vlev_set_extended_param(p, "user", "ignored value");
  vlev_set_extended_param_exe(p, "/bin/x");
  vlev_set_extended_param(p, "a\"b", "");
  // A name holding quotes and a comma stays one key, so entries are built as JSON objects and not
  // pasted together as text.
  vlev_set_extended_param(p, "x\", \"key\": \"y", "");
  JsonDoc event = parse_json(R"({"extend-message-params": {"old": {}}, "other": 1})");
  ASSERT_EQ(vlev_add_extended_params(event.root, p), 0);
  auto names = event.keys({"extend-message-params"});
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a\"b", "exe", "user", "x\", \"key\": \"y"}));
  for (const auto &name : names) {
    json_object *entry = event.at({"extend-message-params", name.c_str()});
    JsonDoc copy = parse_json(json_object_to_json_string(entry));
    EXPECT_EQ(copy.keys(), (std::vector<std::string>{"key", "enabled"})) << name;
    EXPECT_EQ(copy.text({"key"}), ".veltoevents." + name);
    EXPECT_EQ(copy.text({"enabled"}), "1");
  }
  EXPECT_NE(event.at({"other"}), nullptr);

  VlevExtendedEventParams *empty = vlev_new_extended_event_params();
  // An empty table still leaves an "extend-message-params" object, now with no members.
  ASSERT_EQ(vlev_add_extended_params(event.root, empty), 0);
  EXPECT_TRUE(event.keys({"extend-message-params"}).empty());
  ASSERT_NE(event.at({"extend-message-params"}), nullptr);

  const std::string before = json_object_to_json_string(event.root);
  // A null table is a no-op that succeeds, whereas a null event or a table whose GHashTable is
  // null gives -1.
  EXPECT_EQ(vlev_add_extended_params(event.root, nullptr), 0);
  EXPECT_EQ(json_object_to_json_string(event.root), before);
  EXPECT_EQ(vlev_add_extended_params(nullptr, p), -1);
  VlevExtendedEventParams tableless{nullptr};
  EXPECT_EQ(vlev_add_extended_params(event.root, &tableless), -1);
  vlev_free_extended_params(p);
  vlev_free_extended_params(empty);
}

}  // namespace
