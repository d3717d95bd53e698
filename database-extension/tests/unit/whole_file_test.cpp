/*
 * Tests for write_file_atomically. A new file's mode follows the process umask. Writing through a
 * symlink replaces the link's target while keeping the link and the target's permission bits.
 * Failed writes leave the target as it was. Directory entry counts show that no temporary file is
 * left behind.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>

#include <velto_test/files.h>
#include <velto_test/temp_dir.h>

#include "files/whole_file.h"

using namespace velto_test;
using qarn_files::atomic_write_result;
using qarn_files::write_file_atomically;
namespace fs = std::filesystem;

namespace {

mode_t modeOf(const std::string& path)
{
    struct stat st{};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    // Masks off the file-type bits, keeping the permission, setuid, setgid and sticky bits.
    return st.st_mode & 07777;
}

size_t entries(const std::string& dir) { return std::distance(fs::directory_iterator(dir), {}); }

TEST(WholeFile, NewFileGetsThePlainCreateMode)
{
    TempDir dir;
    // With umask 027, a create mode of 0666 becomes 0666 & ~027 = 0640, the value checked below.
    const mode_t old = umask(027);
    const atomic_write_result r = write_file_atomically(dir / "new", "text");
    // The umask is restored before any ASSERT, so a failing test cannot leave the process umask
    // changed.
    umask(old);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(read_file(dir / "new"), "text");
    EXPECT_EQ(modeOf(dir / "new"), 0640u);
    EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(WholeFile, ReplacedFileKeepsItsModeAndLinksStayLinks)
{
    TempDir dir;
    const std::string file = dir.write("real/pad", "old");
    ASSERT_EQ(chmod(file.c_str(), 0604), 0);
    fs::create_directory(dir / "links");
    fs::create_symlink("../real/pad", dir / "links/pad");
    ASSERT_TRUE(write_file_atomically(dir / "links/pad", "new").ok());
    EXPECT_TRUE(fs::is_symlink(dir / "links/pad"));
    EXPECT_EQ(read_file(file), "new");
    EXPECT_EQ(modeOf(file), 0604u);
    EXPECT_EQ(entries(dir / "real"), 1u);
    EXPECT_EQ(entries(dir / "links"), 1u);

    // A dangling link gets its target created.
    fs::create_symlink("../real/later", dir / "links/later");
    ASSERT_TRUE(write_file_atomically(dir / "links/later", "made").ok());
    EXPECT_EQ(read_file(dir / "real/later"), "made");
    EXPECT_TRUE(fs::is_symlink(dir / "links/later"));
}

TEST(WholeFile, FailuresLeaveTheTargetAndNoTemporary)
{
    TempDir dir;
    fs::create_directory(dir / "target-is-a-directory");
    atomic_write_result r = write_file_atomically(dir / "target-is-a-directory", "x");
    EXPECT_EQ(r.status, atomic_write_result::cannot_open);
    EXPECT_TRUE(fs::is_directory(dir / "target-is-a-directory"));

    qarn_files::atomic_write_options fallback;
    fallback.in_place_fallback = true;
    r = write_file_atomically(dir / "missing/pad", "x", fallback);
    EXPECT_EQ(r.status, atomic_write_result::cannot_open);
    // Only the directory made above remains: no missing parent is created and no temporary is
    // left.
    EXPECT_EQ(entries(dir.path()), 1u);
}

} // namespace
