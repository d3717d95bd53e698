// Writing the extension's settings files (the ini file, the user pad) whole
// or not at all, also where their directory takes no new file.
//
// A file is replaced by a temporary file put in its place (velto_support's
// write_file_atomically). Where the directory refuses this process a new
// file (a settings folder kept by root, which every cluster of the host may
// share), or where the server may not give a new file the owners of the one
// it replaces (a group it is no member of: its members would lose reading
// it), the file is rewritten in place, which a kill between its
// truncation and its write would leave empty or cut. So the file carries its
// own redo record: first the record (the file's bytes as the change found
// them and the whole new content) is put after the file's end and synced,
// then the new content is written over the file's beginning and synced, then
// the file is cut to it. Lying in the file itself, the record is found by
// every reader and writer of the file, whatever cluster or user it runs as.
//
// Until the cut, a whole record is the file's content: readers take it, and
// the next change, whoever makes it, first finishes the rewrite from it. So
// once the record is synced the change is made, even where the rewrite then
// fails. The record stands only while the bytes before it are what the
// rewrite can have left there (the bytes found, written over from their
// start by a beginning of the new content): a file changed since by other
// hands holds its own text, and its next change leaves the record out.
// Lines appended after a whole record (`echo ... >>`) follow what the file
// read as before them. A record cut short (a kill while it was put in
// place, which can stop the write anywhere) is no part of the file: the file
// reads as it did before that change, whatever it held, with what was
// appended by hand after it, and the next change leaves it out. The file is
// made as long as the record needs (NULs) before the record is written, so
// a cut record ends in NULs and text appended later lies past them.
//
// Callers hold the lock of the file's directory (files/directory_lock.h)
// around all of this: exclusively to write or finish, at least shared to
// read.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <sys/stat.h>

#include <velto/atomic_file.h>

// Writes text as the whole content of path (a link followed), replaced or
// rewritten in place under a redo record. A file put in place gets mode
// (see write_file_atomically); one rewritten in place keeps its own.
velto_support::atomic_write_result writeWholeFile(const std::string& path, std::string_view text, mode_t mode);

// The file's content: a standing record's new content where a rewrite in
// place was killed, else the regular file's bytes without a record that no
// longer stands or was cut short; lines appended after a whole record follow
// either; nullopt when it cannot be opened or read.
std::optional<std::string> readWholeFile(const std::string& path);

// A file as a change finds it under the exclusive lock of its directory:
// read once, a rewrite in place that a kill interrupted finished first, then
// written whole (as writeWholeFile) from what was read, read again only
// where other hands changed it meanwhile.
class FileUnderChange {
public:
    enum class Found {
        read,          // content() is what readers take the file for
        cannot_open,   // the file cannot be opened or read (errno set)
        cannot_finish, // an interrupted rewrite in place could not be finished
    };

    explicit FileUnderChange(std::string path) : path_(std::move(path)) {}

    Found read();
    const std::string& content() const { return content_; }
    velto_support::atomic_write_result write(std::string_view text, mode_t mode);

    // The file's bytes as read, and the status they were read with (which
    // tells whether the file changed since).
    struct Snapshot {
        std::string bytes;
        struct stat status {};
    };

private:
    std::string path_;
    Snapshot found_;
    std::string content_;
};
