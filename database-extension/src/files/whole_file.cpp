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

// A file rewritten in place holds, until it is cut to its new content:
//   the bytes before the record: the content found, NULs after it, written
//   over from the start by the new content (never past the record);
//   the record: kHead, the content found, the new content, then a NUL and
//   its foot, "qarn-redo 3 end <where the record begins> <length found>
//   <new length> <digest>\n".
// Readers find the record from the file's end: its foot follows the file's
// last NUL.
constexpr std::string_view kHead{"\0qarn-redo 3\n", 13};

struct Record {
    size_t at = 0;       // where it begins
    std::string found;   // the content as the change found it
    std::string content; // the new content
    std::string after;   // text appended after it by other hands
};

atomic_write_result failure(atomic_write_result::status_t status, int error) { return {status, error}; }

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
std::string footOf(size_t at, std::string_view found, std::string_view content)
{
    char foot[128];
    std::snprintf(foot, sizeof foot, "qarn-redo 3 end %zu %zu %zu %016" PRIx64 "\n", at, found.size(), content.size(),
                  digest(found, content));
    return foot;
}

// The whole record the bytes end with, or that text holding no NUL follows
// (lines appended by hand, `echo ... >>`); nullopt when there is none.
std::optional<Record> wholeRecord(const std::string& bytes)
{
    const size_t nul = bytes.rfind('\0');
    if (nul == std::string::npos)
        return std::nullopt;
    const size_t footEnd = bytes.find('\n', nul + 1);
    if (footEnd == std::string::npos)
        return std::nullopt;
    const std::string foot = bytes.substr(nul + 1, footEnd - nul);
    size_t at = 0;
    size_t found = 0;
    size_t content = 0;
    if (std::sscanf(foot.c_str(), "qarn-redo 3 end %zu %zu %zu", &at, &found, &content) != 3 || at > nul ||
        nul - at < kHead.size() || nul - at - kHead.size() < found || nul - at - kHead.size() - found != content ||
        bytes.compare(at, kHead.size(), kHead) != 0)
        return std::nullopt;
    Record record{at, bytes.substr(at + kHead.size(), found), bytes.substr(at + kHead.size() + found, content),
                  bytes.substr(footEnd + 1)};
    if (foot != footOf(at, record.found, record.content))
        return std::nullopt;
    return record;
}

// Whether the bytes before the record are what its rewrite can have left:
// a beginning of the new content, then the rest of the content found with
// NULs up to the record.
bool stands(const std::string& bytes, const Record& record)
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

// Where a record cut short begins: its head, or a beginning of it that ends
// the bytes, after the NULs before it; npos when there is none.
size_t cutRecordStart(const std::string& bytes)
{
    size_t start = bytes.find(kHead);
    for (size_t length = std::min(kHead.size() - 1, bytes.size()); start == std::string::npos && length > 0; --length)
        if (bytes.compare(bytes.size() - length, length, kHead.substr(0, length)) == 0)
            start = bytes.size() - length;
    while (start != std::string::npos && start > 0 && bytes[start - 1] == '\0')
        --start;
    return start;
}

// The bytes before `end` without the NULs that end them.
std::string before(std::string bytes, size_t end)
{
    while (end > 0 && bytes[end - 1] == '\0')
        --end;
    bytes.resize(end);
    return bytes;
}

// What the file's bytes hold: a standing record's new content; else the
// bytes before a record (whole but no longer standing, or cut short) and the
// NULs before it; else the bytes themselves. Lines appended after a whole
// record follow what the file held before them.
std::string contentOf(std::string bytes)
{
    if (bytes.find('\0') == std::string::npos)
        return bytes;
    if (std::optional<Record> record = wholeRecord(bytes)) {
        std::string text = stands(bytes, *record) ? std::move(record->content) : before(std::move(bytes), record->at);
        if (!record->after.empty() && !text.empty() && text.back() != '\n')
            text += '\n';
        return text + record->after;
    }
    const size_t end = cutRecordStart(bytes);
    return end == std::string::npos ? bytes : before(std::move(bytes), end);
}

// The target opened read-write (links followed): -1 when it is no regular
// file or may not be written.
int openTarget(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

bool readAll(int fd, std::string& bytes)
{
    char block[8192];
    for (off_t at = 0;;) {
        const ssize_t n = pread(fd, block, sizeof block, at);
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.append(block, static_cast<size_t>(n));
        at += n;
    }
}

bool writeAllAt(int fd, std::string_view text, off_t at)
{
    while (!text.empty()) {
        const ssize_t n = pwrite(fd, text.data(), text.size(), at);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        text.remove_prefix(static_cast<size_t>(n));
        at += n;
    }
    return true;
}

// Writes the new content over the file's beginning and cuts the file to it,
// each step synced: the record lasts until the content is on disk.
bool finishFromRecord(int fd, std::string_view content)
{
    return writeAllAt(fd, content, 0) && fsync(fd) == 0 && ftruncate(fd, static_cast<off_t>(content.size())) == 0 &&
           fsync(fd) == 0;
}

atomic_write_result writeInPlace(const std::string& path, std::string_view text)
{
    const int fd = openTarget(path);
    if (fd < 0)
        return failure(atomic_write_result::cannot_open, errno);
    std::string found;
    if (!readAll(fd, found)) {
        const int error = errno;
        close(fd);
        return failure(atomic_write_result::cannot_write, error);
    }
    // The record begins past both contents, so writing the new one never
    // reaches it, and after at least one NUL, so the content found still
    // reads as itself while the record is put in place.
    const size_t at = std::max(found.size() + 1, text.size());
    std::string tail(at - found.size(), '\0');
    tail += kHead;
    tail += found;
    tail += text;
    tail += '\0';
    tail += footOf(at, found, text);
    if (!writeAllAt(fd, tail, static_cast<off_t>(found.size())) || fsync(fd) != 0) {
        // Not made: the file back as it was (a full disk).
        const int error = errno;
        (void)ftruncate(fd, static_cast<off_t>(found.size()));
        close(fd);
        return failure(atomic_write_result::cannot_write, error);
    }
    // From here the change is made: a rewrite that fails or is cut short
    // leaves the record, which readers take for the file and the next
    // change finishes.
    (void)finishFromRecord(fd, text);
    close(fd);
    return {};
}

} // namespace

atomic_write_result writeWholeFile(const std::string& path, std::string_view text, mode_t mode)
{
    const atomic_write_result replaced = velto_support::write_file_atomically(path, text, mode);
    // Only a directory that refuses this process a new file lets the file
    // be rewritten in place; a full disk or any other failure leaves it.
    if (replaced.ok() || replaced.status != atomic_write_result::cannot_open ||
        (replaced.error != EACCES && replaced.error != EPERM))
        return replaced;
    return writeInPlace(path, text);
}

std::optional<std::string> readWholeFile(const std::string& path)
{
    std::optional<std::string> bytes = readRegularFile(path);
    if (bytes)
        *bytes = contentOf(std::move(*bytes));
    return bytes;
}

bool finishPendingRewrite(const std::string& path)
{
    const std::optional<std::string> bytes = readRegularFile(path);
    if (!bytes || bytes->find('\0') == std::string::npos)
        return true;
    const std::optional<Record> record = wholeRecord(*bytes);
    // A record that no longer stands, one cut short, or one that lines were
    // appended to, is left to the next change, which writes the file without
    // it.
    if (!record || !record->after.empty() || !stands(*bytes, *record))
        return true;
    const int fd = openTarget(path);
    if (fd < 0)
        return false;
    const bool finished = finishFromRecord(fd, record->content);
    return close(fd) == 0 && finished;
}
