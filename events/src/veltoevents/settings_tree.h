// Reading the settings tree into the registry: every directory under the
// root is a group; inside it the file named as the group is the group file
// and every other file an event file named by its event id.
#pragma once

namespace vlev {

// Loads the tree at `path` into the registry's (empty) trees. 0, or -1
// with the root's error reported when the root cannot be opened.
int load_settings_tree();

}  // namespace vlev
