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
    // Loaded once the tree is there.
    env.emplace(environment::create());
    ASSERT_TRUE(*env);
    cfg.emplace(config::configuration::load().value());
  }

  SettingsFixture fx;
  std::optional<result<environment>> env;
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

// An id, section, name or path cut at its NUL would name another event,
// group or file: each is refused with the call's own error text, and no
// other event is switched, sent or listed.
TEST_F(BuilderTexts, IdsHoldingANulNameNoOtherEvent) {
  write_text(fx.notifyrc_file(), "[Global]\nIconName=watcher\n");
  const std::string before = snapshot(fx.dir());
  const auto error_of = [](const auto &answer) { return answer ? std::string("<no error>") : answer.error(); };
  EXPECT_EQ(config::event("s1\0x"s, true).disable(), "failed to disable event");
  EXPECT_EQ(config::event("s-off\0x"s, false).enable(), "failed to enable event");
  EXPECT_EQ(error_of(config::event::load("s1\0x"s)), "event not exists");
  EXPECT_EQ(error_of(config::event("s1\0x"s, true).to_json()), "failed to get JSON object");
  EXPECT_EQ(error_of(config::group::load("shipped\0x"s)), "failed to get JSON object");
  const config::event s1 = config::event::load("s1").value();
  EXPECT_EQ(error_of(s1.get_attribute("message-params\0x"s, "name_en")), "failed to get value");
  EXPECT_EQ(error_of(s1.get_attribute("message-params", "name_en\0x"s)), "failed to get value");
  EXPECT_EQ(cfg->add_event_to_notifyrc("c1\0x"s, fx.notifyrc_file()), "failed to add event to notifyrc");
  EXPECT_EQ(cfg->add_event_to_notifyrc("c1", fx.notifyrc_file() + "\0x"s), "failed to add event to notifyrc");
  EXPECT_EQ(vlev_is_event_enabled("s1"), 1);
  EXPECT_EQ(vlev_is_event_enabled("s-off"), 0);
  EXPECT_EQ(snapshot(fx.dir()), before) << "no file changed";

  SyslogPeer dev_log("/dev/log", 300);
  journal::journal sink(*cfg);
  EXPECT_EQ(sink.register_event(journal::event("c1\0x"s).with_extended_param("a", "v")), "failed to register event");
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
