// Debug dump file "qarn_postgre_log.log" in the working directory (the
// server's data directory). Each call opens, appends and closes it; a file
// that cannot be opened is skipped.
#pragma once

#include <string>
#include <vector>

extern const char* const kDumpFileName;

void dumpToFile(const std::string& text); // text and a line feed
void dumpToFile(std::vector<unsigned char> bytes);
void dumpToFile(int value);
void dumpToFile(long value);

extern "C" {
// Exported under its plain name: the bytes as given, no line feed.
void dumpToFile(const char* bytes, int length);
}
