#include "custom_tree.h"

#include <cstdlib>
#include <filesystem>
#include <string>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <velto_test/quiet_fork.h>

namespace fs = std::filesystem;

namespace vlev_test {

void custom_tree(SettingsFixture &fx) {
  fx.group("custom-events", R"({"group-params": {"name_en": "Custom", "name_ru": "Свои"}})")
      .group("g", R"({"group-params": {"name_en": "G", "name_ru": "Г"}})")
      .event("g", "shipped", R"({"message-params": {"message_id": "shipped"}})")
      .group("cg", R"({"is-custom": "1", "group-params": {"name_en": "CG", "name_ru": "КГ"}})")
      .audit_rules("");
  // The notifier list gets a comment and a translated key besides its plain fields.
  write_text(fx.notifyrc_file(),
             "# the watcher's own list\n[Global]\nIconName=watcher\nComment=Events\n"
             "Comment[ru]=События\n");
}

RecordedCommands::RecordedCommands(const SettingsFixture &fx) : log_(fx.dir() + "/commands.log") {
  // Set process-wide with overwrite, so every child started afterwards logs to this fixture's
  // file.
  setenv("RECORD_LOG", log_.c_str(), 1);
}

std::vector<std::string> RecordedCommands::lines() const { return read_lines(log_); }

StatusOfSystemctl::StatusOfSystemctl(int status) {
  setenv("RECORD_STATUS_systemctl", std::to_string(status).c_str(), 1);
}

StatusOfSystemctl::~StatusOfSystemctl() { unsetenv("RECORD_STATUS_systemctl"); }

int run_unprivileged(int (*body)()) {
  const pid_t child = velto_test::fork_when_other_threads_sleep();
  if (child == 0) {
    const gid_t nobody = 65534;
    // Supplementary groups and the group ids are dropped before the user id, because once the uid
    // is 65534 the process may no longer change them. Exit status 99 reports a failed switch.
    if (setgroups(0, nullptr) != 0 || setresgid(nobody, nobody, nobody) != 0 ||
        setresuid(nobody, nobody, nobody) != 0)
      _exit(99);
    // Masked to 8 bits because only those survive as an exit status: 256 would read as 0.
    _exit(body() & 0xff);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // -1 when the child ended by a signal instead of exiting.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string snapshot(const std::string &dir) {
  std::string all;
  for (const auto &entry : fs::recursive_directory_iterator(dir)) {
    // Each path is listed before its contents, so a renamed or emptied file changes the result as
    // well.
    all += entry.path().string() + "\n";
    if (entry.is_regular_file()) all += read_file(entry.path().string());
  }
  return all;
}

}  // namespace vlev_test
