/*
 * Reads and edits a key=value file with bracketed section headers. Each public call reloads the
 * whole file through Load and Parse into the section list, changes it in memory, then FlushToFile
 * writes every section back out. Lines that are neither header nor pair are dropped by the parse,
 * so any write loses them. A write goes to a temporary file beside the target that is renamed over
 * it, or rewrites the file in place when no temporary file can be made.
 */
#include "ini_edit.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kReadBlock = 8192;

// Used on keys only; values keep their blanks, so "k = v" stores key "k" and value " v".
std::string trimBlanks(const std::string& s)
{
    const size_t first = s.find_first_not_of(" \t");
    if (first == std::string::npos)
        return s; // blanks and tabs only: kept as they are
    const size_t last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

// The file a rename must replace: a symlinked ini file keeps its link.
std::string resolvedTarget(const std::string& path)
{
    char buf[PATH_MAX];
    // When it fails (for example, the file does not exist yet), the path is used as given.
    if (realpath(path.c_str(), buf) != nullptr)
        return buf;
    return path;
}

// The owners of the file replaced, as far as this process may give them
// away (a process that is not privileged keeps what it may).
void keepOwners(int fd, const struct stat& st)
{
    // Tries owner and group first, then the group alone; if both fail, the new file keeps this
    // process's owners.
    if (fchown(fd, st.st_uid, st.st_gid) == 0)
        return;
    if (fchown(fd, static_cast<uid_t>(-1), st.st_gid) == 0)
        return;
}

} // namespace

IniEdit::IniEdit(std::string path) : givenPath(std::move(path))
{
    const char* home = std::getenv("ORACLE_HOME");
    // givenPath is kept apart so that error messages name the file as the caller gave it.
    filePath = home ? std::string(home) + "/dbs/" + givenPath : givenPath;
}

IniEdit::~IniEdit()
{
    if (file)
        std::fclose(file);
}

bool IniEdit::Load(const char* mode)
{
    lastError.clear();
    // Opening for append creates a missing file empty, so a first read or write finds a file and
    // loads no sections.
    if (FILE* touch = std::fopen(filePath.c_str(), "a"))
        std::fclose(touch);
    file = std::fopen(filePath.c_str(), mode);
    if (file == nullptr) {
        lastError = "Can not open file '" + givenPath + "'";
        return false;
    }
    Parse();
    std::fclose(file);
    file = nullptr;
    return true;
}

void IniEdit::Parse()
{
    sections.clear();
    std::vector<std::string> lines;
    std::string partial;
    char block[kReadBlock];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, file)) > 0) {
        for (size_t i = 0; i < n; ++i) {
            // CR and LF both end a line and empty lines are skipped, so CRLF line ends and blank
            // lines give no entries.
            if (block[i] == '\r' || block[i] == '\n') {
                if (!partial.empty())
                    lines.push_back(std::move(partial));
                partial.clear();
            } else {
                partial += block[i];
            }
        }
    }
    if (!partial.empty())
        lines.push_back(std::move(partial));

    std::vector<KeyValuePair> beforeFirstHeader;
    bool sawHeader = false;
    Section* current = nullptr;
    for (const std::string& line : lines) {
        const size_t open = line.find('[');
        const size_t close = open == std::string::npos ? std::string::npos : line.find(']', open + 1);
        const size_t eq = line.find('=');
        // A header needs '[' then ']', with no '=' or one between them: "[a=b]" names section
        // "a=b", while "x=[y]" is a pair with key "x".
        if (close != std::string::npos && (eq == std::string::npos || (eq > open && eq < close))) {
            const std::string name = line.substr(open + 1, close - open - 1);
            // A repeated header reopens the earlier section, so its pairs join that list.
            current = FindSection(name);
            if (current == nullptr) {
                sections.push_back(Section{{}, name});
                current = &sections.back();
            }
            if (!sawHeader) {
                // Pairs read before any header go to the front of the first section named; a file
                // with no header at all keeps none of them.
                current->pairs.insert(current->pairs.begin(), beforeFirstHeader.begin(), beforeFirstHeader.end());
                sawHeader = true;
            }
        } else if (eq != std::string::npos) {
            // The key ends at the first '='; the rest is the value, so "a=b=c" gives key "a" and
            // value "b=c".
            KeyValuePair pair{trimBlanks(line.substr(0, eq)), line.substr(eq + 1)};
            if (current)
                current->pairs.push_back(std::move(pair));
            else
                beforeFirstHeader.push_back(std::move(pair));
        }
    }
}

IniEdit::Section* IniEdit::FindSection(const std::string& name)
{
    for (Section& s : sections)
        if (s.name == name)
            return &s;
    return nullptr;
}

std::string IniEdit::ReadValue(const std::string& section, const std::string& key)
{
    // The file is read again on every call; a failed open leaves Load's message in lastError.
    if (!Load("rb"))
        return {};
    if (Section* s = FindSection(section))
        for (const KeyValuePair& p : s->pairs)
            if (p.key == key)
                return p.value;
    lastError = "Section or key not found";
    return {};
}

int IniEdit::WriteValue(const std::string& section, const std::string& key, const std::string& value)
{
    // A line break would start a line of its own (another key, another
    // section), and "=" in a key would move the key's end: the file would
    // then hold more than this one pair.
    if (key.find_first_of("\r\n=") != std::string::npos || value.find_first_of("\r\n") != std::string::npos) {
        lastError = "Line break or '=' in key, or line break in value";
        return 1;
    }
    if (!Load("r"))
        return 1;
    const std::string trimmed = trimBlanks(key);
    // trimBlanks returns blank-only text unchanged, so this catches an empty or blank-only key.
    if (trimmed.find_first_not_of(" \t") == std::string::npos)
        return 1;
    Section* s = FindSection(section);
    if (s == nullptr) {
        sections.push_back(Section{{{trimmed, value}}, section});
        return FlushToFile();
    }
    for (KeyValuePair& p : s->pairs) {
        if (p.key == trimmed) {
            p.value = value;
            return FlushToFile();
        }
    }
    s->pairs.push_back({trimmed, value});
    return FlushToFile();
}

// An absent section or key returns 0 without rewriting the file; only the first matching pair is
// removed.
int IniEdit::DeleteKey(const std::string& section, const std::string& key)
{
    if (!Load("r"))
        return 1;
    Section* s = FindSection(section);
    if (s == nullptr)
        return 0;
    for (auto it = s->pairs.begin(); it != s->pairs.end(); ++it) {
        if (it->key == key) {
            s->pairs.erase(it);
            return FlushToFile();
        }
    }
    return 0;
}

int IniEdit::DeleteSection(const std::string& section)
{
    if (!Load("r"))
        return 1;
    for (auto it = sections.begin(); it != sections.end(); ++it) {
        if (it->name == section) {
            sections.erase(it);
            return FlushToFile();
        }
    }
    return 0;
}

int IniEdit::FlushToFile()
{
    lastError.clear();
    std::string text;
    text.reserve(128);
    for (const Section& s : sections) {
        text += "[" + s.name + "]\n";
        for (const KeyValuePair& p : s.pairs)
            text += p.key + "=" + p.value + "\n";
    }
    const std::string target = resolvedTarget(filePath);
    // The file is replaced, not opened: check that it could be written, as
    // opening it for writing would, before putting another in its place.
    const int probe = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    // A missing file does not stop the write; any other open failure stops it before anything
    // changes. O_NONBLOCK keeps the probe from waiting on a FIFO.
    if (probe < 0 && errno != ENOENT) {
        lastError = "Can not open file '" + givenPath + "'";
        return 1;
    }
    if (probe >= 0)
        close(probe);
    // mkstemp replaces the six X's in place, so it needs this writable, NUL-terminated copy.
    const std::string tempTemplate = target + ".XXXXXX";
    std::vector<char> tempName(tempTemplate.begin(), tempTemplate.end());
    tempName.push_back('\0');
    const int fd = mkstemp(tempName.data());
    if (fd < 0)
        return WriteInPlace(text); // no room for a temporary file beside it

    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = ok && fsync(fd) == 0;
    struct stat st{};
    // The temporary file takes the old file's owners and permission bits; when stat fails, it
    // keeps mkstemp's owner-only mode.
    if (ok && stat(target.c_str(), &st) == 0) {
        keepOwners(fd, st);
        ok = fchmod(fd, st.st_mode & 07777) == 0;
    }
    // The file is closed even after a failure, and a failed close also counts as a failed write.
    ok = (close(fd) == 0) && ok;
    // Because the temporary file sits in the same directory, rename swaps the whole text in at
    // once.
    ok = ok && rename(tempName.data(), target.c_str()) == 0;
    if (!ok) {
        unlink(tempName.data());
        lastError = "Error occured while writing to file '" + givenPath + "'";
        return 1;
    }
    return 0;
}

int IniEdit::WriteInPlace(const std::string& text)
{
    // Mode "w" truncates first, so a failure partway through can leave the file shortened.
    FILE* out = std::fopen(filePath.c_str(), "w");
    if (out == nullptr) {
        lastError = "Can not open file '" + givenPath + "'";
        return 1;
    }
    const size_t written = std::fwrite(text.data(), 1, text.size(), out);
    const bool closed = std::fclose(out) == 0;
    if (written < text.size() || !closed) {
        lastError = "Error occured while writing to file '" + givenPath + "'";
        return 1;
    }
    return 0;
}
