// A recording stand-in for the 21 events-library functions that libZOLK++
// calls. Each call is appended to an in-memory log and, when the variable
// FAKE_VLEV_LOG names a file, to that file (calls made at exit included).
#pragma once

#include <string>
#include <vector>

namespace fake_vlev {

// Scripted results of the calls that answer.
struct script_t {
  int init = 0;
  int enabled = 1;  // vlev_is_event_enabled once the type was created or when not -1
  int enabled_before_create = -1;
  int create = 0;
  int set_event_param = 0;
  int restart = 0;
  int register_event = 0;
  bool null_required = false;
  bool null_extended = false;
};

script_t& script();
std::vector<std::string>& calls();
// Extended records still allocated.
int live_records();
// The calls after the last one that starts with the prefix (or all).
std::vector<std::string> calls_since(std::string const& prefix);

}  // namespace fake_vlev
