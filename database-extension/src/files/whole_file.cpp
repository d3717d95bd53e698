#include "files/whole_file.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/regular_file.h"

namespace {

using velto_support::atomic_write_result;
using Snapshot = FileUnderChange::Snapshot;

// A file rewritten in place holds, until it is cut to its new content:
//   the bytes before the record: the bytes found, NULs after them, written
//   over from the start by the new content (never past the record);
//   the record: its head, "\0qarn-redo 4 <its length>\n", the bytes found,
//   the new content, then a NUL and its foot, "qarn-redo 4 end <where the
//   record begins> <length found> <new length> <digest>\n".
// The file is made as long as the record needs, NULs past the bytes found,
// before any of the record is written: a kill that cuts the record's write
// short leaves NULs up to its end, so what is appended by hand after the
// kill lies past them. Files of the earlier version 3 have the head
// "\0qarn-redo 3\n" and were written without that room: a cut one's end is
// not told, and it runs to the file's end.
// The bytes found may themselves hold an earlier record (one that lines
// were appended after): its copy inside the later record lies elsewhere
// than its foot says, and so is never taken for a record.
constexpr std::string_view kHeadMark{"\0qarn-redo ", 11};
constexpr std::string_view kHead3{"\0qarn-redo 3\n", 13};
constexpr int kVersion = 4;

struct Record {
    size_t at = 0;  // where its head begins
    size_t end = 0; // just past its foot
    std::string_view found;
    std::string_view content;
};

// FNV-1a of both texts: a record torn by a crash is no record.
uint64_t digest(std::string_view found, std::string_view content)
{
    uint64_t hash = 14695981039346656037ull;
    for (const std::string_view text : {found, content})
        for (const char c : text) {
            hash ^= static_cast<unsigned char>(c);
            hash *= 1099511628211ull;
        }
    return hash;
}

// The foot's text, after its NUL.
std::string footOf(int version, size_t at, std::string_view found, std::string_view content)
{
    char foot[128];
    std::snprintf(foot, sizeof foot, "qarn-redo %d end %zu %zu %zu %016" PRIx64 "\n", version, at, found.size(),
                  content.size(), digest(found, content));
    return foot;
}

// The head of a record of `version` and `length` bytes in all.
std::string headOf(int version, size_t length)
{
    if (version == 3)
        return std::string(kHead3);
    return std::string(kHeadMark) + std::to_string(version) + " " + std::to_string(length) + "\n";
}

// A record at `at` of the bytes found and the new content, head to foot.
std::string recordOf(size_t at, std::string_view found, std::string_view content)
{
    const std::string foot = footOf(kVersion, at, found, content);
    const size_t body = found.size() + content.size() + 1 + foot.size();
    // The head holds the whole length, its own digits included.
    size_t length = body + headOf(kVersion, body).size();
    while (headOf(kVersion, length).size() + body != length)
        length = headOf(kVersion, length).size() + body;
    std::string record = headOf(kVersion, length);
    record.append(found).append(content).append(1, '\0').append(foot);
    return record;
}

// The whole record whose foot begins (with its NUL) at `nul`, when the foot
// names a record lying just before it.
std::optional<Record> recordWithFootAt(std::string_view bytes, size_t nul)
{
    const size_t footEnd = bytes.find('\n', nul + 1);
    if (footEnd == std::string_view::npos)
        return std::nullopt;
    const std::string foot(bytes.substr(nul + 1, footEnd - nul));
    int version = 0;
    size_t at = 0;
    size_t found = 0;
    size_t content = 0;
    if (std::sscanf(foot.c_str(), "qarn-redo %d end %zu %zu %zu", &version, &at, &found, &content) != 4 ||
        (version != 3 && version != kVersion) || at > nul)
        return std::nullopt;
    const std::string head = headOf(version, footEnd + 1 - at);
    if (nul - at < head.size() || nul - at - head.size() < found || nul - at - head.size() - found != content ||
        bytes.substr(at, head.size()) != head)
        return std::nullopt;
    const Record record{at, footEnd + 1, bytes.substr(at + head.size(), found),
                        bytes.substr(at + head.size() + found, content)};
    if (foot != footOf(version, at, record.found, record.content))
        return std::nullopt;
    return record;
}

// The last whole record of the bytes.
std::optional<Record> lastRecord(std::string_view bytes)
{
    for (size_t nul = bytes.rfind(kHeadMark); nul != std::string_view::npos;
         nul = nul == 0 ? std::string_view::npos : bytes.rfind(kHeadMark, nul - 1))
        if (std::optional<Record> record = recordWithFootAt(bytes, nul))
            return record;
    return std::nullopt;
}

// How many of the bytes `rest` begins with are a beginning of a head (after
// its NUL) of either version.
size_t headPiece(std::string_view rest)
{
    const std::string_view mark = kHeadMark.substr(1);
    size_t n = 0;
    while (n < mark.size() && n < rest.size() && rest[n] == mark[n])
        ++n;
    if (n < mark.size() || n == rest.size())
        return n;
    if (rest[n] == '3')
        return n + 1 + (n + 1 < rest.size() && rest[n + 1] == '\n' ? 1 : 0);
    if (rest[n] != '0' + kVersion)
        return n;
    if (++n < rest.size() && rest[n] == ' ')
        while (++n < rest.size() && rest[n] >= '0' && rest[n] <= '9') {
        }
    return n;
}

// The fewest bytes a record's room holds beyond the bytes found: a NUL, the
// shortest head and foot, the NUL before the foot.
constexpr size_t kLeastRoom = 1 + 16 + 1 + 38;

// Where a record that is no whole one, beginning at `from` (a NUL) after the
// bytes it was put after, ends: where its head says, the NULs of its room
// after a piece of its head (or without one, a room of NULs as long as a
// record of those bytes needs at least), or the file's end for a version 3
// record whose head was written. Whatever follows was put there later (by
// hand). npos where the NULs begin no record: a NUL written by hand.
size_t remnantEnd(std::string_view bytes, size_t from)
{
    const size_t past = bytes.find_first_not_of('\0', from);
    if (past == std::string_view::npos)
        return bytes.size();
    const std::string_view rest = bytes.substr(past);
    if (rest.substr(0, kHead3.size() - 1) == kHead3.substr(1))
        return bytes.size();
    const size_t piece = headPiece(rest);
    if (piece == 0 && past - from < from + kLeastRoom)
        return std::string_view::npos;
    size_t length = 0;
    if (piece < rest.size() && rest[piece] == '\n' &&
        std::sscanf(std::string(rest.substr(0, piece)).c_str(), "qarn-redo 4 %zu", &length) == 1 &&
        length > piece + 1)
        return std::min(bytes.size(), past - 1 + length);
    return std::min(bytes.size(), bytes.find_first_not_of('\0', past + piece));
}

// Whether the bytes before the record are what its rewrite can have left:
// a beginning of the new content, then the rest of the bytes found with
// NULs up to the record.
bool stands(std::string_view bytes, const Record& record)
{
    if (record.found.size() > record.at || record.content.size() > record.at)
        return false;
    size_t written = 0; // the longest beginning of the new content
    while (written < record.content.size() && bytes[written] == record.content[written])
        ++written;
    size_t kept = record.at; // where the shortest end as found begins
    while (kept > 0 && bytes[kept - 1] == (kept - 1 < record.found.size() ? record.found[kept - 1] : '\0'))
        --kept;
    return kept <= written;
}

// The bytes before `end` without the NULs that end them.
std::string_view before(std::string_view bytes, size_t end)
{
    while (end > 0 && bytes[end - 1] == '\0')
        --end;
    return bytes.substr(0, end);
}

// What the file's bytes hold, and what of them a change must deal with.
struct Reading {
    std::optional<Record> record; // the last whole record
    std::string after; // the bytes after it (all without one), remnants of records left out
    size_t cut = std::string_view::npos; // where a remnant that ends the bytes begins
    bool standing = false; // the record is the file's content
};

// Appends a piece of the file's text, on a line of its own where text
// before it has no end of line.
void appendPiece(std::string& text, std::string_view piece)
{
    if (!piece.empty() && !text.empty() && text.back() != '\n')
        text += '\n';
    text.append(piece);
}

Reading readingOf(std::string_view bytes)
{
    Reading reading;
    if (bytes.find('\0') == std::string_view::npos) {
        reading.after = bytes;
        return reading;
    }
    reading.record = lastRecord(bytes);
    reading.standing = reading.record && stands(bytes, *reading.record);
    // The remnants of records past the last whole one are left out.
    size_t from = reading.record ? reading.record->end : 0;
    for (size_t scan = from, nul = bytes.find('\0', scan); nul != std::string_view::npos;
         nul = bytes.find('\0', scan)) {
        const size_t end = remnantEnd(bytes, nul);
        if (end == std::string_view::npos) {
            scan = bytes.find_first_not_of('\0', nul);
            continue;
        }
        appendPiece(reading.after, bytes.substr(from, nul - from));
        from = scan = end;
        if (end == bytes.size())
            reading.cut = nul;
    }
    appendPiece(reading.after, bytes.substr(from));
    return reading;
}

// What the file's bytes read as: a standing record's new content, else the
// bytes before a record that no longer stands (without the NULs before it);
// then what follows the record; never a remnant of a record.
std::string contentOf(std::string_view bytes, const Reading& reading)
{
    if (!reading.record)
        return reading.after;
    std::string text(reading.standing ? reading.record->content : before(bytes, reading.record->at));
    appendPiece(text, reading.after);
    return text;
}

// Whether a change finds the rewrite of a standing record to finish: nothing
// follows the record but remnants.
bool finishable(const Reading& reading)
{
    return reading.standing && reading.after.empty();
}

// Writes the new content over the file's beginning and cuts the file to it
// (a remnant after the record goes with it), each step synced: the record
// lasts until the content is on disk.
bool finishFromRecord(int fd, std::string_view content)
{
    return velto_support::write_all_at(fd, content, 0) && fsync(fd) == 0 &&
           ftruncate(fd, static_cast<off_t>(content.size())) == 0 && fsync(fd) == 0;
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Rewrites the file in place under a redo record. `known` is the file as the
// change read it: read again only where it has changed since.
atomic_write_result writeInPlace(const std::string& path, std::string_view text, const Snapshot* known)
{
    const int fd = openRegularFileForChange(path);
    if (fd < 0)
        return {atomic_write_result::cannot_open, errno};
    Snapshot now;
    const bool same = fstat(fd, &now.status) == 0 && known && sameFile(known->status, now.status);
    if (!same && !readDescriptor(fd, now.bytes)) {
        const int error = errno;
        close(fd);
        return {atomic_write_result::cannot_write, error};
    }
    std::string_view found = same ? std::string_view(known->bytes) : std::string_view(now.bytes);
    // The remnant of a record (one a kill cut short) goes first: the file
    // reads the same without it, and the new record takes its place.
    const size_t cut = readingOf(found).cut;
    if (cut != std::string_view::npos) {
        if (ftruncate(fd, static_cast<off_t>(cut)) != 0) {
            const int error = errno;
            close(fd);
            return {atomic_write_result::cannot_write, error};
        }
        found = found.substr(0, cut);
    }
    // The record begins past both contents, so writing the new one never
    // reaches it, and after at least one NUL, so the bytes found still read
    // as themselves while the record is put in place. Its room (NULs) is
    // made first, so a write cut short ends in NULs, never in text appended
    // later.
    const size_t at = std::max(found.size() + 1, text.size());
    std::string tail(at - found.size(), '\0');
    tail += recordOf(at, found, text);
    if (ftruncate(fd, static_cast<off_t>(found.size() + tail.size())) != 0 ||
        !velto_support::write_all_at(fd, tail, static_cast<off_t>(found.size())) || fsync(fd) != 0) {
        // Not made: the file back as it was (a full disk).
        const int error = errno;
        (void)ftruncate(fd, static_cast<off_t>(found.size()));
        close(fd);
        return {atomic_write_result::cannot_write, error};
    }
    // From here the change is made: a rewrite that fails or is cut short
    // leaves the record, which readers take for the file and the next
    // change finishes.
    (void)finishFromRecord(fd, text);
    close(fd);
    return {};
}

atomic_write_result writeWhole(const std::string& path, std::string_view text, mode_t mode, const Snapshot* known)
{
    // A file whose owners the server may not give a new one (a group it is
    // no member of, another user's file) is rewritten in place: replaced,
    // it would lose the readers its group gave it.
    velto_support::atomic_write_options keepOwners;
    keepOwners.owners_or_nothing = true;
    const atomic_write_result replaced = velto_support::write_file_atomically(path, text, mode, keepOwners);
    // Only that and a directory that refuses this process a new file let the
    // file be rewritten in place; a full disk or any other failure leaves it.
    if (replaced.ok() || replaced.status != atomic_write_result::cannot_open ||
        (replaced.error != EACCES && replaced.error != EPERM))
        return replaced;
    return writeInPlace(path, text, known);
}

} // namespace

atomic_write_result writeWholeFile(const std::string& path, std::string_view text, mode_t mode)
{
    return writeWhole(path, text, mode, nullptr);
}

std::optional<std::string> readWholeFile(const std::string& path)
{
    std::optional<std::string> bytes = readRegularFile(path);
    if (bytes)
        *bytes = contentOf(*bytes, readingOf(*bytes));
    return bytes;
}

FileUnderChange::Found FileUnderChange::read()
{
    const int fd = openRegularFileForReading(path_);
    if (fd < 0)
        return Found::cannot_open;
    found_.bytes.clear();
    const bool read = fstat(fd, &found_.status) == 0 && readDescriptor(fd, found_.bytes);
    const int error = errno;
    close(fd);
    if (!read) {
        errno = error;
        return Found::cannot_open;
    }
    const Reading reading = readingOf(found_.bytes);
    content_ = contentOf(found_.bytes, reading);
    // A record with lines appended after it, one that no longer stands, and
    // a remnant stay until the next write, which leaves them out.
    if (!finishable(reading))
        return Found::read;
    const int change = openRegularFileForChange(path_);
    if (change < 0)
        return Found::cannot_finish;
    const bool finished = finishFromRecord(change, content_) && fstat(change, &found_.status) == 0;
    if (close(change) != 0 || !finished)
        return Found::cannot_finish;
    found_.bytes = content_;
    return Found::read;
}

atomic_write_result FileUnderChange::write(std::string_view text, mode_t mode)
{
    return writeWhole(path_, text, mode, &found_);
}
