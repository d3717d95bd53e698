// The files of the tree are written whole: a temporary file beside the
// target, renamed over it. Another process that loads the tree meanwhile, or
// after a writer was killed, sees the events and nothing of those
// temporaries, and the ones killed writers leave go with a later write into
// the same folder.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <veltoevents/veltoevents.h>

#include "custom_tree.h"
#include "settings_fixture.h"

using namespace vlev_test;
namespace fs = std::filesystem;

namespace {

constexpr char kTemporaryStart[] = ".velto-tmp-";

std::set<std::string> names_in(const std::string &dir) {
  std::set<std::string> names;
  for (const auto &entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

std::vector<std::string> temporaries_in(const std::string &dir) {
  std::vector<std::string> found;
  for (const auto &name : names_in(dir))
    if (name.rfind(kTemporaryStart, 0) == 0) found.push_back(dir + "/" + name);
  return found;
}

void age(const std::string &file, int seconds) {
  timeval times[2]{};
  times[0].tv_sec = times[1].tv_sec = time(nullptr) - seconds;
  ASSERT_EQ(utimes(file.c_str(), times), 0) << file;
}

// A process writing the default parameters of ev is killed half-way through
// the file (by the file-size limit's signal): its temporary file stays.
void killed_default_parameter_write() {
  const pid_t child = fork();
  if (child == 0) {
    if (vlev_init() != 0) _exit(1);
    rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    signal(SIGXFSZ, SIG_DFL);
    const std::string big = "\"" + std::string(1 << 16, 'x') + "\"";
    vlev_set_default_custom_event_param("ev", nullptr, "big", big.c_str());
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
}

// What a registry loaded now lists, and what loading printed.
std::pair<std::vector<std::string>, std::string> loaded_ids() {
  testing::internal::CaptureStderr();
  std::vector<std::string> ids;
  if (vlev_init() == 0) {
    ids = take_sorted(vlev_get_event_ids());
    vlev_free();
  }
  return {ids, testing::internal::GetCapturedStderr()};
}

TEST(WriterTemporaries, LeftoverTemporariesAreNoEventsAndGoWithTheNextWriteThere) {
  SettingsFixture fx;
  custom_tree(fx);
  fx.event("custom-events", "ev", R"({"is-custom": "1", "message-params": {"message_id": "ev"}})");
  const std::string custom = fx.tree() + "/custom-events";
  killed_default_parameter_write();
  std::vector<std::string> half = temporaries_in(custom);
  ASSERT_EQ(half.size(), 1u) << "the killed writer left its temporary file";
  // Killed after the text was written, before the rename: a whole event.
  const std::string whole = custom + "/.velto-tmp-0badcafe-wholeevt";
  write_text(whole, read_file(fx.event_file("custom-events", "ev")));
  const std::string in_g = fx.tree() + "/g/.velto-tmp-0badcafe-shippedx";
  write_text(in_g, read_file(fx.event_file("g", "shipped")));
  const std::string recent = custom + "/.velto-tmp-0badcafe-recentxx";
  write_text(recent, read_file(fx.event_file("custom-events", "ev")));

  const auto [ids, printed] = loaded_ids();
  EXPECT_EQ(ids, (std::vector<std::string>{"ev", "shipped"}));
  EXPECT_EQ(printed, "") << "nothing half-written is read";

  // A minute later they belong to writers that died: the next write into
  // the folder, of whichever file, removes them; the recent one stays.
  for (const std::string &file : {half[0], whole, in_g}) age(file, 120);
  ASSERT_EQ(vlev_init(), 0);
  ASSERT_EQ(vlev_create_event2("other", "O", "О"), 0);
  EXPECT_EQ(temporaries_in(custom), std::vector<std::string>{recent});
  EXPECT_TRUE(exists(in_g)) << "nothing was written into g yet";
  ASSERT_EQ(vlev_create_event4("in-g", "G", "Г", "g", nullptr), 0);
  EXPECT_FALSE(exists(in_g));
  vlev_deinit();
}

// What loading the tree again and again (for 1.5 s, 50 times at least) saw
// while another process changed it: ids other than the expected ones, how
// many loads printed something and the first such text, and whether the
// changing process's calls all succeeded.
struct LoadsBeside {
  std::set<std::string> strays;
  int loads = 0;
  int printing_loads = 0;
  std::string first_printed;
  bool changes_succeeded = false;
};

// The child calls change(0), change(1), ... until told to stop; each answers
// whether it succeeded.
LoadsBeside loads_beside(const std::set<std::string> &expected, const std::function<bool(int)> &change) {
  LoadsBeside seen;
  int stop[2];
  if (pipe(stop) != 0) return seen;
  std::fflush(nullptr);
  const pid_t changer = fork();
  if (changer == 0) {
    close(stop[1]);
    if (vlev_init() != 0) _exit(1);
    fcntl(stop[0], F_SETFL, O_NONBLOCK);
    char byte;
    for (int i = 0; read(stop[0], &byte, 1) < 0; ++i)
      if (!change(i)) _exit(2);
    _exit(0);
  }
  close(stop[0]);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  while (std::chrono::steady_clock::now() < until || seen.loads < 50) {
    const auto [ids, printed] = loaded_ids();
    ++seen.loads;
    for (const auto &id : ids)
      if (!expected.count(id)) seen.strays.insert(id);
    if (!printed.empty() && seen.printing_loads++ == 0) seen.first_printed = printed;
  }
  (void)!write(stop[1], "s", 1);
  close(stop[1]);
  int status = 0;
  waitpid(changer, &status, 0);
  seen.changes_succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return seen;
}

// One process rewrites an event file over and over while another loads the
// tree again and again.
TEST(WriterTemporaries, LoadersBesideAWriterSeeOnlyTheEvents) {
  SettingsFixture fx;
  custom_tree(fx);
  fx.event("custom-events", "ev", R"({"is-custom": "1", "message-params": {"message_id": "ev"}})");
  const std::string big = "\"" + std::string(1 << 16, 'x') + "\"";
  const LoadsBeside seen = loads_beside({"ev", "shipped"}, [&](int i) {
    return vlev_set_default_custom_event_param("ev", nullptr, ("k" + std::to_string(i % 8)).c_str(), big.c_str()) == 0;
  });
  EXPECT_TRUE(seen.changes_succeeded);
  EXPECT_TRUE(seen.strays.empty()) << seen.strays.size() << " other ids listed, first " << *seen.strays.begin();
  EXPECT_EQ(seen.printing_loads, 0) << "of " << seen.loads << " loads, first: " << seen.first_printed;
}

// Another process creates and deletes events and custom groups: a file or
// folder gone between the listing and its reading was deleted, which is
// nothing to report.
TEST(WriterTemporaries, LoadersBesideADeleterReportNothing) {
  SettingsFixture fx;
  custom_tree(fx);
  const LoadsBeside seen = loads_beside({"shipped", "gone", "in-group"}, [](int i) {
    switch (i % 4) {
      case 0: return vlev_create_event2("gone", "G", "Г") == 0;
      case 1: return vlev_delete_event("gone") == 0;
      case 2: return vlev_create_custom_group("grp", "G", "Г") == 0 && vlev_create_event4("in-group", "G", "Г", "grp", nullptr) == 0;
      default: return vlev_delete_custom_group("grp") == 0;
    }
  });
  EXPECT_TRUE(seen.changes_succeeded);
  EXPECT_TRUE(seen.strays.empty()) << seen.strays.size() << " other ids listed, first " << *seen.strays.begin();
  EXPECT_EQ(seen.printing_loads, 0) << "of " << seen.loads << " loads, first: " << seen.first_printed;
}

}  // namespace
