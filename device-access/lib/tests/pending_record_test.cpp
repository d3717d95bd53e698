// The record that the rule files lag behind a switch, beside an admin
// configuration of any name the file system takes.
#include <climits>
#include <cstddef>
#include <filesystem>
#include <iterator>
#include <string>

#include "test_support.h"
#include "zolk/switches.h"

namespace zolk {
namespace {

// How many names the folder holds.
std::ptrdiff_t entries_in(std::string const& dir) {
  return std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator());
}

// A switch as the tool makes it: the record first, then the save, both
// under the configuration's lock; the commit then clears the record.
TEST(PendingRecord, ASwitchIsRecordedBesideConfigurationsOfEveryNameLength) {
  struct case_t {
    std::size_t length;
    bool record_named_plainly;  // "<configuration>.pending", as records left earlier are
  };
  std::size_t const suffix = std::string(".pending").size();
  case_t const cases[] = {
      {1, true},
      {NAME_MAX - suffix, true},
      {NAME_MAX - suffix + 1, false},
      {NAME_MAX - 3, false},
      {NAME_MAX, false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.length);
    testing::temp_dir_t dir;
    std::string const path = dir.file(std::string(c.length, 'c'));
    configuration_t configuration = load(path);
    configuration.state = true;
    EXPECT_NO_THROW(with_configuration_locked(path, [&] {
      mark_rule_files_pending(path);
      save(configuration, path);
    }));
    EXPECT_TRUE(load(path).state);
    EXPECT_TRUE(rule_files_pending(path));
    EXPECT_EQ(testing::run_in_child([&] { return rule_files_pending(path) ? 0 : 1; }), 0)
        << "another process finds the record";
    EXPECT_EQ(entries_in(dir.path()), 3) << "the configuration, its lock and the record";
    if (c.record_named_plainly) {
      EXPECT_TRUE(testing::path_exists(path + ".pending"));
    }

    EXPECT_NO_THROW(with_configuration_locked(path, [&] { clear_rule_files_pending(path); }));
    EXPECT_FALSE(rule_files_pending(path));
    EXPECT_EQ(entries_in(dir.path()), 2) << "the record is gone";
  }
}

}  // namespace
}  // namespace zolk
