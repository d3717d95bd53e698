// The shared writer over chains of symlinks: every link stays a link and the
// file at the end of the chain takes the text, whether it exists or not.
#include <gtest/gtest.h>

#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <velto/atomic_file.h>
#include <velto_test/files.h>
#include <velto_test/temp_dir.h>

namespace {

using velto_support::write_file_atomically;
using velto_test::read_file;
using velto_test::TempDir;

bool is_link(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

struct Chain {
  const char* name;
  bool absolute;    // links hold absolute paths, else relative ones
  bool end_exists;  // the chain ends in a file, else in a missing name
  const char* end_folder;  // folder of the end: "" beside the links
};

TEST(AtomicFileLinks, ChainsAreFollowedToTheirEnd) {
  const Chain chains[] = {
      {"relative, missing end", false, false, ""},
      {"absolute, missing end", true, false, ""},
      {"relative, existing end", false, true, ""},
      {"into another folder, missing end", false, false, "other/"},
  };
  for (const Chain& chain : chains) {
    SCOPED_TRACE(chain.name);
    TempDir dir;
    mkdir(dir.file("other").c_str(), 0755);
    const std::string a = dir.file("a"), b = dir.file("b"), c = dir.file(std::string(chain.end_folder) + "c");
    if (chain.end_exists) velto_test::write_file(c, "old\n");
    ASSERT_EQ(symlink(chain.absolute ? b.c_str() : "b", a.c_str()), 0);
    const std::string to_c = chain.absolute ? c : std::string(chain.end_folder) + "c";
    ASSERT_EQ(symlink(to_c.c_str(), b.c_str()), 0);

    ASSERT_TRUE(write_file_atomically(a, "new\n", 0644).ok());
    EXPECT_TRUE(is_link(a)) << "a stays a link";
    EXPECT_TRUE(is_link(b)) << "b stays a link";
    EXPECT_EQ(read_file(c), "new\n");
    EXPECT_EQ(read_file(a), "new\n");
  }
}

}  // namespace
