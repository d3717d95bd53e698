#include "settings/ini_edit.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "files/directory_lock.h"
#include "files/regular_file.h"
#include "files/whole_file.h"

namespace {

std::string trimBlanks(const std::string& s)
{
    const size_t first = s.find_first_not_of(" \t");
    if (first == std::string::npos)
        return s; // blanks and tabs only: kept as they are
    const size_t last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

} // namespace

IniEdit::IniEdit(std::string path) : givenPath(std::move(path))
{
    const char* home = std::getenv("ORACLE_HOME");
    filePath = home ? std::string(home) + "/dbs/" + givenPath : givenPath;
}

void IniEdit::Touch()
{
    if (FILE* touch = openRegularFile(filePath, "a"))
        std::fclose(touch);
}

bool IniEdit::Load()
{
    lastError.clear();
    Touch();
    // Where a rewrite in place was killed, its record is the file.
    const std::optional<std::string> text = readWholeFile(filePath);
    if (!text) {
        lastError = "Can not open file '" + givenPath + "'";
        return false;
    }
    Parse(*text);
    return true;
}

bool IniEdit::LoadForChange(const DirectoryLock& lock)
{
    if (!lock.held())
        return false;
    lastError.clear();
    Touch();
    file.emplace(filePath);
    switch (file->read()) {
    case FileUnderChange::Found::read:
        Parse(file->content());
        return true;
    case FileUnderChange::Found::cannot_finish:
        lastError = "Error occured while writing to file '" + givenPath + "'";
        return false;
    case FileUnderChange::Found::cannot_open:
        break;
    }
    lastError = "Can not open file '" + givenPath + "'";
    return false;
}

void IniEdit::Parse(const std::string& text)
{
    sections.clear();
    std::vector<std::string> lines;
    std::string partial;
    for (const char c : text) {
        if (c == '\r' || c == '\n') {
            if (!partial.empty())
                lines.push_back(std::move(partial));
            partial.clear();
        } else {
            partial += c;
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
        if (close != std::string::npos && (eq == std::string::npos || (eq > open && eq < close))) {
            const std::string name = line.substr(open + 1, close - open - 1);
            current = FindSection(name);
            if (current == nullptr) {
                sections.push_back(Section{{}, name});
                current = &sections.back();
            }
            if (!sawHeader) {
                current->pairs.insert(current->pairs.begin(), beforeFirstHeader.begin(), beforeFirstHeader.end());
                sawHeader = true;
            }
        } else if (eq != std::string::npos) {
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

DirectoryLock IniEdit::lockForChange()
{
    DirectoryLock lock(directoryHolding(filePath));
    if (!lock.held())
        lastError = (lock.timedOut() ? "Can not lock file '" : "Can not open file '") + givenPath + "'";
    return lock;
}

std::string IniEdit::ReadValue(const std::string& section, const std::string& key)
{
    // Read as before where the lock cannot be had: the file is then read
    // as it stands.
    const DirectoryLock lock(directoryHolding(filePath), DirectoryLock::kLongestWait, DirectoryLock::Use::Read);
    if (!Load())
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
    const std::string trimmed = trimBlanks(key);
    if (trimmed.find_first_not_of(" \t") == std::string::npos)
        return 1;
    // Only a pair the reader takes back as written is stored: a line break
    // would start lines of its own (another key, another section), "=" in
    // the key would move the key's end, and a "[" in the key with a "]" after
    // the "=" makes the line a section header.
    IniEdit readBack(std::string{});
    readBack.Parse("[" + section + "]\n" + trimmed + "=" + value + "\n");
    const std::vector<Section>& read = readBack.Sections();
    if (read.size() != 1 || read[0].name != section || read[0].pairs.size() != 1 || read[0].pairs[0].key != trimmed ||
        read[0].pairs[0].value != value) {
        lastError = "Key or value not read back as written";
        return 1;
    }
    const DirectoryLock lock = lockForChange();
    if (!LoadForChange(lock))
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

int IniEdit::DeleteKey(const std::string& section, const std::string& key)
{
    const DirectoryLock lock = lockForChange();
    if (!LoadForChange(lock))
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
    const DirectoryLock lock = lockForChange();
    if (!LoadForChange(lock))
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
    // Whole or not at all (a reader never sees a half-written file); where no
    // temporary file can be made beside it, the file is rewritten in place
    // under a redo record. A new file is the server's alone: it holds the
    // encryption key piece; one replaced keeps the readers its administrator
    // gave it (every cluster and user sharing it), and one whose group the
    // server may not give a new file is rewritten in place to keep it.
    constexpr mode_t kMode = 0600;
    const velto_support::atomic_write_result result =
        file ? file->write(text, kMode) : writeWholeFile(filePath, text, kMode);
    file.reset();
    if (result.status == velto_support::atomic_write_result::cannot_open) {
        lastError = "Can not open file '" + givenPath + "'";
        return 1;
    }
    if (!result.ok()) {
        lastError = "Error occured while writing to file '" + givenPath + "'";
        return 1;
    }
    return 0;
}
