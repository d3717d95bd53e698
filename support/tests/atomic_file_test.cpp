// The shared whole-file writer: the caller's mode, kept owners, symlinks
// followed, failures that leave the old file and no temporary one, the
// create-only and in-place options, loops and targets that are no regular
// file, names as long as the file system allows, and temporary files left by
// killed writers.
#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <velto/atomic_file.h>
#include <velto_test/files.h>
#include <velto_test/needs_root.h>
#include <velto_test/temp_dir.h>

namespace {

namespace fs = std::filesystem;
using velto_support::atomic_write_options;
using velto_support::atomic_write_result;
using velto_support::write_file_atomically;
using velto_test::read_file;
using velto_test::TempDir;
using velto_test::write_file;

size_t entries(const std::string& dir) { return static_cast<size_t>(std::distance(fs::directory_iterator(dir), {})); }

struct stat status_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st;
}

// Runs body as the unprivileged user 1000 in a child; its answer is the
// child's exit status.
int as_user(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgid(1000) != 0 || setuid(1000) != 0) _exit(100);
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// A new file gets the caller's mode whatever the umask; one replaced keeps
// the readers it had (another user sharing it, or none but its owner) and
// what its mode withheld of the rest, never a write bit for others or a
// special bit (a 0666 file made under umask 000 must not stay writable by
// everyone).
TEST(AtomicFile, FileGetsTheCallersModeWhateverTheUmask) {
  struct Case {
    const char* what;
    mode_t umask;
    int before;  // the mode of the file replaced; -1: a new file
    mode_t mode;
    mode_t expected;
  } cases[] = {
      {"new, umask 000", 0, -1, 0644, 0644},
      {"new, umask 077", 077, -1, 0644, 0644},
      {"new, narrow", 022, -1, 0600, 0600},
      {"wider replaced", 022, 0666, 0644, 0644},
      {"setuid replaced", 0, 04777, 0644, 0644},
      {"narrower replaced", 0, 0604, 0644, 0604},
      {"readers beyond the caller's kept", 077, 0644, 0600, 0644},
      {"the group's readers kept", 0, 0640, 0600, 0640},
      {"writable by all, a narrow caller", 0, 0666, 0600, 0644},
      {"set-id and execute bits, a narrow caller", 0, 06755, 0600, 0644},
      {"read-only kept", 0, 0444, 0644, 0444},
      {"nothing kept from none", 0, 0, 0644, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    if (c.before >= 0) {
      write_file(dir.file("f"), "old");
      ASSERT_EQ(chmod(dir.file("f").c_str(), static_cast<mode_t>(c.before)), 0);
    }
    const mode_t old_mask = umask(c.umask);
    auto result = write_file_atomically(dir.file("f"), "text\n", c.mode);
    umask(old_mask);
    if (geteuid() != 0 && c.before >= 0 && !(c.before & 0200)) {
      // Only root may replace a file it could not open for writing.
      EXPECT_FALSE(result.ok());
      EXPECT_EQ(result.error, EACCES);
      EXPECT_EQ(status_of(dir.file("f")).st_mode & 07777, static_cast<mode_t>(c.before)) << "left as it was";
      EXPECT_EQ(entries(dir.path()), 1u) << "no temporary file left";
      continue;
    }
    EXPECT_TRUE(result.ok()) << result.error;
    EXPECT_EQ(read_file(dir.file("f")), "text\n");
    EXPECT_EQ(status_of(dir.file("f")).st_mode & 07777, c.expected);
    EXPECT_EQ(entries(dir.path()), 1u) << "no temporary file left";
  }
}

TEST(AtomicFile, ReplacedFileKeepsOwners) {
  VELTO_NEEDS_ROOT();
  TempDir dir;
  write_file(dir.file("kept"), "old");
  ASSERT_EQ(chmod(dir.file("kept").c_str(), 0604), 0);
  ASSERT_EQ(chown(dir.file("kept").c_str(), 1000, 1000), 0);
  EXPECT_TRUE(write_file_atomically(dir.file("kept"), "new", 0644).ok());
  const struct stat st = status_of(dir.file("kept"));
  EXPECT_EQ(read_file(dir.file("kept")), "new");
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  EXPECT_EQ(st.st_uid, 1000u);
  EXPECT_EQ(st.st_gid, 1000u);
  EXPECT_EQ(entries(dir.path()), 1u);
}

// A file of user 1000 that its administrator gave to a group the user is
// no member of (adm), for that group to read: replaced by the user, who
// cannot give the new file that group, it still reads as before for the
// group's members, and for no other group.
// A file of user 1000 whose group (adm, 4) that user may not give a new
// file: replaced, it goes to the writer's group with no group bit (that
// group never read it); a caller that can rewrite it in place asks to keep
// its owners and finds it untouched.
TEST(AtomicFile, AGroupTheWriterCannotGiveKeepsReadingTheFile) {
  VELTO_NEEDS_ROOT();
  struct Case {
    const char* what;
    bool owners_or_nothing;
    int answer;  // 0 written, else the errno of cannot_open
    const char* text;
    gid_t group;
    mode_t mode;
  };
  const Case cases[] = {
      {"replaced", false, 0, "new", 1000, 0600},
      {"owners or nothing", true, EPERM, "old", 4, 0640},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ASSERT_EQ(chown(dir.path().c_str(), 1000, 1000), 0);
    const std::string file = dir.file("shared");
    write_file(file, "old");
    ASSERT_EQ(chown(file.c_str(), 1000, 4), 0);
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    atomic_write_options options;
    options.owners_or_nothing = c.owners_or_nothing;
    EXPECT_EQ(as_user([&] {
                const atomic_write_result result = write_file_atomically(file, "new", 0600, options);
                if (result.ok()) return 0;
                return result.status == atomic_write_result::cannot_open ? result.error : 255;
              }),
              c.answer);
    const struct stat st = status_of(file);
    EXPECT_EQ(read_file(file), c.text);
    EXPECT_EQ(st.st_uid, 1000u);
    EXPECT_EQ(st.st_gid, c.group);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_EQ(entries(dir.path()), 1u) << "no temporary file left";
  }
}

// A new file made as if it replaced another gets that one's owners where
// the writer may give them, and the mode a replaced file gets; a group it
// may not give leaves no group bit.
TEST(AtomicFile, ANewFileMadeAsIfReplacingTakesThatFilesOwnersAndReaders) {
  VELTO_NEEDS_ROOT();
  struct Case {
    const char* what;
    bool as_user_1000;
    gid_t model_group;
    mode_t model_mode;
    gid_t group;
    mode_t mode;
  };
  const Case cases[] = {
      {"root gives the group", false, 4, 06664, 4, 0644},
      {"a member's own group", true, 1000, 0640, 1000, 0640},
      {"a group the writer may not give", true, 4, 0640, 1000, 0600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ASSERT_EQ(chown(dir.path().c_str(), 1000, 1000), 0);
    struct stat model {};
    model.st_uid = 1000;
    model.st_gid = c.model_group;
    model.st_mode = S_IFREG | c.model_mode;
    atomic_write_options options;
    options.create_only = true;
    options.as_if_replacing = &model;
    const std::string file = dir.file("made");
    const auto write = [&] { return write_file_atomically(file, "new", 0600, options).ok() ? 0 : 1; };
    EXPECT_EQ(c.as_user_1000 ? as_user(write) : write(), 0);
    const struct stat st = status_of(file);
    EXPECT_EQ(read_file(file), "new");
    EXPECT_EQ(st.st_uid, 1000u);
    EXPECT_EQ(st.st_gid, c.group);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
  }
}

TEST(AtomicFile, SymlinkIsFollowedAndStaysALink) {
  TempDir dir;
  fs::create_directories(dir.file("real/sub"));
  write_file(dir.file("real/sub/target"), "old");
  ASSERT_EQ(chmod(dir.file("real/sub/target").c_str(), 0600), 0);
  fs::create_directories(dir.file("links"));
  fs::create_symlink("../real/sub/target", dir.file("links/relative"));
  fs::create_symlink(dir.file("real/sub/target"), dir.file("links/absolute"));
  fs::create_symlink("../real/sub/later", dir.file("links/dangling"));
  for (const char* link : {"links/relative", "links/absolute"}) {
    SCOPED_TRACE(link);
    EXPECT_TRUE(write_file_atomically(dir.file(link), link, 0644).ok());
    EXPECT_TRUE(fs::is_symlink(dir.file(link)));
    EXPECT_EQ(read_file(dir.file("real/sub/target")), link);
    EXPECT_EQ(status_of(dir.file("real/sub/target")).st_mode & 07777, 0600u);
  }
  EXPECT_TRUE(write_file_atomically(dir.file("links/dangling"), "made", 0644).ok());
  EXPECT_TRUE(fs::is_symlink(dir.file("links/dangling")));
  EXPECT_EQ(read_file(dir.file("real/sub/later")), "made");
  EXPECT_EQ(entries(dir.file("links")), 3u) << "nothing written beside the links";
  EXPECT_EQ(entries(dir.file("real/sub")), 2u);
}

// A write that fails half-way (the file-size limit here) leaves the old file
// and no temporary file.
TEST(AtomicFile, FailedWriteLeavesTheOldFileAndNoTemporary) {
  TempDir dir;
  write_file(dir.file("f"), "old");
  rlimit saved {};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  small.rlim_cur = 1024;
  auto previous = signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &small);
  auto result = write_file_atomically(dir.file("f"), std::string(4096, 'x'), 0644);
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);
  EXPECT_EQ(result.status, atomic_write_result::cannot_write);
  EXPECT_EQ(result.error, EFBIG);
  EXPECT_EQ(read_file(dir.file("f")), "old");
  EXPECT_EQ(entries(dir.path()), 1u);

  // A missing directory: nothing can be opened.
  result = write_file_atomically(dir.file("no/such/f"), "x", 0644);
  EXPECT_EQ(result.status, atomic_write_result::cannot_open);
  EXPECT_EQ(result.error, ENOENT);
}

// A file the writer could not open for writing is not replaced, though its
// directory would let a new file take its place.
TEST(AtomicFile, UnwritableTargetIsNotReplaced) {
  VELTO_NEEDS_ROOT();
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  write_file(dir.file("root-owned"), "old");
  ASSERT_EQ(chmod(dir.file("root-owned").c_str(), 0644), 0);
  EXPECT_EQ(as_user([&] {
              auto result = write_file_atomically(dir.file("root-owned"), "new", 0644);
              return result.status == atomic_write_result::cannot_open && result.error == EACCES ? 0 : 1;
            }),
            0);
  EXPECT_EQ(read_file(dir.file("root-owned")), "old");
  EXPECT_EQ(status_of(dir.file("root-owned")).st_uid, 0u);
  EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(AtomicFile, CreateOnlyIfAbsent) {
  TempDir dir;
  atomic_write_options create_only;
  create_only.create_only = true;
  EXPECT_TRUE(write_file_atomically(dir.file("f"), "first", 0644, create_only).ok());
  auto again = write_file_atomically(dir.file("f"), "second", 0644, create_only);
  EXPECT_EQ(again.status, atomic_write_result::exists);
  EXPECT_EQ(read_file(dir.file("f")), "first");
  EXPECT_EQ(entries(dir.path()), 1u);
}

// Where no temporary file can be made beside the target, the option rewrites
// the target itself; without it nothing is written.
TEST(AtomicFile, InPlaceFallback) {
  VELTO_NEEDS_ROOT();
  TempDir dir;
  write_file(dir.file("f"), "old");
  ASSERT_EQ(chown(dir.file("f").c_str(), 1000, 1000), 0);
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);  // user 1000 may not add files
  EXPECT_EQ(as_user([&] {
              auto refused = write_file_atomically(dir.file("f"), "new", 0644);
              if (refused.status != atomic_write_result::cannot_open || read_file(dir.file("f")) != "old") return 1;
              atomic_write_options fallback;
              fallback.in_place_fallback = true;
              return write_file_atomically(dir.file("f"), "new", 0644, fallback).ok() ? 0 : 2;
            }),
            0);
  EXPECT_EQ(read_file(dir.file("f")), "new");
  EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(AtomicFile, SymlinkLoopIsRefused) {
  TempDir dir;
  fs::create_symlink("loop", dir.file("loop"));
  fs::create_symlink("b", dir.file("a"));
  fs::create_symlink("a", dir.file("b"));
  for (const char* link : {"loop", "a", "b"}) {
    SCOPED_TRACE(link);
    for (const bool fallback : {false, true}) {
      atomic_write_options options;
      options.in_place_fallback = fallback;
      auto result = write_file_atomically(dir.file(link), "text", 0644, options);
      EXPECT_EQ(result.status, atomic_write_result::cannot_open);
      EXPECT_EQ(result.error, ELOOP);
    }
    EXPECT_TRUE(fs::is_symlink(dir.file(link)));
  }
  EXPECT_EQ(fs::read_symlink(dir.file("loop")), "loop");
  EXPECT_EQ(entries(dir.path()), 3u);
}

// A target that exists but is no regular file, named directly or through a
// link, is left as it is.
TEST(AtomicFile, TargetThatIsNoRegularFileIsRefused) {
  VELTO_NEEDS_ROOT();
  TempDir dir;
  fs::create_directories(dir.file("nodes/folder"));
  ASSERT_EQ(mkfifo(dir.file("nodes/fifo").c_str(), 0600), 0);
  ASSERT_EQ(mknod(dir.file("nodes/null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << "needs root";
  struct Case {
    const char* node;
    mode_t type;
    int error;
  };
  const Case cases[] = {
      {"folder", S_IFDIR, EISDIR},
      {"fifo", S_IFIFO, EINVAL},
      {"null", S_IFCHR, EINVAL},
  };
  for (const auto& c : cases) {
    const std::string node = dir.file(std::string("nodes/") + c.node);
    const std::string link = dir.file(std::string("link-to-") + c.node);
    fs::create_symlink(node, link);
    for (const std::string& path : {node, link}) {
      SCOPED_TRACE(path);
      for (const bool fallback : {false, true}) {
        atomic_write_options options;
        options.in_place_fallback = fallback;
        auto result = write_file_atomically(path, "text", 0644, options);
        EXPECT_EQ(result.status, atomic_write_result::cannot_open);
        EXPECT_EQ(result.error, c.error);
      }
      struct stat st {};
      ASSERT_EQ(lstat(node.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & S_IFMT, c.type);
      EXPECT_TRUE(fs::is_symlink(link));
    }
  }
  EXPECT_EQ(entries(dir.file("nodes")), 3u) << "no temporary file left";
  EXPECT_EQ(entries(dir.path()), 4u);
}

// The temporary file's name does not grow with the target's: a name of any
// length the file system takes can be written, new or replaced.
TEST(AtomicFile, NamesUpToTheLimitCanBeWritten) {
  TempDir dir;
  for (const size_t length : {200u, 242u, 250u, 255u}) {
    SCOPED_TRACE(length);
    const std::string target = dir.file(std::string(length, 'n'));
    for (const char* text : {"first", "second"}) {
      auto result = write_file_atomically(target, text, 0644);
      EXPECT_TRUE(result.ok()) << result.error;
      EXPECT_EQ(read_file(target), text);
    }
    atomic_write_options create_only;
    create_only.create_only = true;
    const std::string fresh = dir.file(std::string(length, 'c'));
    EXPECT_TRUE(write_file_atomically(fresh, "made", 0644, create_only).ok());
    EXPECT_EQ(read_file(fresh), "made");
  }
  EXPECT_EQ(entries(dir.path()), 8u) << "no temporary file left";
}

std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

// Kills a writer of target half-way (the file-size limit's signal) and
// answers the temporary file it left behind.
std::string killed_write(const std::string& dir, const std::string& target) {
  const auto before = names_in(dir);
  const pid_t pid = fork();
  if (pid == 0) {
    rlimit limit {4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    rlimit no_core {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    signal(SIGXFSZ, SIG_DFL);
    write_file_atomically(target, std::string(1 << 16, 'k'), 0644);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
  std::string left;
  for (const auto& name : names_in(dir))
    if (!before.count(name)) left = dir + "/" + name;
  EXPECT_FALSE(left.empty()) << "the killed writer left its temporary file";
  return left;
}

void age(const std::string& path, int seconds) {
  timeval times[2] {};
  times[0].tv_sec = times[1].tv_sec = time(nullptr) - seconds;
  EXPECT_EQ(utimes(path.c_str(), times), 0) << path;
}

// A writer removes the temporary files that earlier writers of any file of
// the folder left more than a minute ago (a created file is never written
// again, and readers of the folder must skip what is left); recent ones stay.
TEST(AtomicFile, StaleTemporaryFilesOfTheFolderAreRemoved) {
  TempDir dir;
  write_file(dir.file("a"), "old a");
  write_file(dir.file("b"), "old b");
  const std::string stale_a = killed_write(dir.path(), dir.file("a"));
  const std::string recent_a = killed_write(dir.path(), dir.file("a"));
  const std::string stale_b = killed_write(dir.path(), dir.file("b"));
  age(stale_a, 120);
  age(recent_a, 30);
  age(stale_b, 120);
  EXPECT_EQ(read_file(dir.file("a")), "old a");
  EXPECT_EQ(entries(dir.path()), 5u);
  for (const std::string& left : {stale_a, recent_a, stale_b})
    EXPECT_TRUE(velto_support::is_temporary_file_name(fs::path(left).filename().string())) << left;

  EXPECT_TRUE(write_file_atomically(dir.file("c"), "new c", 0644).ok());
  EXPECT_EQ(read_file(dir.file("c")), "new c");
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"a", "b", "c", fs::path(recent_a).filename()}));
}

// A clock set back since a writer was killed leaves its temporary file
// dated in the future: as stale as an old one once it is more than a minute
// away; one dated a little ahead (a file server's clock) stays.
TEST(AtomicFile, TemporaryFilesDatedInTheFutureAreStaleToo) {
  TempDir dir;
  write_file(dir.file("a"), "old a");
  const std::string far_ahead = killed_write(dir.path(), dir.file("a"));
  const std::string just_ahead = killed_write(dir.path(), dir.file("a"));
  age(far_ahead, -24 * 3600);
  age(just_ahead, -30);
  EXPECT_TRUE(write_file_atomically(dir.file("a"), "new a", 0644).ok());
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"a", fs::path(just_ahead).filename()}));
}

TEST(AtomicFile, TemporaryFileNames) {
  for (const char* name : {".velto-tmp-0123abcd-abcdefgh", ".velto-tmp-ffffffff-zzzzzzzz"})
    EXPECT_TRUE(velto_support::is_temporary_file_name(name)) << name;
  for (const char* name : {"velto-tmp-0123abcd-abcdefgh", ".velto-tmp-0123abcd-abcdefg", ".velto-tmp-0123abcd-abcdefghi",
                           ".velto-tmp-0123ABCD-abcdefgh", ".velto-tmp-0123abcd-abcdEfgh", ".velto-tmp-0123abcd_abcdefgh",
                           ".velto-tmp-", "", "a.lock"})
    EXPECT_FALSE(velto_support::is_temporary_file_name(name)) << name;
}

// Whether a process holds the file's lock (a writer holds its temporary
// file's from just after making it until its rename).
bool locked(const std::string& file) {
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);
  return held;
}

// A writer held up for more than a minute (here: stopped) is still writing:
// another writer of the same file leaves its temporary file alone, and both
// writes end whole.
TEST(AtomicFile, ALiveWritersTemporaryFileIsKept) {
  TempDir dir;
  write_file(dir.file("a"), "old a");
  const std::string slow_text(64 << 20, 's');
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::fflush(nullptr);
    const pid_t writer = fork();
    if (writer == 0) _exit(write_file_atomically(dir.file("a"), slow_text, 0644).ok() ? 0 : 1);
    // Stopped as soon as its temporary file shows, before its rename.
    std::string temporary;
    while (temporary.empty() && waitpid(writer, nullptr, WNOHANG) == 0)
      for (const auto& name : names_in(dir.path()))
        if (velto_support::is_temporary_file_name(name)) temporary = dir.file(name);
    // Stopped too late (its write ended) or too soon (its temporary file made
    // but not yet locked, which a busy machine shows now and then): again.
    if (temporary.empty() || kill(writer, SIGSTOP) != 0 ||
        (waitpid(writer, nullptr, WUNTRACED), !fs::exists(temporary) || !locked(temporary))) {
      kill(writer, SIGKILL);
      waitpid(writer, nullptr, 0);
      std::error_code ignored;
      if (!temporary.empty()) fs::remove(temporary, ignored);  // a killed writer's
      continue;
    }
    age(temporary, 120);
    EXPECT_TRUE(write_file_atomically(dir.file("a"), "other a", 0644).ok());
    EXPECT_TRUE(fs::exists(temporary)) << "a live writer's temporary file was removed";
    kill(writer, SIGCONT);
    int status = 0;
    waitpid(writer, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the stopped writer's write failed: " << status;
    EXPECT_EQ(read_file(dir.file("a")).size(), slow_text.size()) << "the later rename wins";
    EXPECT_EQ(entries(dir.path()), 1u);
    return;
  }
  FAIL() << "no writer could be stopped during its write";
}

TEST(AtomicFile, WriteAllWritesEverything) {
  TempDir dir;
  const std::string path = dir.file("w");
  write_file(path, "");
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::string text(1 << 20, 'y');
  EXPECT_TRUE(velto_support::write_all(fd, text));
  // At an offset, past the end too, the descriptor's own offset left alone.
  EXPECT_TRUE(velto_support::write_all_at(fd, text, 16));
  EXPECT_TRUE(velto_support::write_all_at(fd, "end", (1 << 20) + 32));
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 1 << 20);
  close(fd);
  EXPECT_EQ(read_file(path), text.substr(0, 16) + text + std::string(16, '\0') + "end");
}

}  // namespace
