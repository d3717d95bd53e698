// Reading the settings tree into the registry: every directory under the
// root is a group; inside it the file named as the group is the group file
// and every other file an event file named by its event id.
#pragma once

#include <chrono>

namespace vlev {

// Loads the tree at `path` into the registry's (empty) trees, reporting
// files that cannot be read. 0, or -1 with the root's error reported when
// the root cannot be opened.
int load_settings_tree();

// Brings the registry's trees in step with the tree on disk: events and
// groups added, changed (their files replaced) or removed since they were
// last read. Only folders that changed since they were last listed are
// listed again, and only files that changed are read. A file changed in
// place (not replaced), in a folder nothing else changed in, is read at the
// next initialisation. Silent: what cannot be read is left out.
void sync_with_tree();

// How stale a sender's view of the tree grows at most: an event another
// process deleted, created or redefined (its file replaced, or moved to
// another group) is sent as the tree has it once this passed.
inline constexpr std::chrono::seconds kTreeStaleness{1};

// sync_with_tree, then the override file taken in where another process
// changed it (follow_override_file), when the registry last looked
// kTreeStaleness ago or more (the send path's look: between two, sends look
// at no file).
void follow_tree();

}  // namespace vlev
