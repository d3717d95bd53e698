// Generating and removing the classification udev rules file.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>

#include "test_support.h"
#include "velto_test/needs_root.h"
#include "zolk/classification.h"

namespace zolk::classification {
namespace {

using testing::data_path;
using testing::logic_error_text;
using testing::path_exists;
using testing::read_file;
using testing::temp_dir_t;

// One golden case: the metadata file to load, the force_deny switch given to generate and text,
// and the rules file expected.
struct golden_case_t {
  char const* metadata;
  bool force_deny;
  char const* golden;
};

// For each case and both audit settings, text must equal the golden exactly and the written file
// must be the golden followed by one more line.
TEST(ClassificationGenerate, MatchesTheGoldenFilesWhateverTheAuditSwitch) {
  golden_case_t const cases[] = {
      {"classification.conf", false, "classification.rules"},
      {"classification.conf", true, "classification-forced.rules"},
      {"classification-no-rules.conf", false, "classification-no-rules.rules"},
      {"classification-no-dac.conf", true, "classification-no-dac.rules"},
  };
  temp_dir_t dir;
  std::string path = dir / "99-zolk-classification.rules";
  for (auto const& c : cases) {
    metadata::metadata_t m = metadata::load(data_path(c.metadata).c_str());
    for (bool audit : {false, true}) {
      SCOPED_TRACE(std::string(c.golden) + (audit ? " with audit" : ""));
      // The old content is longer than some goldens, so a file rewritten in place would keep a
      // stale tail and fail the comparison.
      dir.write("99-zolk-classification.rules", "old content that is longer than some of the goldens\n");
      generate(m, c.force_deny, audit, path.c_str());
      EXPECT_EQ(text(m, c.force_deny), read_file(data_path(c.golden)));
      // The file ends with the line that records its rule set.
      std::string const written = read_file(path);
      std::string const golden = read_file(data_path(c.golden));
      EXPECT_EQ(written.substr(0, golden.size()), golden);
      // rfind with start 0 only matches at position 0, so this checks that the remainder begins
      // with the rule-set assignment.
      EXPECT_EQ(written.substr(golden.size()).rfind("ENV{ZOLK_RULE_SET}=\"", 0), 0u) << written.substr(golden.size());
      // Exactly one newline after the golden part means the rule-set record is a single line.
      EXPECT_EQ(std::count(written.begin() + static_cast<long>(golden.size()), written.end(), '\n'), 1);
    }
  }
}

TEST(ClassificationGenerate, ReportsCreateAndWriteFailures) {
  temp_dir_t dir;
  metadata::metadata_t m = metadata::load(data_path("classification.conf").c_str());
  std::string in_missing_dir = dir / "missing/x.rules";
  // The message carries the system error text of the failed creation.
  EXPECT_EQ(logic_error_text([&] { generate(m, false, false, in_missing_dir.c_str()); }),
            "Unable to create file " + in_missing_dir + ": No such file or directory");

  std::string path = dir.write("x.rules", "# old\n");
  // The child process takes the 100-byte file size limit and ignores SIGXFSZ, so the write fails
  // with "File too large" without touching the test process.
  int status = testing::run_in_child([&] {
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {100, 100};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::string text = logic_error_text([&] { generate(m, false, false, path.c_str()); });
    return text == "Unable to write file " + path + ": File too large" ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
  // A failed write must leave the previous file whole.
  EXPECT_EQ(read_file(path), "# old\n") << "the old file is not kept whole";
}

// remove must treat each path literally: blanks, glob characters and shell command text are not
// interpreted, and a directory goes with its whole tree.
TEST(ClassificationRemove, RemovesOnlyTheLiteralPath) {
  temp_dir_t dir;
  remove((dir / "missing.rules").c_str());
  std::string file = dir.write("99-zolk-classification.rules", "x");
  std::string tree = dir.write("tree/sub/file", "x");
  std::string blank = dir.write("a b", "x");
  std::string star = dir.write("c*", "x");
  // Names a shell would match with the glob or split from "a b"; they must survive.
  std::string bystanders[] = {dir.write("a", "x"), dir.write("b", "x"), dir.write("c1", "x"),
                              dir.write("cc", "x")};
  remove(file.c_str());
  remove((dir / "tree").c_str());
  remove(blank.c_str());
  remove(star.c_str());
  // If the path reached a shell, "touch" would create the injected file checked below.
  remove((dir / "x; touch " + dir.path() + "/injected").c_str());
  for (auto const& gone : {file, tree, blank, star})
    EXPECT_FALSE(path_exists(gone)) << gone;
  EXPECT_FALSE(path_exists(dir / "tree"));
  for (auto const& kept : bystanders)
    EXPECT_TRUE(path_exists(kept)) << kept;
  EXPECT_FALSE(path_exists(dir / "injected"));
}

TEST(ClassificationRemove, ReportsAFailedRemoval) {
  // Root is needed to switch the child to uid and gid 65534, an account that cannot delete the
  // file.
  VELTO_NEEDS_ROOT();
  temp_dir_t dir;
  // 0755 lets the unprivileged child reach the file but not remove entries of the directory.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  std::string file = dir.write("99-zolk-classification.rules", "x");
  int status = testing::run_in_child([&] {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0)
      return 2;
    std::string text = logic_error_text([&] { remove(file.c_str()); });
    // The failure message names the command run and the path.
    return text == "Failed to execute: /bin/rm -rf " + file ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(path_exists(file));
}

}  // namespace
}  // namespace zolk::classification
