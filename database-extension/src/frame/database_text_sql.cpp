#include "frame/database_text_sql.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string_view>
#include <vector>

#include "frame/pg_frame.h"
#include "pool/stop_check.h"
#include "text/database_text.h"

extern "C" {
#include "catalog/namespace.h"
#include "mb/pg_wchar.h"
}

namespace {

// Bytes converted by one call of the server's conversion: its output room
// is four times that.
constexpr size_t kConversionChunk = 1 << 20;

// The encoding the database's text is kept in: its own, and UTF-8 where the
// database converts nothing.
int keptEncoding()
{
    const int database = GetDatabaseEncoding();
    return database == PG_SQL_ASCII ? PG_UTF8 : database;
}

// The server's default conversion between two encodings, or InvalidOid,
// found once per backend (the database's encoding does not change while it
// lives).
Oid conversionProc(int from, int to)
{
    struct Found {
        int from;
        int to;
        Oid proc;
    };
    static std::vector<Found> found;
    for (const Found& f : found)
        if (f.from == from && f.to == to)
            return f.proc;
    Oid proc = InvalidOid;
    pgCall([&] { proc = FindDefaultConversionProc(from, to); });
    found.push_back({from, to, proc});
    return proc;
}

// Converts the longest prefix of `bytes` that is text in `from` and has a
// character in `to` into `out` by the server's own check or conversion,
// which stop at what they refuse (a NUL among it); gives its length.
size_t convertPrefix(std::string_view bytes, int from, int to, std::string& out)
{
    // ASCII is the same in every encoding the server keeps text in.
    size_t done = 0;
    while (done < bytes.size() && bytes[done] != '\0' && static_cast<unsigned char>(bytes[done]) < 0x80)
        ++done;
    out.assign(bytes.data(), done);
    if (done == bytes.size() || bytes[done] == '\0')
        return done;
    if (from == to) {
        const int length = static_cast<int>(std::min<size_t>(bytes.size() - done, INT_MAX));
        const int valid = pg_encoding_verifymbstr(from, bytes.data() + done, length);
        out.append(bytes.data() + done, static_cast<size_t>(valid));
        return done + static_cast<size_t>(valid);
    }
    const Oid proc = conversionProc(from, to);
    if (!OidIsValid(proc))
        return done;
    // Room for the worst growth of one chunk: a short text takes little.
    std::string room(std::min(bytes.size() - done, kConversionChunk) * MAX_CONVERSION_GROWTH + 1, '\0');
    while (done < bytes.size()) {
        throwIfStopRequested();
        const int chunk = static_cast<int>(std::min(bytes.size() - done, (room.size() - 1) / MAX_CONVERSION_GROWTH));
        int converted = 0;
        pgCall([&] {
            converted = pg_do_encoding_conversion_buf(
                proc, from, to, reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data() + done)), chunk,
                reinterpret_cast<unsigned char*>(room.data()), static_cast<int>(room.size()), true);
        });
        out.append(room.data(), std::strlen(room.data()));
        done += static_cast<size_t>(converted);
        // A character cut at the chunk's end is converted with the next
        // chunk; one the conversion refuses stops it.
        if (converted == 0)
            break;
    }
    return done;
}

// DatabaseTextConversion of the server. Windows-1251 has no character
// 0x98, though the server's check of that encoding lets any byte but NUL
// pass; into other encodings it goes through UTF-8, which every encoding
// converts from, and its prefix is then whole or none.
size_t serverConversion(std::string_view bytes, OutsideEncoding outside, std::string& out)
{
    const int to = keptEncoding();
    if (outside == OutsideEncoding::Utf8)
        return convertPrefix(bytes, PG_UTF8, to, out);
    const std::string_view text = bytes.substr(0, bytes.find('\x98'));
    if (to == PG_WIN1251 || to == PG_UTF8)
        return convertPrefix(text, PG_WIN1251, to, out);
    std::string unicode;
    const size_t done = convertPrefix(text, PG_WIN1251, PG_UTF8, unicode);
    if (convertPrefix(unicode, PG_UTF8, to, out) == unicode.size())
        return done;
    out.clear();
    return 0;
}

// In force from the moment the server loads the module.
[[maybe_unused]] const bool serverConversionInstalled = (installDatabaseTextConversion(serverConversion), true);

} // namespace

std::string utf8FromDatabase(const std::string& text)
{
    const int database = GetDatabaseEncoding();
    if (database == PG_UTF8 ||
        std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return text;
    const int length = static_cast<int>(std::min<size_t>(text.size(), INT_MAX));
    if (database == PG_SQL_ASCII) {
        pgCall([&] { pg_verify_mbstr(PG_UTF8, text.data(), length, false); });
        return text;
    }
    char* converted = nullptr;
    pgCall([&] {
        converted = reinterpret_cast<char*>(pg_do_encoding_conversion(
            reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())), length, database, PG_UTF8));
    });
    std::string utf8(converted, std::strlen(converted));
    if (converted != text.data())
        pgCall([&] { pfree(converted); });
    return utf8;
}

std::string argUtf8OrEmpty(FunctionCallInfo fcinfo, int index)
{
    return utf8FromDatabase(argTextOrEmpty(fcinfo, index));
}
