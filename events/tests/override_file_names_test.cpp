// An override file of any name the file system takes is switched through:
// its lock file fits beside it however long the name.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include <veltoevents/veltoevents.h>

#include "settings_fixture.h"

using namespace vlev_test;

namespace {

TEST(OverrideFileNames, SwitchesWorkForNamesUpToTheLongest) {
  for (const size_t length : {size_t{NAME_MAX - 5}, size_t{NAME_MAX - 4}, size_t{NAME_MAX}}) {
    SCOPED_TRACE(length);
    SettingsFixture fx;
    fx.group("g", "{}").event("g", "e", "{}");
    const std::string file = fx.dir() + "/" + std::string(length, 'o');
    override_path = const_cast<char *>(file.c_str());
    ASSERT_EQ(vlev_init(), 0);
    EXPECT_EQ(vlev_disable_event("e"), 0);
    EXPECT_EQ(vlev_set_event_param("e", nullptr, "p", "\"v\""), 0);
    EXPECT_EQ(read_json(file).text({"e", "enabled"}), "0");
    EXPECT_EQ(read_json(file).text({"e", "p"}), "v");
    vlev_deinit();
  }
}

}  // namespace
