// Writing the extension's settings files (the ini file, the user pad) whole
// or not at all, also where their directory takes no new file.
//
// A file is replaced by a temporary file put in its place (velto_support's
// write_file_atomically). Where the directory refuses this process a new
// file (the server's own file in a directory kept by root), the file is
// rewritten in place, which a kill between its truncation and its write
// would leave empty or cut. So first a redo record, the file's path and its
// whole new content, is put in place in the server's data directory (the
// working directory of every backend, which the server always may write),
// then the file is truncated, written and synced, then the record removed.
// Until it is removed the record is the file's content: readers take it for
// the file, and the next change first rewrites the file from it. So once the
// record is in place the change is made, even where the rewrite then fails.
// The record also notes the file as the change found it (device, inode,
// size, times) and stands only while the file is that one, untouched or
// holding a beginning of the new content: a file changed since by other
// hands, or another file put in its place, is what it holds, and the next
// change drops the record.
// A record holds one file's content whole, so it is as large as the file.
//
// Callers hold the lock of the file's directory (files/directory_lock.h)
// around all of this: exclusively to write or finish, at least shared to
// read.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <velto/atomic_file.h>

// The folder of the redo records, in the working directory.
extern const char* const kRedoFolder;

// Writes text as the whole content of path (a link followed), replaced or
// rewritten in place under a redo record. A file put in place gets mode
// (see write_file_atomically); one rewritten in place keeps its own.
velto_support::atomic_write_result writeWholeFile(const std::string& path, std::string_view text, mode_t mode);

// The file's content: that of its pending record where a rewrite in place
// was killed (a record naming another file, not whole, or outlived by the
// file does not count), else the regular file's; nullopt when it cannot be
// opened or read.
std::optional<std::string> readWholeFile(const std::string& path);

// Rewrites path from its pending record and removes the record (only
// removes one the file has outlived). true when nothing was pending or the
// file now holds what readers took it to hold.
bool finishPendingRewrite(const std::string& path);
