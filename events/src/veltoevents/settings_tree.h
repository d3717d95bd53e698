// Reading the settings tree into the registry: every directory under the
// root is a group; inside it the file named as the group is the group file
// and every other file an event file named by its event id.
#pragma once

#include <string>
#include <unordered_map>

namespace vlev {

// Loads the tree at `path` into the registry's (empty) trees. 0, or -1
// with the root's error reported when the root cannot be opened.
int load_settings_tree();

// The event files of the tree at `path` as it is on disk now, by event id:
// the file a load would read for each id (the first one met, as there).
// Empty when the root cannot be opened.
std::unordered_map<std::string, std::string> list_event_files();

}  // namespace vlev
