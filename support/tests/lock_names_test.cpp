// Lock files of stores of any name length: a name too long to take the
// suffix still gets a lock of its own, which every process finds.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include <velto/file_lock.h>
#include <velto_test/temp_dir.h>

namespace {

using velto_support::exclusive_file_lock;
using velto_support::lock_path_beside;

// Everything after the last slash; for a path without one, rfind gives npos and npos + 1 wraps to
// 0, so the whole path is the name.
std::string name_of(const std::string& path) { return path.substr(path.rfind('/') + 1); }

TEST(LockNames, EveryNameLengthGetsALockOfItsOwn) {
  velto_test::TempDir dir;
  // Lengths around the limit: with NAME_MAX 255, a 250-character name plus the five-character
  // ".lock" is exactly 255, while 251 and 255 no longer fit the plain suffix.
  for (const size_t length : {size_t{1}, size_t{NAME_MAX - 5}, size_t{NAME_MAX - 4}, size_t{NAME_MAX}}) {
    SCOPED_TRACE(length);
    const std::string store = dir.file(std::string(length, 's'));
    const std::string lock_path = lock_path_beside(store);
    EXPECT_LE(name_of(lock_path).size(), size_t{NAME_MAX});
    EXPECT_EQ(lock_path.substr(0, dir.path().size() + 1), dir.path() + "/") << "beside the store";
    EXPECT_EQ(lock_path_beside(store), lock_path) << "the same in every process";
    auto lock = exclusive_file_lock::acquire(lock_path);
    EXPECT_TRUE(lock.held()) << lock.error();
  }
  EXPECT_EQ(lock_path_beside(dir.file(std::string(NAME_MAX - 5, 's'))),
            dir.file(std::string(NAME_MAX - 5, 's') + ".lock"))
      << "names that fit keep the plain suffix";
  // Both names are NAME_MAX long and differ only in their last character, so a shortened lock name
  // must still depend on it.
  const std::string start(NAME_MAX - 1, 'x');
  EXPECT_NE(lock_path_beside(dir.file(start + "a")), lock_path_beside(dir.file(start + "b")))
      << "long names that share their start";
  EXPECT_EQ(lock_path_beside("relative-store"), "relative-store.lock");
}

}  // namespace
