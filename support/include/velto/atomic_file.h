// Writing a file whole or not at all: the text goes into a temporary file
// beside the target, is synced, and takes the target's place by rename. Used
// by the events library, the device access library and the database
// extension; each turns a failure into its own texts.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

namespace velto_support {

struct atomic_write_options {
  // The file is put in place only where none exists (link() in place of
  // rename): an existing file stays as it is and the answer is `exists`.
  bool create_only = false;
  // When the directory refuses this process a new file beside the target
  // (EACCES, EPERM), the target itself is truncated and rewritten. Any other
  // failure to make the temporary file (a full disk, say) leaves it as it is.
  // Truncates and rewrites in place, so a kill or crash meanwhile can
  // leave the target empty or cut: only for a file whose readers accept that.
  bool in_place_fallback = false;
  // A file replaced whose owners this process may not give a new one (its
  // group when the writer is neither root nor a member, its owner when the
  // writer is another user) is not replaced: the answer is cannot_open with
  // EPERM and the file is left untouched, for a caller that can rewrite it
  // in place safely and so keep its readers.
  bool owners_or_nothing = false;
  // Where no file is replaced, the new one is made as if it replaced a file
  // of this status: its owners and mode as they would be (a file moved
  // into the target's place by a copy, say).
  const struct stat* as_if_replacing = nullptr;
};

struct atomic_write_result {
  enum status_t {
    written,       // the target holds the text
    exists,        // create_only: a file was there already and is kept
    cannot_open,   // the target may not be written (ELOOP for a link loop,
                   // EISDIR or EINVAL for a folder or other file that is no
                   // regular file), or nothing could be opened
    cannot_write,  // writing, syncing or putting the file in place failed
  };
  status_t status = written;
  int error = 0;  // errno of the failure

  bool ok() const { return status == written; }
};

// Writes text as the whole content of path.
// - A symlink at path is followed, a chain of them to its end (the last
//   link's target in the real directory of that target, which may not exist
//   yet), and that file replaced, so every link stays a link and the rename
//   never crosses file systems.
// - The file gets its permission bits whatever the umask: a new file those
//   of mode, a file replaced those mode_replacing(mode, its mode) gives
//   (whoever could read it still can). The temporary file is readable and
//   writable by its owner alone until then.
// - A target that exists keeps its owners as far as this process may give
//   them. A group it may not give (a writer neither root nor a member) stays
//   the writer's, and the file then gets no group bit: the old group's
//   members lose reading it (a caller with a safe way to rewrite the file
//   in place asks owners_or_nothing and keeps them), and the writer's group
//   never gains it. An owner it may not give stays the writer.
// - A target this process could not open for writing, or that is no regular
//   file, is not replaced.
// - The temporary file is "<dir>/.velto-tmp-<tag of the name>-<letters>",
//   as short for a long name as for a short one (is_temporary_file_name
//   tells them), and the writer holds an exclusive flock on it until it is
//   in place. Before writing, the temporary files of the folder that nobody
//   holds locked and nobody has written for a minute (or that are dated
//   more than a minute ahead) are removed, whichever file they were for:
//   writers that were killed left them.
// - The file and its directory are synced; on any failure the temporary file
//   is removed and the target left as it was (unless rewritten in place).
atomic_write_result write_file_atomically(const std::string& path, std::string_view text, mode_t mode,
                                          const atomic_write_options& options = {});

// The file write_file_atomically(path, ...) writes: path, or the end of the
// chain of symlinks that starts there. The files that go with a store (its
// lock, its records) belong beside that file: its folder is the one a
// change must be able to write.
std::string file_written_at(const std::string& path);

// Whether name (of a folder's entry, without the folder) is that of one of
// the writer's temporary files: a reader of a folder the writer writes into
// skips them, as it skips half a file.
bool is_temporary_file_name(std::string_view name);

// Removes the temporary files of dir that write_file_atomically would sweep
// before writing there (nobody holds them locked, and they are a minute old
// or dated a minute ahead): for a caller that empties a folder without
// writing into it.
void remove_stale_temporary_files(const std::string& dir);

// The same whatever their age, for a caller that holds the lock every writer
// of dir takes while it writes there: a temporary file nobody holds locked
// then is a killed writer's, however new.
void remove_unheld_temporary_files(const std::string& dir);

// The permission bits of a file that takes the place of one of mode `old`
// where its writer asks `mode`: the read bits the old one had (the readers
// its administrator gave it, more or fewer than mode's), and the owner's
// write bit and the execute bits of mode as far as the old one had them;
// never a write bit for the group or others, nor the setuid, setgid or
// sticky bit, whatever the old one had.
mode_t mode_replacing(mode_t mode, mode_t old);

// Writes all of text to fd, retrying after interruptions and short writes.
// false with errno set on failure.
bool write_all(int fd, std::string_view text);
// The same from offset `at` of the file, leaving the descriptor's offset.
bool write_all_at(int fd, std::string_view text, off_t at);

}  // namespace velto_support
