// The object interface's journal sends through the registry's transport.
#include <gtest/gtest.h>

#include <veltoevents/veltoevents.h>

#include <velto/events.hpp>

#include "interface_helpers.h"

using namespace vlev_test;
using namespace velto::events;

namespace {

TEST(CppJournal, UnsetFacilityAndLevelBecomeUserNotice) {
  SettingsFixture fx;
  interface_tree(fx);
  // Records sent to /dev/log land here and are read back with drain.
  SyslogPeer dev_log("/dev/log", 300);
  auto env = environment::create();
  ASSERT_TRUE(env);
  auto cfg = config::configuration::load().value();
  journal::journal sink(cfg);

  EXPECT_EQ(sink.register_event(journal::event("c1").with_extended_param("a", "b")), std::nullopt);
  auto records = drain(dev_log);
  ASSERT_EQ(records.size(), 1u) << "no \"unknown facility/priority\" record";
  // Unset facility and level give priority 13, user facility 8 plus notice 5, in one record only.
  EXPECT_EQ(records[0].rfind("<13>", 0), 0u) << records[0];
  EXPECT_NE(records[0].find(R"(veltoevents: type="c1" a="b")"), std::string::npos) << records[0];

  EXPECT_EQ(sink.register_event(journal::event("c1").with_level(2).with_facility(24)),
            std::nullopt);
  records = drain(dev_log);
  ASSERT_EQ(records.size(), 1u);
  // Given values simply add: facility 24 plus level 2 gives 26.
  EXPECT_EQ(records[0].rfind("<26>", 0), 0u) << records[0];
}

}  // namespace
