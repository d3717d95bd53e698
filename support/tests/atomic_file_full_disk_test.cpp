// The writer on a full file system: a small tmpfs, mounted inside the
// namespace runner, whose inodes and space are used up. The in-place
// fallback is for a folder that refuses new files, never for a full disk:
// the old file stays whole.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include <velto/atomic_file.h>
#include <velto_test/files.h>
#include <velto_test/temp_dir.h>

namespace {

using velto_support::atomic_write_options;
using velto_support::atomic_write_result;
using velto_support::write_file_atomically;
using velto_test::read_file;
using velto_test::TempDir;
using velto_test::write_file;

std::string link_text(const char* path) {
  char buffer[PATH_MAX];
  const ssize_t n = readlink(path, buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
}

bool in_private_mount_namespace() { return link_text("/proc/self/ns/mnt") != link_text("/proc/1/ns/mnt"); }

// A tmpfs of 1 MiB and 16 inodes over a fresh folder, unmounted at the end.
class SmallFileSystem {
 public:
  SmallFileSystem() {
    mounted_ = mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, "size=1m,nr_inodes=16,mode=0755") == 0;
  }
  ~SmallFileSystem() {
    if (mounted_) umount2(dir_.path().c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  std::string file(const std::string& name) const { return dir_.file(name); }

  // Makes files until no inode is left, then fills the space that remains.
  void use_up() {
    for (int n = 0;; ++n) {
      const int fd = open(file("filler-" + std::to_string(n)).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
      if (fd < 0) {
        ASSERT_EQ(errno, ENOSPC);
        break;
      }
      if (n == 0) {
        const std::string block(4096, 'f');
        while (write(fd, block.data(), block.size()) > 0) {
        }
      }
      close(fd);
    }
  }

 private:
  TempDir dir_{"velto-full-disk"};
  bool mounted_ = false;
};

TEST(AtomicFileFullDisk, FallbackNeverTruncatesTheOldFile) {
  ASSERT_TRUE(in_private_mount_namespace()) << "run inside the namespace runner";
  SmallFileSystem disk;
  ASSERT_TRUE(disk.mounted()) << "needs root";
  const std::string old_text(100000, 'o');
  write_file(disk.file("f"), old_text);
  disk.use_up();

  atomic_write_options fallback;
  fallback.in_place_fallback = true;
  for (const auto& options : {atomic_write_options{}, fallback}) {
    auto result = write_file_atomically(disk.file("f"), std::string(2 << 20, 'n'), 0644, options);
    EXPECT_EQ(result.status, atomic_write_result::cannot_open);
    EXPECT_EQ(result.error, ENOSPC);
    EXPECT_EQ(read_file(disk.file("f")), old_text) << "the old file is whole";
  }
}

}  // namespace
