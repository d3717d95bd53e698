// Reader and writer of the extension's ini file: [section] headers and
// key=value lines. Every operation rereads the file; a change rereads it
// once under the lock of the directory it lies in (files/directory_lock.h;
// that of a link's target) and rewrites it whole before it lets the lock go
// (a temporary file put in its place, its readers and owners kept, a symlink
// followed; in place under a redo record kept in the file when no temporary
// file can be made beside it: files/whole_file.h), so changes of several
// backends, of one cluster or several, lose none of each other's; a read
// holds the lock shared, so it never meets a rewrite in place half done, and
// reads a killed one's record as the file, which the next change, whoever
// makes it, first finishes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "files/directory_lock.h"
#include "files/whole_file.h"

class IniEdit {
public:
    struct KeyValuePair {
        std::string key;   // trimmed of blanks and tabs
        std::string value; // everything after the first "=", untrimmed
    };
    struct Section {
        std::vector<KeyValuePair> pairs;
        std::string name;
    };

    // With ORACLE_HOME set, the file is $ORACLE_HOME/dbs/<path>.
    explicit IniEdit(std::string path);

    // The value, or "" when the section, the key or the file is missing.
    std::string ReadValue(const std::string& section, const std::string& key);
    // 0 written, 1 failed (also when the lock was not had in time).
    int WriteValue(const std::string& section, const std::string& key, const std::string& value);
    // 0 deleted or nothing to delete, 1 failed.
    int DeleteKey(const std::string& section, const std::string& key);
    int DeleteSection(const std::string& section);
    // Writes `sections` out; 0 written, 1 failed.
    int FlushToFile();
    // Rebuilds `sections` from the file's text.
    void Parse(const std::string& text);

    const std::string& LastError() const { return lastError; }
    const std::vector<Section>& Sections() const { return sections; }

private:
    // Makes a missing file empty first.
    void Touch();
    bool Load();
    // Under the change's lock: the file read once into `file` (a killed
    // rewrite finished) and parsed.
    bool LoadForChange(const DirectoryLock& lock);
    // The lock of a change; lastError tells when it is not held.
    DirectoryLock lockForChange();
    Section* FindSection(const std::string& name);

    std::vector<Section> sections;
    // The file as the change in progress read it, which FlushToFile writes.
    std::optional<FileUnderChange> file;
    std::string givenPath;
    std::string filePath;
    std::string lastError;
};
