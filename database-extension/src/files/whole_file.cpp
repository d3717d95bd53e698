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

// First line of a record; then "<path's length> <content's length>\n", the
// path, the content.
constexpr std::string_view kRecordMagic = "qarn-redo 1\n";

using velto_support::atomic_write_result;

atomic_write_result failure(atomic_write_result::status_t status, int error) { return {status, error}; }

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

std::string recordText(const std::string& target, std::string_view text)
{
    std::string record(kRecordMagic);
    record += std::to_string(target.size()) + " " + std::to_string(text.size()) + "\n";
    record += target;
    record.append(text.data(), text.size());
    return record;
}

// The content the record of target holds; nullopt when there is none, it
// names another file, or it is not whole (its lengths and its size differ).
std::optional<std::string> recordedContent(const std::string& target)
{
    const std::optional<std::string> record = readRegularFile(recordPath(target));
    if (!record || record->compare(0, kRecordMagic.size(), kRecordMagic) != 0)
        return std::nullopt;
    unsigned long long pathLength = 0;
    unsigned long long textLength = 0;
    int header = 0;
    const std::string lengths = record->substr(kRecordMagic.size(), 48);
    if (std::sscanf(lengths.c_str(), "%llu %llu\n%n", &pathLength, &textLength, &header) != 2 || header == 0)
        return std::nullopt;
    const size_t start = kRecordMagic.size() + static_cast<size_t>(header);
    const size_t rest = record->size() - start;
    if (pathLength != target.size() || rest < pathLength || rest - pathLength != textLength ||
        record->compare(start, pathLength, target) != 0)
        return std::nullopt;
    return record->substr(start + pathLength);
}

void syncDirectory(const char* dir)
{
    const int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    (void)fsync(fd); // best effort, as the shared writer does
    close(fd);
}

// The target opened for writing, not truncated yet: -1 when it is no
// regular file or may not be written.
int openTarget(const std::string& target)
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
    const int fd = openTarget(target);
    if (fd < 0)
        return failure(atomic_write_result::cannot_open, errno);
    if (mkdir(kRedoFolder, 0700) == 0)
        syncDirectory(".");
    const atomic_write_result recorded =
        velto_support::write_file_atomically(recordPath(target), recordText(target, text));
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

atomic_write_result writeWholeFile(const std::string& path, std::string_view text)
{
    const atomic_write_result replaced = velto_support::write_file_atomically(path, text);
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
    if (std::optional<std::string> pending = target ? recordedContent(*target) : std::nullopt)
        return pending;
    return readRegularFile(path);
}

bool finishPendingRewrite(const std::string& path)
{
    const std::optional<std::string> target = resolved(path);
    const std::optional<std::string> content = target ? recordedContent(*target) : std::nullopt;
    if (!content)
        return true;
    const int fd = openTarget(*target);
    if (fd < 0 || !rewrite(fd, *content))
        return false;
    removeRecord(*target);
    return true;
}
