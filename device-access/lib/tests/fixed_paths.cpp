/*
 * Test helpers for the fixed system directories and the recorded events log. reset_fixed_paths
 * refuses to run outside the runner, empties /etc/torvik, the udev rules directory and /run,
 * recreates the ZOLK and udev subdirectories, and clears the log. sent_events reads the lines that
 * the events functions record.
 */
#include "fixed_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "fake_veltoevents.h"
#include "runner_guard.h"

namespace zolk::testing {

namespace fs = std::filesystem;

void reset_fixed_paths() {
  char const* const fixed[] = {"/etc/torvik", local_rules_dir, "/run"};
  zolk_test_require_runner(fixed, std::size(fixed));
  // Only the contents are removed; the three directories themselves stay.
  for (char const* dir : fixed)
    for (auto const& entry : fs::directory_iterator(dir))
      fs::remove_all(entry.path());
  fs::create_directories("/etc/torvik/ZOLK");
  fs::create_directories("/run/udev");
  clear_events();
}

void write_text(std::string const& path, std::string const& text) {
  fs::create_directories(fs::path(path).parent_path());
  // Creates any missing parent directories and replaces any previous content.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::set<std::string> names_in(std::string const& dir) {
  std::set<std::string> names;
  if (fs::exists(dir))
    for (auto const& entry : fs::directory_iterator(dir))
      names.insert(entry.path().filename().string());
  return names;
}

std::vector<std::string> sent_events() {
  std::vector<std::string> sent;
  std::string const prefix = "vlev_register_event_ex ";
  for (auto const& call : fake_vlev::calls())
    if (call.rfind(prefix, 0) == 0)
      sent.push_back(call.substr(prefix.size()));
  return sent;
}

void clear_events() {
  fake_vlev::calls().clear();
  // Setting 1 lets vlev_is_event_enabled answer the scripted value even before any event is
  // created.
  fake_vlev::script().enabled_before_create = 1;
}

}  // namespace zolk::testing
