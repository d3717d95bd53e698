/*
 * Reads the test knobs from the environment afresh on each call, so nothing is cached; an unset
 * variable reads as empty, which means no forced failures and no log.
 */
#include "stub_knobs.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace torvik_aud_stub {

namespace {
std::string env(const char *name) {
  const char *value = std::getenv(name);
  return value ? value : "";
}
}  // namespace

std::string database_path() { return env("TORVIK_AUD_STUB_DB"); }

// Matches whole items only: with "init,text", the call "text" fails but "tex" does not.
bool should_fail(const char *call) {
  std::istringstream list(env("TORVIK_AUD_STUB_FAIL"));
  std::string item;
  while (std::getline(list, item, ','))
    if (item == call) return true;
  return false;
}

void log_call(const std::string &line) {
  const std::string log = env("TORVIK_AUD_STUB_LOG");
  if (log.empty()) return;
  std::ofstream(log, std::ios::app) << line << '\n';
}

std::string stored_name(const char *name) {
  return name && *name ? name : "-";
}

}  // namespace torvik_aud_stub
