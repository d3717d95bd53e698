// A settings tree ready for custom events: the "custom-events" group (which
// nothing creates), a shipped group with a shipped event, a custom group,
// and a notifier list with a comment and a translation to keep.
#pragma once

#include <string>
#include <vector>

#include "settings_fixture.h"

namespace vlev_test {

void custom_tree(SettingsFixture &fx);

// Calls recorded by the systemctl stand-in (found first on PATH).
class RecordedCommands {
 public:
  explicit RecordedCommands(const SettingsFixture &fx);
  std::vector<std::string> lines() const;

 private:
  std::string log_;
};

// The systemctl stand-in's exit status while the object lives.
class StatusOfSystemctl {
 public:
  explicit StatusOfSystemctl(int status);
  ~StatusOfSystemctl();
  StatusOfSystemctl(const StatusOfSystemctl &) = delete;
  StatusOfSystemctl &operator=(const StatusOfSystemctl &) = delete;
};

// Runs body as user and group 65534 in a forked child; its exit status.
int run_unprivileged(int (*body)());

// Every file under dir with its contents, for "nothing changed" checks.
std::string snapshot(const std::string &dir);

}  // namespace vlev_test
