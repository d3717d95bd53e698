// Texts given to the builders go whole or not at all: a title, group id,
// parameter name or value holding a NUL (which the core's texts end at) is
// refused, not stored cut; and ids in error texts stay on one line.
#include <gtest/gtest.h>

#include <string>

#include <veltoevents/veltoevents.h>

#include <velto/events.hpp>

#include "custom_tree.h"
#include "interface_helpers.h"

using namespace vlev_test;
using namespace velto::events;
using namespace std::string_literals;

namespace {

class BuilderTexts : public testing::Test {
 protected:
  void SetUp() override {
    interface_tree(fx);
    ASSERT_TRUE(env);
    cfg.emplace(config::configuration::load().value());
  }

  SettingsFixture fx;
  result<environment> env = environment::create();
  std::optional<config::configuration> cfg;
};

TEST_F(BuilderTexts, TextsHoldingANulAreRefused) {
  const std::string before = snapshot(fx.dir());
  const localized_text cut("ok\0\xc3\xa9"s, "да");
  struct Case {
    const char *what;
    result<std::string> answer;
    std::string error;
  };
  const Case cases[] = {
      {"group title", cfg->create_custom_group(config::custom_group("g1").with_description(cut)),
       "bad custom group description: it holds a NUL"},
      {"event title",
       cfg->create_custom_event(config::custom_event("e1").with_group_id("custom-events").with_description(cut)),
       "bad custom event description: it holds a NUL"},
      {"group id", cfg->create_custom_event(config::custom_event("e2").with_group_id("custom-events\0x"s)),
       "bad custom event group id: custom-events\\x00x"},
      {"parameter name",
       cfg->create_custom_event(
           config::custom_event("e3").with_group_id("custom-events").with_extended_param("ok\0\xc2\x85"s, "")),
       "bad extended parameter: ok\\x00\\xc2\\x85"},
  };
  for (const Case &c : cases) {
    ASSERT_FALSE(c.answer) << c.what;
    EXPECT_EQ(c.answer.error(), c.error) << c.what;
  }
  EXPECT_EQ(snapshot(fx.dir()), before) << "nothing created";

  SyslogPeer dev_log("/dev/log", 300);
  journal::journal sink(*cfg);
  EXPECT_EQ(sink.register_event(journal::event("c1").with_extended_param("a", "v\0rest"s)),
            "bad extended parameter: a");
  EXPECT_EQ(sink.register_event(journal::event("c1").with_extended_param("a\0b"s, "v")),
            "bad extended parameter: a\\x00b");
  EXPECT_TRUE(drain(dev_log).empty()) << "nothing sent";
}

TEST_F(BuilderTexts, IdsInErrorTextsAreEscaped) {
  const std::string id = "a\nb\xc2\x85" "c";
  const std::string shown = "a\\x0ab\\xc2\\x85c";
  auto group = cfg->create_custom_group(config::custom_group(id).with_description({"N", "Н"}));
  ASSERT_FALSE(group);
  EXPECT_EQ(group.error(), "bad custom group id: " + shown);
  auto event = cfg->create_custom_event(config::custom_event(id).with_group_id("custom-events"));
  ASSERT_FALSE(event);
  EXPECT_EQ(event.error(), "bad custom event id: " + shown);
}

}  // namespace
