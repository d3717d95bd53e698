// Every value a writer accepts is read back from its file by another
// process: a value nested so deep that the file would no longer be read is
// refused, and the file stays as it was.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <veltoevents/veltoevents.h>

#include "processes.h"
#include "settings_fixture.h"

using namespace vlev_test;

namespace {

// The file reader takes 31 objects and arrays nested in one another.
constexpr int kReadable = 31;

std::string nested(int levels) {
  return std::string(static_cast<size_t>(levels), '[') + "1" + std::string(static_cast<size_t>(levels), ']');
}

std::string compact(const std::string &json) {
  JsonDoc doc = parse_json(json);
  return doc ? json_object_to_json_string_ext(doc.root, JSON_C_TO_STRING_PLAIN) : "<no JSON: " + json + ">";
}

struct Writer {
  const char *name;
  const char *section;  // or null
  int objects_around;   // in its file
  bool event_file;      // else the override file
};

const Writer kWriters[] = {
    {"vlev_set_event_param", nullptr, 2, false},
    {"vlev_set_event_param with a section", "message-params", 3, false},
    {"vlev_set_default_custom_event_param", nullptr, 1, true},
    {"vlev_set_default_custom_event_param with a section", "extra", 2, true},
};

int write_value(const Writer &w, const std::string &value) {
  return w.event_file ? vlev_set_default_custom_event_param("mine", w.section, "deep", value.c_str())
                      : vlev_set_event_param("off", w.section, "deep", value.c_str());
}

TEST(JsonNesting, WhatIsWrittenIsReadBackByAnotherProcess) {
  for (const Writer &w : kWriters) {
    SCOPED_TRACE(w.name);
    SettingsFixture fx;
    fx.group("g", "{}")
        .event("g", "off", R"({"enabled": "0", "message-params": {"message_id": "off"}})")
        .event("custom-events", "mine", R"({"is-custom": "1"})");
    ASSERT_EQ(vlev_init(), 0);
    const int deepest = kReadable - w.objects_around;
    ASSERT_EQ(write_value(w, nested(deepest)), 0);

    const std::string read_back = in_another_process([&] {
      if (vlev_init() != 0) return std::string("<init failed>");
      std::string text = "enabled " + std::to_string(vlev_is_event_enabled("off")) + "; ";
      char *value = vlev_get_event_param(w.event_file ? "mine" : "off", w.section, "deep");
      text += value ? compact(value) : "<none>";
      std::free(value);
      return text;
    });
    EXPECT_EQ(read_back, "enabled 0; " + compact(nested(deepest)));

    const std::string override_file = read_file(fx.override_file());
    const std::string event_file = read_file(fx.event_file("custom-events", "mine"));
    testing::internal::CaptureStderr();
    EXPECT_EQ(write_value(w, nested(deepest + 1)), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "veltoevents: invalid parameter value: " + nested(deepest + 1) + ": nested " +
                  std::to_string(deepest + 1) + " deep where at most " + std::to_string(deepest) + " can be read\n");
    EXPECT_EQ(read_file(fx.override_file()), override_file);
    EXPECT_EQ(read_file(fx.event_file("custom-events", "mine")), event_file);
    vlev_deinit();
  }
}

}  // namespace
