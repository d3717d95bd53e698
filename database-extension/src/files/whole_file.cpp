#include "files/whole_file.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/regular_file.h"

const char* const kRedoFolder = "qarn_redo";

namespace {

// First line of a record; then "<path's length> <content's length> <the
// file's state as the change found it>\n", the path, the content.
constexpr std::string_view kRecordMagic = "qarn-redo 2\n";

using velto_support::atomic_write_result;

atomic_write_result failure(atomic_write_result::status_t status, int error) { return {status, error}; }

// What tells the file a change found from the same file changed since.
struct FileState {
    unsigned long long device = 0, inode = 0, size = 0;
    long long modifiedSeconds = 0, modifiedNanoseconds = 0, changedSeconds = 0, changedNanoseconds = 0;
    bool operator==(const FileState&) const = default;
};

FileState stateOf(const struct stat& st)
{
    return {st.st_dev,         st.st_ino,          static_cast<unsigned long long>(st.st_size),
            st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec,
            st.st_ctim.tv_nsec};
}

struct Record {
    FileState before;
    std::string content;
};

// The file a path leads to (its links followed), nullopt when there is none.
std::optional<std::string> resolved(const std::string& path)
{
    char buffer[PATH_MAX];
    if (realpath(path.c_str(), buffer) == nullptr)
        return std::nullopt;
    return std::string(buffer);
}

// One record per file: named by a hash of the file's path, which the record
// also holds, so a record of another file under that name is never taken.
std::string recordPath(const std::string& target)
{
    uint64_t hash = 14695981039346656037ull; // FNV-1a
    for (const char c : target) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    char name[17];
    std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(hash));
    return std::string(kRedoFolder) + "/" + name;
}

std::string recordText(const std::string& target, const FileState& before, std::string_view text)
{
    char header[256];
    std::snprintf(header, sizeof header, "%zu %zu %llu %llu %llu %lld %lld %lld %lld\n", target.size(), text.size(),
                  before.device, before.inode, before.size, before.modifiedSeconds, before.modifiedNanoseconds,
                  before.changedSeconds, before.changedNanoseconds);
    std::string record(kRecordMagic);
    record += header;
    record += target;
    record.append(text.data(), text.size());
    return record;
}

// The record of target; nullopt when there is none, it names another file,
// or it is not whole (its lengths and its size differ).
std::optional<Record> recordOf(const std::string& target)
{
    const std::optional<std::string> record = readRegularFile(recordPath(target));
    if (!record || record->compare(0, kRecordMagic.size(), kRecordMagic) != 0)
        return std::nullopt;
    const size_t headerEnd = record->find('\n', kRecordMagic.size());
    if (headerEnd == std::string::npos)
        return std::nullopt;
    const std::string header = record->substr(kRecordMagic.size(), headerEnd - kRecordMagic.size());
    unsigned long long pathLength = 0;
    unsigned long long textLength = 0;
    Record found;
    FileState& b = found.before;
    int used = 0;
    if (std::sscanf(header.c_str(), "%llu %llu %llu %llu %llu %lld %lld %lld %lld%n", &pathLength, &textLength,
                    &b.device, &b.inode, &b.size, &b.modifiedSeconds, &b.modifiedNanoseconds, &b.changedSeconds,
                    &b.changedNanoseconds, &used) != 9 ||
        static_cast<size_t>(used) != header.size())
        return std::nullopt;
    const size_t start = headerEnd + 1;
    const size_t rest = record->size() - start;
    if (pathLength != target.size() || rest < pathLength || rest - pathLength != textLength ||
        record->compare(start, pathLength, target) != 0)
        return std::nullopt;
    found.content = record->substr(start + pathLength);
    return found;
}

// Whether the record still stands for the file: it is the file the change
// found, untouched or holding a beginning of the record's content (what a
// kill during the rewrite leaves). A file changed since by other hands, or
// another file put in its place, holds what it holds.
bool stands(const std::string& target, const Record& record)
{
    struct stat st {};
    if (stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const FileState now = stateOf(st);
    if (now.device != record.before.device || now.inode != record.before.inode)
        return false;
    if (now == record.before)
        return true;
    if (now.size > record.content.size())
        return false;
    const std::optional<std::string> held = readRegularFile(target);
    return held && record.content.compare(0, held->size(), *held) == 0;
}

void syncDirectory(const char* dir)
{
    const int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    (void)fsync(fd); // best effort, as the shared writer does
    close(fd);
}

// The target opened for writing, not truncated yet, and its state: -1 when
// it is no regular file or may not be written.
int openTarget(const std::string& target, FileState& state)
{
    const int fd = open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    state = stateOf(st);
    return fd;
}

// Truncates, writes and syncs the open target; closes it.
bool rewrite(int fd, std::string_view text)
{
    const bool written = ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0 &&
                         velto_support::write_all(fd, text) && fsync(fd) == 0;
    return close(fd) == 0 && written;
}

void removeRecord(const std::string& target)
{
    if (unlink(recordPath(target).c_str()) == 0)
        syncDirectory(kRedoFolder);
}

atomic_write_result writeInPlace(const std::string& target, std::string_view text)
{
    FileState before;
    const int fd = openTarget(target, before);
    if (fd < 0)
        return failure(atomic_write_result::cannot_open, errno);
    if (mkdir(kRedoFolder, 0700) == 0)
        syncDirectory(".");
    const atomic_write_result recorded =
        velto_support::write_file_atomically(recordPath(target), recordText(target, before, text), 0600);
    if (!recorded.ok()) {
        close(fd);
        return failure(atomic_write_result::cannot_write, recorded.error);
    }
    // From here the change is made: a rewrite that fails or is cut short
    // leaves the record, which readers take for the file and the next
    // change finishes.
    if (rewrite(fd, text))
        removeRecord(target);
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
    const std::optional<std::string> target = resolved(path);
    return target ? writeInPlace(*target, text) : replaced;
}

std::optional<std::string> readWholeFile(const std::string& path)
{
    const std::optional<std::string> target = resolved(path);
    if (std::optional<Record> record = target ? recordOf(*target) : std::nullopt; record && stands(*target, *record))
        return std::move(record->content);
    return readRegularFile(path);
}

bool finishPendingRewrite(const std::string& path)
{
    const std::optional<std::string> target = resolved(path);
    const std::optional<Record> record = target ? recordOf(*target) : std::nullopt;
    if (!record)
        return true;
    // A record the file has outlived is dropped; the file stays as it is.
    if (!stands(*target, *record)) {
        removeRecord(*target);
        return true;
    }
    FileState found;
    const int fd = openTarget(*target, found);
    if (fd < 0 || !rewrite(fd, record->content))
        return false;
    removeRecord(*target);
    return true;
}
