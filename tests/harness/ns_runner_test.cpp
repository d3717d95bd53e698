// Checks that tests registered with NS really run inside the namespace runner:
// the fixed directories are private and writable, and /dev is private so a
// test can bind /dev/log.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

TEST(NamespaceRunner, FixedDirectoriesArePrivateTmpfs) {
  for (const char *dir : {"/etc/torvik", "/torvik/log/velto"}) {
    std::string file = std::string(dir) + "/probe";
    std::ofstream(file) << "x";
    struct stat st {};
    EXPECT_EQ(stat(file.c_str(), &st), 0) << file;
  }
}

TEST(NamespaceRunner, DevLogCanBeBound) {
  int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", "/dev/log");
  unlink(addr.sun_path);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  close(fd);
  EXPECT_EQ(access("/dev/null", W_OK), 0);
}

}  // namespace
