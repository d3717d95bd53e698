/*
 * Appends debug output to kDumpFileName, a relative name resolved against the working directory.
 * It opens the file through openRegularFile, so anything there that is not a regular file is
 * skipped.
 */
#include "files/dump_file.h"

#include <cstdio>

#include "files/regular_file.h"

const char* const kDumpFileName = "qarn_postgre_log.log";

namespace {

void appendBytes(const unsigned char* bytes, size_t length)
{
    FILE* f = openRegularFile(kDumpFileName, "ab");
    if (f == nullptr)
        return;
    for (size_t i = 0; i < length; ++i)
        std::fputc(bytes[i], f);
    std::fclose(f);
}

} // namespace

void dumpToFile(const std::string& text)
{
    FILE* f = openRegularFile(kDumpFileName, "a");
    if (f == nullptr)
        return;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fputc('\n', f);
    std::fclose(f);
}

void dumpToFile(std::vector<unsigned char> bytes)
{
    appendBytes(bytes.data(), bytes.size());
}

void dumpToFile(int value)
{
    // Numbers are written as decimal text on a line of their own.
    dumpToFile(std::to_string(value));
}

void dumpToFile(long value)
{
    dumpToFile(std::to_string(value));
}

extern "C" void dumpToFile(const char* bytes, int length)
{
    // A null pointer or a length of zero or less writes nothing and creates no file.
    if (bytes == nullptr || length <= 0)
        return;
    appendBytes(reinterpret_cast<const unsigned char*>(bytes), static_cast<size_t>(length));
}
