// Files the extension reads and writes by name (the ini file, the dump file,
// declension pads, chunks): only regular files. Opening a named pipe waits
// for its other end, and neither the server's cancel nor its termination
// ends that wait.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

// As std::fopen with the modes "r", "rb", "w", "wb", "a" and "ab", but
// nullptr at once (errno EINVAL) when the path names anything but a regular
// file.
std::FILE* openRegularFile(const std::string& path, const char* mode);

// A descriptor of the regular file for reading, or -1.
int openRegularFileForReading(const std::string& path);
// The same for reading and writing (a rewrite in place), or -1.
int openRegularFileForChange(const std::string& path);

// Reads the whole file open at fd, from its start, into bytes; false (errno
// set) on a read error.
bool readDescriptor(int fd, std::string& bytes);

// The whole content of the regular file; nullopt when it cannot be opened
// or read.
std::optional<std::string> readRegularFile(const std::string& path);
