// Environments hold registry references and give back only their own.
#include <gtest/gtest.h>

#include <veltoevents/veltoevents.h>

#include <velto/events.hpp>

#include "interface_helpers.h"

using namespace vlev_test;
using velto::events::environment;

namespace {

bool registry_answers() { return vlev_is_event_enabled("s1") == 1; }

class Environment : public ::testing::Test {
 protected:
  void SetUp() override { interface_tree(fx); }
  // Aims the settings root where nothing is, so vlev_init fails.
  void break_root() { path = missing.data(); }

  SettingsFixture fx;
  std::string missing = fx.dir() + "/missing";
};

TEST_F(Environment, RegistryGoesWithTheLastHolder) {
  {
    auto first = environment::create();
    ASSERT_TRUE(first.has_value());
    {
      auto second = environment::create();
      ASSERT_TRUE(second);
      EXPECT_TRUE(second->holds_reference());
    }
    EXPECT_TRUE(registry_answers());
  }
  EXPECT_FALSE(registry_answers());
}

TEST_F(Environment, MovedReferenceIsGivenBackOnce) {
  auto created = environment::create();
  ASSERT_TRUE(created);
  ASSERT_EQ(vlev_init(), 0);  // another holder
  {
    environment moved(std::move(*created));
    EXPECT_FALSE(created->holds_reference());
    environment assigned = environment::create().value();
    assigned = std::move(moved);  // gives back its own, takes the moved one
    EXPECT_TRUE(registry_answers());
  }
  EXPECT_TRUE(registry_answers()) << "the other holder's reference is intact";
  vlev_deinit();
  EXPECT_FALSE(registry_answers());
}

TEST_F(Environment, FailedInitIsReported) {
  break_root();
  auto created = environment::create();
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), "failed to init the veltoevents library");
}

// A default environment holds a reference only when its own init worked.
TEST_F(Environment, DefaultEnvironmentGivesBackOnlyItsOwnReference) {
  auto created = environment::create();
  ASSERT_TRUE(created);
  {
    environment beside;
    EXPECT_TRUE(beside.holds_reference());
  }
  EXPECT_TRUE(registry_answers()) << "the created environment still holds the registry";
}

TEST_F(Environment, DefaultEnvironmentWhoseInitFailedChangesNothing) {
  const char *root = path;
  break_root();
  {
    environment failed;
    EXPECT_FALSE(failed.holds_reference());
    path = const_cast<char *>(root);
    ASSERT_EQ(vlev_init(), 0);  // another holder, while it lives
  }
  EXPECT_TRUE(registry_answers());
  vlev_deinit();
}

}  // namespace
